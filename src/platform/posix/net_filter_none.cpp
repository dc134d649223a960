// The source filter of net.h where the system offers none the program can
// use: the socket receives from anyone, and the link's own address check
// drops what is not the simulator's.
#include "platform/net.h"

bool NetAcceptOnlyFrom(NetSocket, uint32_t) {
    return false;
}

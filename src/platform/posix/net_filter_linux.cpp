// The source filter of net.h on Linux: a classic BPF socket filter, run by
// the kernel on each datagram before it is queued, so a stranger's
// datagrams are dropped without taking room in the receive buffer or a
// receive of ours.
#include <linux/filter.h>

#include <iterator>

#include "net_system.h"
#include "platform/net.h"

bool NetAcceptOnlyFrom(NetSocket socket, uint32_t address) {
    if (socket == kNoSocket) return false;
    // For a UDP socket the filter sees the datagram from its UDP header on;
    // SKF_NET_OFF reaches back to the IP header, whose source address sits
    // at byte 12. Loads come in host byte order.
    constexpr uint32_t kSourceAddress = static_cast<uint32_t>(SKF_NET_OFF + 12);
    sock_filter program[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, kSourceAddress},
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 1, ntohl(address)},
        {BPF_RET | BPF_K, 0, 0, 0xFFFFFFFFu},  // the whole datagram
        {BPF_RET | BPF_K, 0, 0, 0},            // nothing of it: dropped
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return setsockopt(SysHandle(socket), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

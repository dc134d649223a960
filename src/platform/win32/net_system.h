// What net_common.cpp needs from Windows Sockets 2.
#pragma once

#include <winsock2.h>

#include "platform/handles.h"

using SysSocket = SOCKET;
using SysAddressLength = int;  // also the length of an option
using SysBufferLength = int;

inline SysSocket SysHandle(NetSocket socket) {
    return static_cast<SysSocket>(socket);
}

// What net_common.cpp needs from the POSIX sockets interface.
#pragma once

#include <arpa/inet.h>
#include <cstddef>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/handles.h"

using SysSocket = int;
using SysAddressLength = socklen_t;  // also the length of an option
using SysBufferLength = size_t;

inline SysSocket SysHandle(NetSocket socket) {
    return static_cast<SysSocket>(socket);
}

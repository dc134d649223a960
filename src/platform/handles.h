// The handles the platform services hand out, as opaque values: nothing
// above this folder sees a platform header, and every folder may name a
// socket or a window without depending on the service behind it.
#pragma once

#include <cstdint>

// A UDP socket of the sockets service (net.h).
using NetSocket = intptr_t;
constexpr NetSocket kNoSocket = -1;

// An instance or window of the user-interface service (ui.h).
using UiHandle = void*;

// The socket layer's raw read and its trace hook, for the login driver: the driver reads the
// bytes as they came and lets the protocol core decrypt them, then reports each chunk itself.
// Internal to the link module.
#pragma once

#include "link/tcpip.h"

namespace TCPIP {

// At most maxLen bytes waiting on the socket (all when maxLen <= 0), as they came; empty when
// the read fails. Reports nothing to the trace hook. Pumps nothing.
QByteArray sockTake(int32_t maxLen);
// Hands the chunk to the trace hook, when one is set.
void tapWire(const WireChunk& chunk);

} // namespace TCPIP

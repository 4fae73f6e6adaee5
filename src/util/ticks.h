// The Utils module's clock and delays: the millisecond clock and the waits that keep the window
// alive, pumping events through the platform's event pump. No widgets: the link waits with them.
#pragma once

#include <cstdint>

namespace Utils {

// ---- Clock -------------------------------------------------------------------------------

// The OS tick count read as a signed 32-bit number, folded to its absolute value when negative
// (so readings fall again in the upper half of the 32-bit range). Never -1. Pumps nothing.
int32_t tickNow();

// Milliseconds since `start`, a tickNow() reading. When the clock reads below start it is taken
// to have wrapped past 2147483647: the result is (2147483647 - start) + now.
int32_t tickSince(int32_t start);

// Waits until ms milliseconds (16-bit, may be 0 or negative) have passed on the raw tick count,
// or until the count steps back more than 65536 ms behind the end time. Reads the clock at least
// twice; with pump set, runs pending window events after every reading, at least once. Sleeps
// between passes until the next window event or the end time, so it costs no processor time.
// Pumps events when pump is set.
void waitMs(int16_t ms, bool pump);

// waitMs with pump set. Pumps events: handlers of ticks, sockets and input may run inside it.
void delayMs(int16_t ms);

} // namespace Utils

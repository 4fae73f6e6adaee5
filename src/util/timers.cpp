// The table of ten polled countdown timers. A running timer counts its remaining time down at
// each poll and moves its reference forward, rather than keeping a fixed deadline.
#include "util/utils.h"

#include <array>
#include <cstdio>

namespace Utils {

namespace {

std::array<TimerSlot, tmrSlots>& table() {
    static std::array<TimerSlot, tmrSlots> t{};
    return t;
}

TimerSlot& allocatedSlot(int16_t slot, const char* op) {
    if (slot < 0 || slot >= tmrSlots || !table()[size_t(slot)].allocated) {
        static char what[96];
        std::snprintf(what, sizeof what, "%s on timer slot %d, which is not allocated", op,
                      int(slot));
        fatal(what);
    }
    return table()[size_t(slot)];
}

} // namespace

int16_t tmrAlloc() {
    for (int16_t i = 0; i < tmrSlots; ++i) {
        TimerSlot& s = table()[size_t(i)];
        if (!s.allocated) {
            s = TimerSlot{-1, -1, true};
            return i;
        }
    }
    fatal("tmrAlloc with all 10 timer slots allocated");
}

void tmrFree(int16_t slot) {
    if (slot < 0 || slot >= tmrSlots)
        return;
    table()[size_t(slot)] = TimerSlot{-1, -1, false};
}

void tmrStartMs(int16_t slot, int32_t ms) {
    TimerSlot& s = allocatedSlot(slot, "tmrStartMs");
    s.refTick = tickNow();
    s.remaining = ms;
}

void tmrStartTenths(int16_t slot, int32_t tenths) {
    tmrStartMs(slot, int32_t(int64_t(tenths) * 100));
}

bool tmrExpired(int16_t slot) {
    TimerSlot& s = allocatedSlot(slot, "tmrExpired");
    if (s.refTick == -1)
        return true;
    const int32_t now = tickNow();
    const int32_t elapsed = tickSince(s.refTick); // reads the clock a second time
    const int64_t left = int64_t(s.remaining) - elapsed;
    if (left > 0) {
        s.refTick = now;
        s.remaining = int32_t(left);
        return false;
    }
    s.refTick = -1; // run out (exactly 0 counts); remaining stays as it was
    return true;
}

TimerSlot tmrPeek(int16_t slot) { return table()[size_t(slot)]; }

void tmrResetTable() { table().fill(TimerSlot{}); }

} // namespace Utils

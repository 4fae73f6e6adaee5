// A settable tick source for tests, installed for the life of the object. Waits on it cost no
// real time: each pass still serves the real events that are pending (so an in-process host
// and its sockets keep working), then moves the clock on.
#pragma once

#include <cstdint>

class VirtualClock {
public:
    // pumpStepMs: how far a plain event pump moves the clock (keeps spinning loops finite).
    explicit VirtualClock(uint32_t start = 1000, uint32_t pumpStepMs = 1);
    ~VirtualClock();
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    uint32_t now = 0;
    uint32_t pumpStepMs = 1;
    // Real milliseconds a wait may block for an event before the clock jumps on.
    int realWaitCapMs = 10;
    int pumps = 0;  // plain pumps seen
    int waits = 0;  // event waits seen
    uint64_t waitedMs = 0; // virtual milliseconds spent in event waits and sleeps

    void advance(uint32_t ms) { now += ms; }
};

// The operating-system services the program leans on: the millisecond tick count, running the
// window's pending events, the program's folder and ending the program. Each has a default that
// talks to the OS or Qt, and a setter so that tests can drive it (an empty function restores the
// default). Nothing else in the program reads a clock, pumps events or asks where it lives.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>

namespace Platform {

// Milliseconds since the system started, as a 32-bit count that wraps after 2^32 ms.
uint32_t tickCount();

// Runs the handlers of every window event waiting in the queue and returns; never waits.
// Pumps events.
void pumpEvents();

// Sleeps until the next window event arrives or maxMs milliseconds pass, whichever is first,
// and runs the events that woke it. Costs no processor time while nothing happens.
// Pumps events.
void waitForEvents(uint32_t maxMs);

// Sleeps maxMs milliseconds without running any event.
void sleepMs(uint32_t maxMs);

// The folder that holds the program file, as the OS reports it (no trailing separator).
QString programFolder();

// Ends the process at once; no event handler runs afterwards. A replacement installed by a
// test may return instead, and the caller then simply returns too.
void endProgram();

// Hands memory that the program has freed back to the system (after a burst of received text
// has come and gone, its buffers would otherwise stay with the process).
void releaseFreeMemory();

void setTickSource(std::function<uint32_t()> source);
void setEventPump(std::function<void()> pump);
void setEventWait(std::function<void(uint32_t maxMs)> wait);
void setSleep(std::function<void(uint32_t maxMs)> sleep);
void setProgramFolder(const QString& folder); // empty restores the real folder
void setEndProgram(std::function<void()> end);

} // namespace Platform

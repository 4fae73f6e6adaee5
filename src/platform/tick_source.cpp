/*
 * Serves the tick count, event pumping, bounded waiting, sleeping, the program folder, process
 * exit and memory trimming. Each service first checks its slot in one process-wide Overrides
 * record, which the set* functions fill; a filled slot is called instead of the default. An empty
 * function, or an empty folder, falls back to the Qt or OS path. The Qt defaults check for an
 * application instance before touching the event loop.
 */
#include "platform/tick_source.h"

#include "posix/clock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>

namespace Platform {

namespace {

// One slot per service, and one folder text, all starting empty.
struct Overrides {
    std::function<uint32_t()> tick;
    std::function<void()> pump;
    std::function<void(uint32_t)> wait;
    std::function<void(uint32_t)> sleep;
    std::function<void()> end;
    QString folder;
};

// A function-local static is built on first use, so the setters work before or after any other
// static is initialized.
Overrides& overrides() {
    static Overrides o;
    return o;
}

} // namespace

uint32_t tickCount() {
    if (overrides().tick)
        return overrides().tick();
    // The monotonic clock counts from boot like the OS tick count; keeping its low 32 bits
    // gives the same 2^32 ms wrap.
    return uint32_t(uint64_t(Posix::monoNs()) / 1000000u);
}

void pumpEvents() {
    if (overrides().pump) {
        overrides().pump();
        return;
    }
    // Without a QCoreApplication there is no queue to run, and the call does nothing.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void waitForEvents(uint32_t maxMs) {
    if (overrides().wait) {
        overrides().wait(maxMs);
        return;
    }
    // No application or dispatcher means nothing could wake the wait early, so it sleeps the full
    // time.
    if (!QCoreApplication::instance() || !QAbstractEventDispatcher::instance()) {
        sleepMs(maxMs);
        return;
    }
    // A one-shot timer bounds the sleep; any other event (socket, input, paint) ends it sooner.
    QTimer bound;
    bound.setSingleShot(true);
    bound.setTimerType(Qt::PreciseTimer);
    // Capped at one day (86,400,000 ms) so the int cannot overflow: 0xFFFFFFFF would otherwise
    // turn negative. The timer lives until processEvents returns, as its timeout is what ends an
    // otherwise idle wait.
    bound.start(int(std::min<uint32_t>(maxMs, 24u * 3600u * 1000u)));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void sleepMs(uint32_t maxMs) {
    if (overrides().sleep) {
        overrides().sleep(maxMs);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(maxMs));
}

QString programFolder() {
    if (!overrides().folder.isEmpty())
        return overrides().folder;
    return QCoreApplication::applicationDirPath();
}

void endProgram() {
    if (overrides().end) {
        overrides().end();
        return;
    }
    // _Exit skips atexit handlers and stream flushing, so all C streams are flushed here first.
    std::fflush(nullptr);
    std::_Exit(0);
}

void releaseFreeMemory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

void setTickSource(std::function<uint32_t()> source) { overrides().tick = std::move(source); }
void setEventPump(std::function<void()> pump) { overrides().pump = std::move(pump); }
void setEventWait(std::function<void(uint32_t)> wait) { overrides().wait = std::move(wait); }
void setSleep(std::function<void(uint32_t)> sleep) { overrides().sleep = std::move(sleep); }
void setProgramFolder(const QString& folder) { overrides().folder = folder; }
void setEndProgram(std::function<void()> end) { overrides().end = std::move(end); }

} // namespace Platform

/*
 * Installs hooks so tick reads, event pumps, event waits and sleeps all use this object's clock;
 * pumps and waits still serve pending real Qt events before moving the clock on.
 */
#include "support/virtual_clock.h"

#include "platform/tick_source.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

namespace {

void serveRealEvents(int capMs) {
    if (!QCoreApplication::instance())
        return;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (capMs <= 0)
        return;
    // The single-shot timer wakes WaitForMoreEvents after capMs at most, so a quiet wait cannot
    // block.
    QTimer bound;
    bound.setSingleShot(true);
    bound.start(capMs);
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

} // namespace

VirtualClock::VirtualClock(uint32_t start, uint32_t step) : now(start), pumpStepMs(step) {
    Platform::setTickSource([this] { return now; });
    Platform::setEventPump([this] {
        ++pumps;
        serveRealEvents(0);
        now += pumpStepMs;
    });
    Platform::setEventWait([this](uint32_t maxMs) {
        ++waits;
        serveRealEvents(realWaitCapMs);
        now += maxMs;
        waitedMs += maxMs;
    });
    Platform::setSleep([this](uint32_t maxMs) {
        now += maxMs;
        waitedMs += maxMs;
    });
}

// Empty functions uninstall each hook.
VirtualClock::~VirtualClock() {
    Platform::setTickSource({});
    Platform::setEventPump({});
    Platform::setEventWait({});
    Platform::setSleep({});
}

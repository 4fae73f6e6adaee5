#include "host_deadline_sweep.h"

#include "host_session.h"

#include <QDeadlineTimer>
#include <QList>

#include <memory>

namespace RefHost {

qint64 steadyMs() {
    return QDeadlineTimer::current().deadline();
}

DeadlineSweep& DeadlineSweep::local() {
    // Made and ended in its own thread; by then no session is left, so its timer is stopped.
    thread_local std::unique_ptr<DeadlineSweep> sweep(new DeadlineSweep);
    return *sweep;
}

DeadlineSweep::DeadlineSweep() {
    m_tick.setInterval(kSweepMs);
    connect(&m_tick, &QTimer::timeout, this, [this] {
        const qint64 now = steadyMs();
        // A session may close while others are looked at; it leaves the set only later.
        const QList<HostSession*> all = m_sessions.values();
        for (HostSession* s : all)
            if (m_sessions.contains(s))
                s->checkDeadlines(now);
    });
}

void DeadlineSweep::add(HostSession* s) {
    m_sessions.insert(s);
    if (!m_tick.isActive())
        m_tick.start();
}

void DeadlineSweep::remove(HostSession* s) {
    m_sessions.remove(s);
    if (m_sessions.isEmpty())
        m_tick.stop();
}

} // namespace RefHost

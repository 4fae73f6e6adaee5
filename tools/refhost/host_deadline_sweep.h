// The session timeouts (service request, login, idle shell) are seconds long and need no
// precision, so one timer per thread looks at every session's deadlines every 100 ms. Qt keeps
// a thread's timers in one sorted list that starting or stopping a timer walks: with a few
// timers per session, thousands of sessions spent most of the host's time there.
#pragma once

#include <QObject>
#include <QSet>
#include <QTimer>

namespace RefHost {

class HostSession;

// Steady-clock milliseconds, the clock of the sessions' deadlines.
qint64 steadyMs();

class DeadlineSweep : public QObject {
public:
    // The sweep of the calling thread, made on first use and ended with the thread.
    static DeadlineSweep& local();
    // While a thread holds sessions, its sweep calls checkDeadlines on each every 100 ms.
    void add(HostSession* s);
    void remove(HostSession* s);

private:
    static constexpr int kSweepMs = 100;
    DeadlineSweep();

    QTimer m_tick;
    QSet<HostSession*> m_sessions;
};

} // namespace RefHost

// Slows password guessing: after failed logins from an address, its next login answers wait
// longer and longer. The answers to one address are spaced out one after the other, so opening
// more connections does not make guessing faster. The state is this one class with no clock of
// its own; its calls take a lock, so the sessions of every host thread share it.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QtGlobal>

#include <list>
#include <mutex>

namespace RefHost {

class LoginThrottle {
public:
    struct Limits {
        int firstDelayMs = 250;  // after the first failure
        int maxDelayMs = 8000;   // the doubling stops here; 0: never delay
        qint64 quietMs = 600000; // no login from an address this long forgets its failures
        int maxAddresses = 4096; // addresses remembered; the longest unused is dropped first
    };

    explicit LoginThrottle(Limits limits);

    // A login from address was checked at nowMs (a steady clock in milliseconds) with the
    // given outcome. Returns how many milliseconds its answer must wait. A success forgets the
    // address's failures (its answer still waits its turn); a failure makes the next wait
    // longer.
    int answerDelay(const QHostAddress& address, bool granted, qint64 nowMs);

    // Failures counted against address at nowMs (0 once forgotten).
    int failures(const QHostAddress& address, qint64 nowMs) const;
    int trackedAddresses() const;
    const Limits& limits() const { return m_limits; }

private:
    struct Entry {
        int failures = 0;
        qint64 nextAnswerMs = 0; // no answer to this address before then
        qint64 lastMs = 0;       // the latest answer, given or scheduled
        std::list<QHostAddress>::iterator use;
    };
    bool quiet(const Entry& e, qint64 nowMs) const;

    const Limits m_limits;
    mutable std::mutex m_mutex; // guards what follows
    QHash<QHostAddress, Entry> m_entries;
    std::list<QHostAddress> m_useOrder; // most recently used first
};

} // namespace RefHost

// Slows password guessing. Failed logins are counted twice: for the address and user name they
// came with, and for the user name from any address (as OpenSSH's per-source penalties do), so
// that a guesser can neither spread guesses over addresses nor clear the count with a login of
// an account of their own, or one a monitor makes from the same address: a success clears only
// its own address-and-user count. Each answer waits for the later of the two counts' next turn,
// never longer than the longest wait, which stays well under the client's 7-second reply wait:
// the right password typed after a run of guesses is still answered in time. The state is
// this one class with no clock of its own; its calls take a lock, so the sessions of every host
// thread share it.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QtGlobal>

#include <list>
#include <mutex>

namespace RefHost {

class LoginThrottle {
public:
    struct Limits {
        int firstDelayMs = 250;  // after the first failure
        int maxDelayMs = 4000;   // the doubling stops here, and no answer waits longer; 0: never
        qint64 quietMs = 600000; // no login this long forgets a count
        int maxAddresses = 4096; // counts remembered; the longest unused is dropped first
    };

    // What a login answer must do.
    struct Answer {
        int waitMs = 0;
        // The wait is the first one this count caused since it began: log the slow-down once.
        bool newAddressUserSlowDown = false;
        bool newUserSlowDown = false;
        int addressUserFailures = 0; // the counts before this login
        int userFailures = 0;
    };

    explicit LoginThrottle(Limits limits);

    // A login of `user` from `address` was checked at nowMs (a steady clock in milliseconds)
    // with the given outcome. The wait does not depend on the outcome (an early answer would
    // give a guess away). A success forgets its address-and-user failures; a failure makes the
    // next waits of both counts longer.
    Answer answer(const QHostAddress& address, const QByteArray& user, bool granted, qint64 nowMs);

    // Failures counted at nowMs (0 once forgotten).
    int failures(const QHostAddress& address, const QByteArray& user, qint64 nowMs) const;
    int userFailures(const QByteArray& user, qint64 nowMs) const;
    int trackedAddresses() const; // counts remembered, of both kinds
    const Limits& limits() const { return m_limits; }

private:
    struct Entry {
        int failures = 0;
        qint64 nextAnswerMs = 0; // no answer for this count before then
        qint64 lastMs = 0;       // the latest answer, given or scheduled
        bool told = false;       // its slow-down was reported
        std::list<QByteArray>::iterator use;
    };
    bool quiet(const Entry& e, qint64 nowMs) const;
    // The live entry of key, or null (a quiet one is dropped).
    Entry* live(const QByteArray& key, qint64 nowMs);
    Entry& make(const QByteArray& key, qint64 nowMs);
    void drop(const QByteArray& key);
    int count(const QByteArray& key, qint64 nowMs) const;

    const Limits m_limits;
    mutable std::mutex m_mutex; // guards what follows
    QHash<QByteArray, Entry> m_entries;
    std::list<QByteArray> m_useOrder; // most recently used first
};

// The log lines for the slow-downs an answer starts (each is told once, when it first holds an
// answer), naming the user as it may be shown; never the password.
QList<QByteArray> slowDownNotes(const LoginThrottle::Answer& a, const QByteArray& shownUser);

} // namespace RefHost

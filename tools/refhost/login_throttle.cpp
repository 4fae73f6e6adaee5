/*
 * Counts failed logins under two keys, one for an address and user and one for a user from any
 * address, each with a next-answer time that doubles per failure. answer says how long to hold the
 * reply and whether a slow-down is new. Entries lapse after quietMs without a failure, and the
 * least recently touched is evicted at maxAddresses; one mutex guards the map and the use list.
 */
#include "login_throttle.h"

namespace RefHost {

namespace {

QByteArray addressUserKey(const QHostAddress& address, const QByteArray& user) {
    return "a " + address.toString().toLatin1() + ' ' + user;
}

QByteArray userKey(const QByteArray& user) {
    return "u " + user;
}

} // namespace

LoginThrottle::LoginThrottle(Limits limits) : m_limits(limits) {}

// Strictly more than quietMs since the last failure counts as no entry at all.
bool LoginThrottle::quiet(const Entry& e, qint64 nowMs) const {
    return nowMs - e.lastMs > m_limits.quietMs;
}

int LoginThrottle::trackedAddresses() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

int LoginThrottle::count(const QByteArray& key, qint64 nowMs) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.constFind(key);
    return it == m_entries.constEnd() || quiet(*it, nowMs) ? 0 : it->failures;
}

int LoginThrottle::failures(const QHostAddress& address, const QByteArray& user,
                            qint64 nowMs) const {
    return count(addressUserKey(address, user), nowMs);
}

int LoginThrottle::userFailures(const QByteArray& user, qint64 nowMs) const {
    return count(userKey(user), nowMs);
}

// Drops a lapsed entry and moves a live one to the front of the use order; callers hold the mutex.
LoginThrottle::Entry* LoginThrottle::live(const QByteArray& key, qint64 nowMs) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return nullptr;
    if (quiet(*it, nowMs)) {
        drop(key);
        return nullptr;
    }
    m_useOrder.splice(m_useOrder.begin(), m_useOrder, it->use);
    return &*it;
}

LoginThrottle::Entry& LoginThrottle::make(const QByteArray& key, qint64 nowMs) {
    if (Entry* e = live(key, nowMs))
        return *e;
    // The back of the use list is the least recently touched key, removed before the insert so the
    // table never exceeds maxAddresses.
    if (int(m_entries.size()) >= m_limits.maxAddresses) {
        m_entries.remove(m_useOrder.back());
        m_useOrder.pop_back();
    }
    m_useOrder.push_front(key);
    return *m_entries.insert(key, Entry{0, nowMs, nowMs, false, m_useOrder.begin()});
}

void LoginThrottle::drop(const QByteArray& key) {
    const auto it = m_entries.find(key);
    if (it == m_entries.end())
        return;
    m_useOrder.erase(it->use);
    m_entries.erase(it);
}

LoginThrottle::Answer LoginThrottle::answer(const QHostAddress& address, const QByteArray& user,
                                            bool granted, qint64 nowMs) {
    Answer a;
    // With fewer than two entries allowed, the second key a failure creates would evict the first.
    if (m_limits.maxDelayMs <= 0 || m_limits.maxAddresses < 2)
        return a;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QByteArray auKey = addressUserKey(address, user);
    const QByteArray uKey = userKey(user);
    Entry* au = live(auKey, nowMs);
    Entry* u = live(uKey, nowMs);
    qint64 answerAt = nowMs;
    for (Entry* e : {au, u})
        if (e)
            answerAt = qMax(answerAt, e->nextAnswerMs);
    // Example: now 1000, address-user due 1500, user due 3000, maxDelayMs 1000: answerAt 2000,
    // waitMs 1000.
    answerAt = qMin(answerAt, nowMs + m_limits.maxDelayMs);
    a.waitMs = int(answerAt - nowMs);
    a.addressUserFailures = au ? au->failures : 0;
    a.userFailures = u ? u->failures : 0;
    // Each count's first held answer is told once.
    if (au && au->nextAnswerMs > nowMs && !au->told)
        au->told = a.newAddressUserSlowDown = true;
    if (u && u->nextAnswerMs > nowMs && !u->told)
        u->told = a.newUserSlowDown = true;
    // Success clears only the address-user count; the per-user count stays until it lapses.
    if (granted) {
        drop(auKey);
        return a;
    }
    for (const QByteArray& key : {auKey, uKey}) {
        Entry& e = make(key, nowMs);
        e.failures = qMin(e.failures + 1, 1 << 20);
        // Example: firstDelayMs 500, third failure: two doublings, step 2000, capped at
        // maxDelayMs; the bounds on failures and doublings keep the shift in range.
        const int doublings = qMin(e.failures - 1, 30);
        const qint64 step =
            qMin<qint64>(qint64(qMax(1, m_limits.firstDelayMs)) << doublings, m_limits.maxDelayMs);
        // Counted from answerAt, so a held answer pushes the next one further out.
        e.nextAnswerMs = answerAt + step;
        e.lastMs = answerAt;
    }
    return a;
}

// The counts shown are those before this attempt's failure.
QList<QByteArray> slowDownNotes(const LoginThrottle::Answer& a, const QByteArray& shownUser) {
    QList<QByteArray> notes;
    if (a.newAddressUserSlowDown)
        notes << "logins of user " + shownUser + " from this address slowed down after " +
                     QByteArray::number(a.addressUserFailures) + " failed";
    if (a.newUserSlowDown)
        notes << "logins of user " + shownUser + " slowed down after " +
                     QByteArray::number(a.userFailures) + " failed from any address";
    return notes;
}

} // namespace RefHost

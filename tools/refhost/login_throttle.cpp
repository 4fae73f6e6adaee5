#include "login_throttle.h"

namespace RefHost {

LoginThrottle::LoginThrottle(Limits limits) : m_limits(limits) {}

bool LoginThrottle::quiet(const Entry& e, qint64 nowMs) const {
    return nowMs - e.lastMs > m_limits.quietMs;
}

int LoginThrottle::trackedAddresses() const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_entries.size());
}

int LoginThrottle::failures(const QHostAddress& address, qint64 nowMs) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.constFind(address);
    return it == m_entries.constEnd() || quiet(*it, nowMs) ? 0 : it->failures;
}

int LoginThrottle::answerDelay(const QHostAddress& address, bool granted, qint64 nowMs) {
    if (m_limits.maxDelayMs <= 0 || m_limits.maxAddresses <= 0)
        return 0;
    const std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_entries.find(address);
    if (it != m_entries.end() && quiet(*it, nowMs)) {
        m_useOrder.erase(it->use);
        m_entries.erase(it);
        it = m_entries.end();
    }
    if (it == m_entries.end()) {
        if (granted)
            return 0; // nothing held against this address
        if (int(m_entries.size()) >= m_limits.maxAddresses) {
            m_entries.remove(m_useOrder.back());
            m_useOrder.pop_back();
        }
        m_useOrder.push_front(address);
        it = m_entries.insert(address, Entry{0, nowMs, nowMs, m_useOrder.begin()});
    } else {
        m_useOrder.splice(m_useOrder.begin(), m_useOrder, it->use);
    }

    const qint64 answerAt = qMax(nowMs, it->nextAnswerMs);
    const int wait = int(answerAt - nowMs);
    if (granted) {
        // The address is trusted again, but this answer keeps its place in the queue: an
        // early answer would tell a guesser that the guess was right.
        m_useOrder.erase(it->use);
        m_entries.erase(it);
        return wait;
    }
    it->failures = qMin(it->failures + 1, 1 << 20);
    const int doublings = qMin(it->failures - 1, 30);
    const qint64 step =
        qMin<qint64>(qint64(qMax(1, m_limits.firstDelayMs)) << doublings, m_limits.maxDelayMs);
    it->nextAnswerMs = answerAt + step;
    it->lastMs = answerAt;
    return wait;
}

} // namespace RefHost

/*
 * Counts the slots held per client address and decides each admission. admit takes a slot as not
 * yet logged in, loggedIn moves it to the session count, and release gives it back; the counts
 * stay right only when release gets the wasLoggedIn that matches whether loggedIn was called.
 */
#include "address_slots.h"

#include <QtGlobal>

namespace RefHost {

QHostAddress clientAddress(const QHostAddress& peer) {
    bool v4 = false;
    const quint32 ip4 = peer.toIPv4Address(&v4);
    if (v4)
        return QHostAddress(ip4);
    QHostAddress plain = peer;
    plain.setScopeId({});
    return plain;
}

// Example: total 64, perAddress 16, keptForNew 1, startups 4 keeps all four; perAddress 64 or more
// becomes 64, with keptForNew 0 and a startup cap of 64.
AddressSlots::AddressSlots(int total, int perAddress, int keptForNew, int startupsPerAddress)
    : m_total(qMax(1, total)), m_perAddress(qBound(1, perAddress, m_total)),
      m_keptForNew(m_perAddress < m_total ? qBound(0, keptForNew, m_total - 1) : 0),
      m_startups(m_perAddress < m_total && startupsPerAddress > 0
                     ? qMin(startupsPerAddress, m_perAddress)
                     : m_perAddress) {}

namespace {

void take(QHash<QHostAddress, int>& counts, const QHostAddress& address) {
    ++counts[address];
}

bool give(QHash<QHostAddress, int>& counts, const QHostAddress& address) {
    const auto it = counts.find(address);
    if (it == counts.end())
        return false;
    if (--it.value() == 0)
        counts.erase(it);
    return true;
}

} // namespace

AddressSlots::Verdict AddressSlots::admit(const QHostAddress& address) {
    if (m_inUse >= m_total)
        return Verdict::Full;
    const int held = heldBy(address);
    if (held >= m_perAddress)
        return Verdict::AddressAtCap;
    // With total 64 and one slot kept, once 63 are in use only an address that holds none may take
    // the last.
    if (held > 0 && m_inUse >= m_total - m_keptForNew)
        return Verdict::KeptForNewcomers;
    if (startingBy(address) >= m_startups)
        return Verdict::StartupsAtCap;
    ++m_inUse;
    take(m_held, address);
    take(m_starting, address);
    return Verdict::Admitted;
}

void AddressSlots::loggedIn(const QHostAddress& address) {
    give(m_starting, address);
}

void AddressSlots::release(const QHostAddress& address, bool wasLoggedIn) {
    // An address that holds no slot is ignored, so inUse is not lowered for it.
    if (!m_held.contains(address))
        return;
    if (!wasLoggedIn)
        give(m_starting, address);
    give(m_held, address);
    --m_inUse;
}

} // namespace RefHost

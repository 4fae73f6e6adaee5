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

AddressSlots::AddressSlots(int total, int perAddress, int keptForNew)
    : m_total(qMax(1, total)), m_perAddress(qBound(1, perAddress, m_total)),
      m_keptForNew(m_perAddress < m_total ? qBound(0, keptForNew, m_total - 1) : 0) {}

AddressSlots::Verdict AddressSlots::admit(const QHostAddress& address) {
    if (m_inUse >= m_total)
        return Verdict::Full;
    const int held = heldBy(address);
    if (held >= m_perAddress)
        return Verdict::AddressAtCap;
    if (held > 0 && m_inUse >= m_total - m_keptForNew)
        return Verdict::KeptForNewcomers;
    ++m_inUse;
    m_held.insert(address, held + 1);
    return Verdict::Admitted;
}

void AddressSlots::release(const QHostAddress& address) {
    const auto it = m_held.find(address);
    if (it == m_held.end())
        return;
    --m_inUse;
    if (--it.value() == 0)
        m_held.erase(it);
}

} // namespace RefHost

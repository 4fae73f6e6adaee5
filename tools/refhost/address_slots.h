// The host's connection slots and who holds them: a cap on the sessions from one address, and
// the last free slots kept for addresses that hold none, so that one client cannot lock out
// everyone else by opening connections and sending nothing.
#pragma once

#include <QHash>
#include <QHostAddress>

namespace RefHost {

// The address a client is counted under: an IPv4 address reached over IPv6 counts as itself,
// and an IPv6 scope is dropped.
QHostAddress clientAddress(const QHostAddress& peer);

class AddressSlots {
public:
    enum class Verdict {
        Admitted,
        Full,            // every slot is taken
        AddressAtCap,    // the address holds as many as one address may
        KeptForNewcomers // only slots kept for addresses that hold none are left
    };

    // perAddress at or above total: one address may take every slot (nothing is kept).
    AddressSlots(int total, int perAddress, int keptForNew);

    // Takes a slot for address when the rules allow it.
    Verdict admit(const QHostAddress& address);
    // Gives back a slot admit took.
    void release(const QHostAddress& address);

    int inUse() const { return m_inUse; }
    int heldBy(const QHostAddress& address) const { return m_held.value(address, 0); }
    int total() const { return m_total; }
    int perAddress() const { return m_perAddress; }

private:
    const int m_total;
    const int m_perAddress;
    const int m_keptForNew;
    int m_inUse = 0;
    QHash<QHostAddress, int> m_held; // only addresses that hold a slot
};

} // namespace RefHost

// The host's connection slots and who holds them: a cap on the sessions from one address, and
// the last free slots kept for addresses that hold none, so that one client cannot lock out
// everyone else by opening connections and sending nothing. Connections that have not logged
// in yet are counted apart, with a small cap of their own per address (as OpenSSH's
// MaxStartups does): slow or silent logins from an address cannot take the room its logged-in
// sessions have.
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
        Full,             // every slot is taken
        AddressAtCap,     // the address holds as many as one address may
        KeptForNewcomers, // only slots kept for addresses that hold none are left
        StartupsAtCap     // the address has as many connections not logged in yet as it may
    };

    // perAddress at or above total: one address may take every slot (nothing is kept, and
    // there is no cap on connections not logged in yet either: load tests from one address).
    // startupsPerAddress: connections not logged in yet per address (0: perAddress).
    AddressSlots(int total, int perAddress, int keptForNew, int startupsPerAddress = 0);

    // Takes a slot for a connection from address that has not logged in yet, when the rules
    // allow it: the address below its share of slots and below its cap on connections not
    // logged in yet.
    Verdict admit(const QHostAddress& address);
    // The connection logged in: its slot counts as a session from now on.
    void loggedIn(const QHostAddress& address);
    // Gives back a slot admit took; wasLoggedIn says whether loggedIn() was called for it.
    void release(const QHostAddress& address, bool wasLoggedIn = false);

    int inUse() const { return m_inUse; }
    int heldBy(const QHostAddress& address) const { return m_held.value(address, 0); }
    int startingBy(const QHostAddress& address) const { return m_starting.value(address, 0); }
    int total() const { return m_total; }
    int perAddress() const { return m_perAddress; }
    int startupsPerAddress() const { return m_startups; }

private:
    const int m_total;
    const int m_perAddress;
    const int m_keptForNew;
    const int m_startups;
    int m_inUse = 0;
    QHash<QHostAddress, int> m_held;     // only addresses that hold a slot
    QHash<QHostAddress, int> m_starting; // of those, the ones not logged in yet
};

} // namespace RefHost

// The host's admission rules on their own: the connection slots per address, the address a
// client counts under, and the spacing of login answers after failures.
#include "address_slots.h"
#include "login_throttle.h"

#include <QtTest>

using namespace RefHost;

namespace {

const QHostAddress kA(QStringLiteral("127.0.0.1"));
const QHostAddress kB(QStringLiteral("127.0.0.2"));
const QHostAddress kC(QStringLiteral("127.0.0.3"));

} // namespace

// Needs no host or sockets: each slot builds its own AddressSlots or LoginThrottle from the limits
// it sets, so the admission rules are checked apart from any traffic.
class TstHostRules : public QObject {
    Q_OBJECT
private slots:
    void addressSlots_data();
    void addressSlots();
    void clientAddressOfMappedIPv4();
    void loginThrottle_data();
    void loginThrottle();
    void rightPasswordAfterGuessesIsAnsweredInTime();
    void loginThrottleForgetsLeastRecentlyUsed();
};

// Each row replays steps against one table. In the kept-slot row (4 total, 3 per address, 1 kept),
// A takes two slots and B one; A's next try would use the last slot, so it is held back as kept,
// C, holding none, gets it, and C's second try finds the table full.
void TstHostRules::addressSlots_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("startups");  // cap on connections not logged in yet (0: the share)
    QTest::addColumn<QString>("steps"); // "+A" admit from A, "-A" release; expected verdicts
    QTest::addColumn<QString>("verdicts");

    QTest::newRow("one address stops at its share") << 8 << 2 << 1 << 0 << "+A +A +A +B"
                                                    << "ok ok cap ok";
    QTest::newRow("the last slot is kept for an address that holds none")
        << 4 << 3 << 1 << 0 << "+A +A +B +A +C +C"
        << "ok ok ok kept ok full";
    QTest::newRow("a released slot can be taken again") << 2 << 1 << 1 << 0 << "+A +A -A +A"
                                                        << "ok cap - ok";
    QTest::newRow("a share equal to the total keeps nothing back")
        << 3 << 3 << 1 << 0 << "+A +A +A +A"
        << "ok ok ok full";
    QTest::newRow("several kept slots") << 6 << 5 << 2 << 0 << "+A +A +A +A +B +B +C"
                                        << "ok ok ok ok ok kept ok";
    QTest::newRow("releasing an address that holds nothing changes nothing")
        << 2 << 2 << 0 << 0 << "-B +A +A +B"
        << "- ok ok full";
    // "*A": a connection of A logged in; "=A": a logged-in one ended.
    QTest::newRow("connections not logged in yet have a small cap of their own")
        << 8 << 6 << 1 << 2 << "+A +A +A *A +A *A *A +A +A +A"
        << "ok ok startups - ok - - ok ok startups";
    // A fills its share of 3 with logged-in connections, so the next admit hits the cap; ending
    // one logged-in session with "=A" frees exactly one slot.
    QTest::newRow("a session that ends makes room for one more")
        << 8 << 3 << 1 << 2 << "+A *A +A *A +A *A +A =A +A"
        << "ok - ok - ok - cap - ok";
    // With the share equal to the total the startups cap of 2 is not applied, so four connections
    // not yet logged in are all admitted.
    QTest::newRow("no per-address share: no cap on logins under way either")
        << 4 << 4 << 1 << 2 << "+A +A +A +A"
        << "ok ok ok ok";
}

// The count in use is tracked here apart from the table and compared at the end, so a release that
// frees nothing or an admit that is refused but still takes a slot shows up as a mismatch.
void TstHostRules::addressSlots() {
    QFETCH(int, total);
    QFETCH(int, perAddress);
    QFETCH(int, kept);
    QFETCH(int, startups);
    QFETCH(QString, steps);
    QFETCH(QString, verdicts);
    AddressSlots table(total, perAddress, kept, startups);
    const QHash<QChar, QHostAddress> who = {{'A', kA}, {'B', kB}, {'C', kC}};
    QStringList got;
    int expectInUse = 0;
    // Every step is two characters, an operation and an address letter looked up in who.
    for (const QString& step : steps.split(' ')) {
        const QHostAddress addr = who.value(step[1]);
        if (step[0] == '-' || step[0] == '=') {
            // Only an address that holds a slot gives one back; the "-B" row expects releasing an
            // empty address to leave the count alone.
            if (table.heldBy(addr) > 0)
                --expectInUse;
            // The flag tells the table whether the ending connection had logged in ("=") or not
            // ("-").
            table.release(addr, step[0] == '=');
            got << QStringLiteral("-");
            continue;
        }
        // Logging in takes no new slot, so it yields no verdict and leaves expectInUse unchanged.
        if (step[0] == '*') {
            table.loggedIn(addr);
            got << QStringLiteral("-");
            continue;
        }
        switch (table.admit(addr)) {
        case AddressSlots::Verdict::Admitted:
            ++expectInUse;
            got << QStringLiteral("ok");
            break;
        case AddressSlots::Verdict::Full:
            got << QStringLiteral("full");
            break;
        case AddressSlots::Verdict::AddressAtCap:
            got << QStringLiteral("cap");
            break;
        case AddressSlots::Verdict::KeptForNewcomers:
            got << QStringLiteral("kept");
            break;
        case AddressSlots::Verdict::StartupsAtCap:
            got << QStringLiteral("startups");
            break;
        }
        // Checked after every admit, whatever the verdict, so no sequence can push the table past
        // its total.
        QVERIFY(table.inUse() <= total);
    }
    QCOMPARE(got.join(' '), verdicts);
    QCOMPARE(table.inUse(), expectInUse);
}

// Mapped IPv6 forms of an IPv4 address must count under the plain IPv4 address, and a scope id
// must not split one host into several.
void TstHostRules::clientAddressOfMappedIPv4() {
    QCOMPARE(clientAddress(QHostAddress(QStringLiteral("::ffff:127.0.0.2"))), kB);
    QCOMPARE(clientAddress(kB), kB);
    QHostAddress scoped(QStringLiteral("fe80::1%1"));
    QCOMPARE(clientAddress(scoped), QHostAddress(QStringLiteral("fe80::1")));
}

// In the concurrent row the third failure is answered at 750: 500 ms after the second answer at
// 250. The fourth would come 1000 ms after that and is held to the 1000 ms bound instead.
void TstHostRules::loginThrottle_data() {
    // "ms:Au-": a failure at ms from address A (or B) as user g (guest) or a (ann); "+" a
    // success.
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("waits"); // the wait each answer gets

    QTest::newRow("the first failure is answered at once, then the waits double")
        << "0:Ag- 0:Ag- 250:Ag- 750:Ag- 1750:Ag-"
        << "0 250 500 1000 1000";
    QTest::newRow("failures at once from many connections wait no longer than the bound")
        << "0:Ag- 0:Ag- 0:Ag- 0:Ag- 0:Ag- 0:Ag-"
        << "0 250 750 1000 1000 1000";
    QTest::newRow("guess, good login of another user, guess: the guesses stay counted")
        << "0:Ag- 0:Aa+ 0:Ag- 0:Aa+ 0:Ag-"
        << "0 0 250 0 750";
    QTest::newRow("a success waits its turn and clears only its own address and user")
        << "0:Ag- 0:Ag+ 300:Ag- 300:Ag-"
        << "0 250 0 500";
    QTest::newRow("guesses from another address at the same user wait too") << "0:Ag- 0:Bg- 0:Ag-"
                                                                            << "0 250 750";
    QTest::newRow("another address and user is not held back") << "0:Ag- 0:Ag- 0:Ba- 0:Ba+"
                                                               << "0 250 0 250";
    // Both times are 100000 ms, well past quietMs of 60000, so the counts start over and the waits
    // run 0 then 250 again.
    QTest::newRow("a quiet time forgets the failures") << "0:Ag- 0:Ag- 0:Ag- 100000:Ag- 100000:Ag-"
                                                       << "0 250 750 0 250";
}

void TstHostRules::loginThrottle() {
    QFETCH(QString, events);
    QFETCH(QString, waits);
    LoginThrottle::Limits limits;
    limits.firstDelayMs = 250;
    limits.maxDelayMs = 1000;
    limits.quietMs = 60000;
    LoginThrottle throttle(limits);
    QStringList got;
    for (const QString& e : events.split(' ')) {
        const QStringList parts = e.split(':');
        // An event reads "ms:XYs": X picks kA or kB, Y picks the user, and s is '+' for a granted
        // login.
        const QHostAddress addr = parts[1][0] == 'A' ? kA : kB;
        const QByteArray user = parts[1][1] == 'g' ? "guest" : "ann";
        const bool granted = parts[1][2] == '+';
        got << QString::number(throttle.answer(addr, user, granted, parts[0].toLongLong()).waitMs);
    }
    QCOMPARE(got.join(' '), waits);
}

// With the host's own limits: a person who types the right password after ten guesses at
// their account (each sent as soon as the last was answered) is answered well within the
// client's 7-second reply wait; each count's slow-down is told once.
void TstHostRules::rightPasswordAfterGuessesIsAnsweredInTime() {
    // Default limits are the host's own, so this test breaks if those defaults make a real client
    // wait past its reply time.
    LoginThrottle throttle{LoginThrottle::Limits{}};
    qint64 now = 0;
    int toldAddress = 0;
    int toldUser = 0;
    for (int i = 0; i < 10; ++i) {
        const LoginThrottle::Answer a = throttle.answer(kA, "guest", false, now);
        toldAddress += a.newAddressUserSlowDown;
        toldUser += a.newUserSlowDown;
        QVERIFY(a.waitMs <= 4000);
        // Each next guess goes out 50 ms after the last answer, as a person waiting for the reply
        // would send it.
        now += a.waitMs + 50;
    }
    // Ten failures cross each slow-down threshold only once, so each flag must be raised in just
    // one answer.
    QCOMPARE(toldAddress, 1);
    QCOMPARE(toldUser, 1);
    QCOMPARE(throttle.failures(kA, "guest", now), 10);
    const LoginThrottle::Answer right = throttle.answer(kA, "guest", true, now);
    QVERIFY2(right.waitMs <= 4000, QByteArray::number(right.waitMs).constData());
    // Success clears the address-and-user count, yet the per-user count from any address keeps all
    // ten failures.
    QCOMPARE(throttle.failures(kA, "guest", now), 0);
    QCOMPARE(throttle.userFailures("guest", now), 10); // from any address: still counted
}

void TstHostRules::loginThrottleForgetsLeastRecentlyUsed() {
    LoginThrottle::Limits limits;
    limits.maxAddresses = 4;
    LoginThrottle throttle(limits);
    // Each i gives a distinct IPv4 address, so the loop brings in 99 new addresses beyond the
    // first.
    const auto addr = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    throttle.answer(addr(0), "u0", false, 0);
    for (int i = 1; i < 100; ++i) {
        // Failing again from address 0 before each newcomer keeps it the most recently used, so
        // eviction always picks another address.
        throttle.answer(addr(0), "u0", false, i); // address 0 stays in use
        throttle.answer(addr(i), "u" + QByteArray::number(i), false, i);
        QVERIFY(throttle.trackedAddresses() <= 4);
    }
    // One failure before the loop and 99 inside it make 100.
    QCOMPARE(throttle.failures(addr(0), "u0", 100), 100);
    QCOMPARE(throttle.failures(addr(99), "u99", 100), 1);
    // Address 1 was among the first newcomers and was pushed out once the table held 4, so its
    // failures are gone.
    QCOMPARE(throttle.failures(addr(1), "u1", 100), 0);

    // A maxDelayMs of 0 switches throttling off: no answer waits and no address is recorded.
    LoginThrottle::Limits off;
    off.maxDelayMs = 0;
    LoginThrottle none(off);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(none.answer(kA, "u", false, 0).waitMs, 0);
    QCOMPARE(none.trackedAddresses(), 0);
}

QTEST_GUILESS_MAIN(TstHostRules)
#include "tst_host_rules.moc"

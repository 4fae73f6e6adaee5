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

class TstHostRules : public QObject {
    Q_OBJECT
private slots:
    void addressSlots_data();
    void addressSlots();
    void clientAddressOfMappedIPv4();
    void loginThrottle_data();
    void loginThrottle();
    void loginThrottleForgetsLeastRecentlyUsed();
};

void TstHostRules::addressSlots_data() {
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perAddress");
    QTest::addColumn<int>("kept");
    QTest::addColumn<QString>("steps"); // "+A" admit from A, "-A" release; expected verdicts
    QTest::addColumn<QString>("verdicts");

    QTest::newRow("one address stops at its share") << 8 << 2 << 1 << "+A +A +A +B"
                                                    << "ok ok cap ok";
    QTest::newRow("the last slot is kept for an address that holds none")
        << 4 << 3 << 1 << "+A +A +B +A +C +C"
        << "ok ok ok kept ok full";
    QTest::newRow("a released slot can be taken again") << 2 << 1 << 1 << "+A +A -A +A"
                                                        << "ok cap - ok";
    QTest::newRow("a share equal to the total keeps nothing back") << 3 << 3 << 1 << "+A +A +A +A"
                                                                   << "ok ok ok full";
    QTest::newRow("several kept slots") << 6 << 5 << 2 << "+A +A +A +A +B +B +C"
                                        << "ok ok ok ok ok kept ok";
    QTest::newRow("releasing an address that holds nothing changes nothing")
        << 2 << 2 << 0 << "-B +A +A +B"
        << "- ok ok full";
}

void TstHostRules::addressSlots() {
    QFETCH(int, total);
    QFETCH(int, perAddress);
    QFETCH(int, kept);
    QFETCH(QString, steps);
    QFETCH(QString, verdicts);
    AddressSlots table(total, perAddress, kept);
    const QHash<QChar, QHostAddress> who = {{'A', kA}, {'B', kB}, {'C', kC}};
    QStringList got;
    int expectInUse = 0;
    for (const QString& step : steps.split(' ')) {
        const QHostAddress addr = who.value(step[1]);
        if (step[0] == '-') {
            if (table.heldBy(addr) > 0)
                --expectInUse;
            table.release(addr);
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
        }
        QVERIFY(table.inUse() <= total);
    }
    QCOMPARE(got.join(' '), verdicts);
    QCOMPARE(table.inUse(), expectInUse);
}

void TstHostRules::clientAddressOfMappedIPv4() {
    QCOMPARE(clientAddress(QHostAddress(QStringLiteral("::ffff:127.0.0.2"))), kB);
    QCOMPARE(clientAddress(kB), kB);
    QHostAddress scoped(QStringLiteral("fe80::1%1"));
    QCOMPARE(clientAddress(scoped), QHostAddress(QStringLiteral("fe80::1")));
}

void TstHostRules::loginThrottle_data() {
    QTest::addColumn<QString>("events"); // "ms:A-" a failure from A at ms, "+" a success
    QTest::addColumn<QString>("waits");  // the wait each answer gets

    QTest::newRow("the first failure is answered at once, then the waits double")
        << "0:A- 0:A- 250:A- 750:A- 1750:A-"
        << "0 250 500 1000 1000";
    QTest::newRow("failures at once from many connections are answered one after another")
        << "0:A- 0:A- 0:A- 0:A-"
        << "0 250 750 1750";
    QTest::newRow("the wait stops doubling at the bound") << "0:A- 0:A- 0:A- 0:A- 0:A- 0:A-"
                                                          << "0 250 750 1750 2750 3750";
    QTest::newRow("a success waits its turn and then forgets the failures")
        << "0:A- 0:A+ 300:A- 300:A-"
        << "0 250 0 250";
    QTest::newRow("another address is not held back") << "0:A- 0:A- 0:B- 0:B+"
                                                      << "0 250 0 250";
    QTest::newRow("a quiet time forgets the failures") << "0:A- 0:A- 0:A- 100000:A- 100000:A-"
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
        const QHostAddress addr = parts[1][0] == 'A' ? kA : kB;
        const bool granted = parts[1][1] == '+';
        got << QString::number(throttle.answerDelay(addr, granted, parts[0].toLongLong()));
    }
    QCOMPARE(got.join(' '), waits);
}

void TstHostRules::loginThrottleForgetsLeastRecentlyUsed() {
    LoginThrottle::Limits limits;
    limits.maxAddresses = 3;
    LoginThrottle throttle(limits);
    const auto addr = [](int i) { return QHostAddress(quint32(0x0A000000 + i)); };
    throttle.answerDelay(addr(0), false, 0);
    for (int i = 1; i < 100; ++i) {
        throttle.answerDelay(addr(0), false, i); // address 0 stays in use
        throttle.answerDelay(addr(i), false, i);
        QVERIFY(throttle.trackedAddresses() <= 3);
    }
    QCOMPARE(throttle.failures(addr(0), 100), 100);
    QCOMPARE(throttle.failures(addr(99), 100), 1);
    QCOMPARE(throttle.failures(addr(1), 100), 0);

    LoginThrottle::Limits off;
    off.maxDelayMs = 0;
    LoginThrottle none(off);
    for (int i = 0; i < 10; ++i)
        QCOMPARE(none.answerDelay(kA, false, 0), 0);
    QCOMPARE(none.trackedAddresses(), 0);
}

QTEST_GUILESS_MAIN(TstHostRules)
#include "tst_host_rules.moc"

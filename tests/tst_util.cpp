// The Utils module: tick folding and wrap arithmetic, delays on a virtual clock, the timer
// table, rounding and stripping.
#include "platform/tick_source.h"
#include "support/reset_globals.h"
#include "support/virtual_clock.h"
#include "util/utils.h"

#include <QtTest>

class TstUtil : public QObject {
    Q_OBJECT
private slots:
    // Qt runs init before and cleanup after every test function, so a tick source, event hook or
    // timer slot set by one test is reset by resetGlobals before the next test sees it.
    void init() { resetGlobals(); }
    void cleanup() { resetGlobals(); }

    void tickNowFoldsTheUpperHalf_data();
    void tickNowFoldsTheUpperHalf();
    void tickSinceWraps_data();
    void tickSinceWraps();

    void delayWaitsOnTheRawCount_data();
    void delayWaitsOnTheRawCount();
    void delayEndsWhenTheClockStepsBack();
    void waitWithoutPumpSleepsAndRunsNoEvents();
    void delayRunsQueuedEvents();

    void allocTakesTheLowestFreeSlot();
    void timerCountsDownAtEachPoll();
    void timerStartedInTenths();
    void timerExpiresWhenReadingsFallInTheUpperHalf();
    void freeingAFreeSlotIsHarmless();

    void roundsHalfToEven_data();
    void roundsHalfToEven();
    void centreOffsets_data();
    void centreOffsets();
    void stripsSpacesOnly_data();
    void stripsSpacesOnly();
    void maxOfPrefersTheFirstOnTies();
};

// The rows expect raw counts up to 2^31 - 1 to read unchanged and higher counts to read as 2^32
// minus the count, so those readings fall as the count rises: 2^31 + 1 reads 2147483647 and 2^32 -
// 1 reads 1.
void TstUtil::tickNowFoldsTheUpperHalf_data() {
    QTest::addColumn<quint32>("raw");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("zero stays") << 0u << 0;
    QTest::newRow("lower half is unchanged") << 123456u << 123456;
    QTest::newRow("top of the lower half") << 2147483647u << 2147483647;
    // 2147483648 is not an int literal, so the lowest int32 value is written as -2147483647 - 1.
    QTest::newRow("2^31 has no positive twin") << 2147483648u << int32_t(-2147483647 - 1);
    QTest::newRow("2^31 + 1 folds to the top") << 2147483649u << 2147483647;
    QTest::newRow("2^32 - 1 folds to 1") << 4294967295u << 1;
}

void TstUtil::tickNowFoldsTheUpperHalf() {
    QFETCH(quint32, raw);
    QFETCH(qint32, expected);
    // The lambda captures raw by value, so every reading in this row returns the same count.
    Platform::setTickSource([raw] { return raw; });
    QCOMPARE(Utils::tickNow(), expected);
}

// When the reading lies below start, the rows expect 2147483647 - start + now, for example
// 2147483647 - 2147483600 + 10 = 57. The two rows with the -2^31 reading expect a result held
// inside 0 to 2147483647, with no overflow and no negative span.
void TstUtil::tickSinceWraps_data() {
    QTest::addColumn<qint32>("start");
    QTest::addColumn<quint32>("nowRaw");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("plain difference") << 1000 << 1250u << 250;
    QTest::newRow("same reading") << 77 << 77u << 0;
    QTest::newRow("start above now wraps past 2^31 - 1") << 2147483600 << 10u << 57;
    QTest::newRow("start just above now") << 500 << 499u << 2147483647 - 500 + 499;
    // Readings in the upper half fall, so a later reading lies below the reference.
    // Reference taken at raw 2^31 + 10 (reads 2147483638), now at raw 2^31 + 20 (2147483628).
    QTest::newRow("falling reading gives a huge span") << 2147483638 << 2147483668u
                                                       << 9 + 2147483628;
    QTest::newRow("the -2^31 reading as start does not overflow")
        << int32_t(-2147483647 - 1) << 5u << 2147483647;
    QTest::newRow("the -2^31 reading as now does not go negative") << 10 << 2147483648u << 0;
}

void TstUtil::tickSinceWraps() {
    QFETCH(qint32, start);
    QFETCH(quint32, nowRaw);
    QFETCH(qint32, expected);
    Platform::setTickSource([nowRaw] { return nowRaw; });
    QCOMPARE(Utils::tickSince(start), expected);
}

// delayMs takes an int16_t, so 32767 is the longest delay it can be given; the later start counts
// put the end time past the signed wrap and past the unsigned wrap.
void TstUtil::delayWaitsOnTheRawCount_data() {
    QTest::addColumn<quint32>("start");
    QTest::addColumn<int>("ms");
    QTest::addColumn<quint32>("minElapsed");
    QTest::newRow("100 ms") << 5000u << 100 << 100u;
    QTest::newRow("0 ms returns after one pass") << 5000u << 0 << 0u;
    QTest::newRow("negative returns after one pass") << 5000u << -40 << 0u;
    QTest::newRow("end time past 2^31 - 1") << 2147483600u << 100 << 100u;
    QTest::newRow("end time past the 2^32 wrap") << 4294967290u << 100 << 100u;
    QTest::newRow("the longest delay") << 1000u << 32767 << 32767u;
}

void TstUtil::delayWaitsOnTheRawCount() {
    QFETCH(quint32, start);
    QFETCH(int, ms);
    QFETCH(quint32, minElapsed);
    // The clock starts at the raw count start; its now, pumps and waits fields are read after the
    // delay.
    VirtualClock clock(start);
    Utils::delayMs(int16_t(ms));
    // Unsigned subtraction keeps elapsed right across the 2^32 wrap: a start of 4294967290 and a
    // final count of 94 give 100.
    const uint32_t elapsed = clock.now - start;
    QVERIFY2(elapsed >= minElapsed, qPrintable(QString::number(elapsed)));
    // Bounds the overshoot, so a delay that waits far longer than asked also fails.
    QVERIFY2(elapsed < minElapsed + 50, qPrintable(QString::number(elapsed)));
    QVERIFY(clock.pumps >= 1); // events are pumped at least once, even for 0 or less
    // A delay of zero or less must not call the wait hook at all.
    if (ms <= 0)
        QCOMPARE(clock.waits, 0);
}

void TstUtil::delayEndsWhenTheClockStepsBack() {
    // The second reading lies more than 65536 ms before the end time: the clock stepped back.
    uint32_t reads = 0;
    // The first reading, 100000, fixes an end time of 105000; the second, 1000, lies 104000 ms
    // before that end.
    Platform::setTickSource([&reads]() -> uint32_t { return reads++ == 0 ? 100000u : 1000u; });
    int pumps = 0, waits = 0;
    Platform::setEventPump([&pumps] { ++pumps; });
    Platform::setEventWait([&waits](uint32_t) { ++waits; });
    Utils::delayMs(5000);
    // Exactly two readings, one pump and no wait: the delay must stop on the first pass that sees
    // the backward step.
    QCOMPARE(reads, 2u);
    QCOMPARE(pumps, 1);
    QCOMPARE(waits, 0);
}

// With pumping turned off the clock must still move on by at least 300 ms, while neither the pump
// nor the wait hook is called.
void TstUtil::waitWithoutPumpSleepsAndRunsNoEvents() {
    VirtualClock clock(42);
    Utils::waitMs(300, false);
    QCOMPARE(clock.pumps, 0);
    QCOMPARE(clock.waits, 0);
    QVERIFY(clock.now - 42 >= 300);
}

void TstUtil::delayRunsQueuedEvents() {
    // Handlers waiting in the queue run inside the delay.
    bool ran = false;
    // A zero-interval single shot runs only when queued events are processed, so ran turns true
    // only if the delay processes events.
    QTimer::singleShot(0, [&ran] { ran = true; });
    VirtualClock clock;
    Utils::delayMs(100);
    QVERIFY(ran);
}

// Slots go out lowest index first, and a freed index is reused before any higher one; the loop
// then takes every remaining index up to tmrSlots - 1 in order.
void TstUtil::allocTakesTheLowestFreeSlot() {
    QCOMPARE(Utils::tmrAlloc(), int16_t(0));
    QCOMPARE(Utils::tmrAlloc(), int16_t(1));
    const Utils::TimerSlot fresh = Utils::tmrPeek(1);
    // A slot fresh from tmrAlloc holds -1 in both refTick and remaining.
    QCOMPARE(fresh.refTick, -1);
    QCOMPARE(fresh.remaining, -1);
    QVERIFY(fresh.allocated);
    QVERIFY(Utils::tmrExpired(1)); // never started
    Utils::tmrFree(0);
    QVERIFY(!Utils::tmrPeek(0).allocated);
    QCOMPARE(Utils::tmrAlloc(), int16_t(0));
    for (int16_t i = 2; i < Utils::tmrSlots; ++i)
        QCOMPARE(Utils::tmrAlloc(), i);
}

// The expectations show each poll taking the time since refTick off remaining and moving refTick
// to the current reading: 200 - 120 = 80, with the reference now at 10120.
void TstUtil::timerCountsDownAtEachPoll() {
    uint32_t now = 10000;
    Platform::setTickSource([&now] { return now; });
    const int16_t slot = Utils::tmrAlloc();
    Utils::tmrStartMs(slot, 200);
    now += 120;
    QVERIFY(!Utils::tmrExpired(slot));
    QCOMPARE(Utils::tmrPeek(slot).remaining, 80); // counted down, reference moved on
    QCOMPARE(Utils::tmrPeek(slot).refTick, 10120);
    // After 79 more ms, 1 ms is left, so the timer still runs.
    now += 79;
    QVERIFY(!Utils::tmrExpired(slot));
    now += 1; // exactly 0 left counts as run out
    QVERIFY(Utils::tmrExpired(slot));
    // On expiry refTick goes back to -1.
    QCOMPARE(Utils::tmrPeek(slot).refTick, -1);
    QCOMPARE(Utils::tmrPeek(slot).remaining, 1); // left as it was
    now += 5000;
    QVERIFY(Utils::tmrExpired(slot)); // and on every later poll
    Utils::tmrStartMs(slot, 50); // a restart runs again
    QVERIFY(!Utils::tmrExpired(slot));
}

// A start in tenths of a second sets remaining to tenths times 100 ms: 2 gives 200, and 1 gives
// 100.
void TstUtil::timerStartedInTenths() {
    uint32_t now = 500;
    Platform::setTickSource([&now] { return now; });
    const int16_t slot = Utils::tmrAlloc();
    Utils::tmrStartTenths(slot, 2);
    QCOMPARE(Utils::tmrPeek(slot).remaining, 200);
    now += 199;
    QVERIFY(!Utils::tmrExpired(slot));
    now += 1;
    QVERIFY(Utils::tmrExpired(slot));
    Utils::tmrStartTenths(slot, 1);
    QCOMPARE(Utils::tmrPeek(slot).remaining, 100);
}

void TstUtil::timerExpiresWhenReadingsFallInTheUpperHalf() {
    // In the upper half of the raw count, tickNow falls as time passes: a later poll sees a
    // reading below its reference, a very large elapsed time, and expires.
    uint32_t now = 3000000000u;
    Platform::setTickSource([&now] { return now; });
    const int16_t slot = Utils::tmrAlloc();
    // Raw 3000000000 reads 2^32 - 3000000000 = 1294967296; one ms later it reads 1294967295, below
    // the reference, so the span is 2147483647 - 1294967296 + 1294967295 = 2147483646, far past
    // 100000.
    Utils::tmrStartMs(slot, 100000);
    now += 1;
    QVERIFY(Utils::tmrExpired(slot));
}

// Slot 4 was never allocated; freeing it twice must leave the table as it was, so the next
// allocation still gets slot 0.
void TstUtil::freeingAFreeSlotIsHarmless() {
    Utils::tmrFree(4);
    Utils::tmrFree(4);
    QVERIFY(!Utils::tmrPeek(4).allocated);
    QCOMPARE(Utils::tmrAlloc(), int16_t(0));
}

// Only exact halves go to the even neighbour, in both signs; other fractions go to the nearest
// whole number.
void TstUtil::roundsHalfToEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    QTest::newRow("2.5 goes down to 2") << 2.5 << 2;
    QTest::newRow("3.5 goes up to 4") << 3.5 << 4;
    QTest::newRow("-2.5 goes to -2") << -2.5 << -2;
    QTest::newRow("2.4999 to 2") << 2.4999 << 2;
    QTest::newRow("12.6 to 13") << 12.6 << 13;
    QTest::newRow("430.5 to 430") << 430.5 << 430;
}

void TstUtil::roundsHalfToEven() {
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(Utils::roundHalfEven(value), expected);
}

// The expected offsets are half the size difference rounded half to even: 5 / 2 = 2.5 gives 2, 7 /
// 2 = 3.5 gives 4, and (1920 - 689) / 2 = 615.5 gives 616.
void TstUtil::centreOffsets_data() {
    QTest::addColumn<double>("screen");
    QTest::addColumn<double>("window");
    QTest::addColumn<int>("expected");
    QTest::newRow("difference 5 gives 2") << 105.0 << 100.0 << 2;
    QTest::newRow("difference 7 gives 4") << 107.0 << 100.0 << 4;
    QTest::newRow("window wider by 5 gives -2") << 100.0 << 105.0 << -2;
    QTest::newRow("same size gives 0") << 640.0 << 640.0 << 0;
    QTest::newRow("1920 screen, 689 window") << 1920.0 << 689.0 << 616;
}

void TstUtil::centreOffsets() {
    QFETCH(double, screen);
    QFETCH(double, window);
    QFETCH(int, expected);
    QCOMPARE(int(Utils::centerOffset(screen, window)), expected);
}

// Only the space character 0x20 is stripped, and only at the ends; tabs and bytes above 127 stay,
// and spaces alone give an empty result.
void TstUtil::stripsSpacesOnly_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("spaces both ends") << QByteArray("  host  ") << QByteArray("host");
    QTest::newRow("inner spaces stay") << QByteArray(" a b ") << QByteArray("a b");
    QTest::newRow("tabs stay") << QByteArray("\thost \t") << QByteArray("\thost \t");
    QTest::newRow("only spaces") << QByteArray("    ") << QByteArray();
    // QByteArray equality treats null and empty arrays alike, so both rows can expect
    // QByteArray().
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("8-bit codes stay") << QByteArray(" \xe9\xff ") << QByteArray("\xe9\xff");
}

void TstUtil::stripsSpacesOnly() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, expected);
    QCOMPARE(Utils::stripSpaces(text), expected);
}

namespace {
// Ordered by rank alone, so two values can tie and still tell which argument they were.
struct Ranked {
    int rank;
    char name;
    // Equal ranks compare as neither less, so name shows which argument maxOf returned.
    bool operator<(const Ranked& other) const { return rank < other.rank; }
};
} // namespace

void TstUtil::maxOfPrefersTheFirstOnTies() {
    // A strictly higher rank wins from either position.
    QCOMPARE(Utils::maxOf(Ranked{3, 'a'}, Ranked{5, 'b'}).name, 'b');
    QCOMPARE(Utils::maxOf(Ranked{5, 'a'}, Ranked{3, 'b'}).name, 'a');
    QCOMPARE(Utils::maxOf(Ranked{4, 'a'}, Ranked{4, 'b'}).name, 'a');
    QCOMPARE(Utils::maxOf(Ranked{-1, 'a'}, Ranked{-1, 'b'}).name, 'a');
}

// The guiless main creates a QCoreApplication, which gives the delay tests an event queue without
// a display.
QTEST_GUILESS_MAIN(TstUtil)
#include "tst_util.moc"

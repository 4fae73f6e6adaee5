/*
 * Defines a test class with one empty slot, so this test binary builds and runs with nothing to
 * check.
 */
#include <QtTest>

class Tstlink : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstlink)
#include "tst_link.moc"

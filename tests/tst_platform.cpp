#include <QtTest>

class Tstplatform : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstplatform)
#include "tst_platform.moc"

#include <QtTest>

class Tstutil : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstutil)
#include "tst_util.moc"

#include <QtTest>

class Tstmain_window : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstmain_window)
#include "tst_main_window.moc"

/*
 * Runs one empty Qt Test slot under a GUI-less application object.
 */
#include <QtTest>

class Tstterminal : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstterminal)
#include "tst_terminal.moc"

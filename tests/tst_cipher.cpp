#include <QtTest>

class Tstcipher : public QObject {
    Q_OBJECT
private slots:
    void placeholder() {}
};

QTEST_GUILESS_MAIN(Tstcipher)
#include "tst_cipher.moc"

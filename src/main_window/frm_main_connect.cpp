// cmdConnect_Click: Connect logs in with the six fields while the window is shut off from
// input; Disconnect closes the connection. Either way the pane gets the keyboard and is redrawn.
#include "main_window/frm_main.h"

#include "link/tcpip.h"
#include "status/status_bytes.h"
#include "util/utils.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

QByteArray fieldText(const QLineEdit* box) {
    return Utils::stripSpaces(box->text().toLatin1());
}

// A secret field's text in bytes of its own; the copies made on the way are zeroed.
QByteArray secretFieldText(const QLineEdit* box) {
    QByteArray latin = box->text().toLatin1();
    QByteArray stripped = Utils::stripSpaces(latin);
    QByteArray own(stripped.constData(), stripped.size());
    TCPIP::secureClear(stripped); // only let go while it shares latin's bytes
    TCPIP::secureClear(latin);
    return own;
}

// Zeros the click's copies of the password and the key when the click ends.
struct ClearSecrets {
    QByteArray& password;
    QByteArray& key;
    ~ClearSecrets() {
        TCPIP::secureClear(password);
        TCPIP::secureClear(key);
    }
};

} // namespace

void frmMain::cmdConnect_Click() {
    if (!connected) {
        clearpic();
        lstStatus->clear();
        const QByteArray userId = fieldText(txtTCPUserID);
        QByteArray password = secretFieldText(txtTCPPassword);
        const QByteArray address = fieldText(txtTCPAddress);
        const QByteArray port = fieldText(txtTCPPort);
        QByteArray key = secretFieldText(txtTCPKey);
        const ClearSecrets clearSecrets{password, key};
        setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const QByteArray service = fieldText(txtService);
        QByteArray msg; // tcpConnect shows every outcome itself
        if (TCPIP::tcpConnect(userId, password, address, port, key, service, true, msg)) {
            cmdConnect->setText(QStringLiteral("Disconnect"));
            connected = true;
        }
        setEnabled(true);
        QApplication::restoreOverrideCursor();
    } else {
        TCPIP::tcpClose();
        Globals::statusMsg("Disconnected");
        cmdConnect->setText(QStringLiteral("Connect"));
        connected = false;
    }
    pic->setFocus();
    updateTerm();
}

// Names for assistive technology. Each text box carries the name of its label (the captions
// without their colons; the port box, which has no label of its own, is "TCP/IP Port"), and
// each label names its box as its buddy. The status caption needs no name of its own: a label
// is announced by its current text, which is the latest status message.
#include "main_window/frm_main.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

void frmMain::nameControls() {
    struct Named {
        QLineEdit* box;
        QLabel* label; // none for the port box
        const char* name;
    };
    const Named named[] = {
        {txtService, lbl[2], "Service"},      {txtTCPAddress, lbl[0], "TCP/IP Address"},
        {txtTCPPort, nullptr, "TCP/IP Port"}, {txtTCPUserID, lbl[3], "User ID"},
        {txtTCPPassword, lbl[4], "Password"}, {txtTCPKey, lbl[1], "Encryption"},
    };
    for (const Named& n : named) {
        n.box->setAccessibleName(QString::fromLatin1(n.name));
        if (n.label)
            n.label->setBuddy(n.box);
    }
    lstStatus->setAccessibleName(QStringLiteral("Status messages"));
}

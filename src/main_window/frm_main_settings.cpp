// The six fields kept in the settings file: loaded at start-up, saved at close, and a save that
// fails told to the person before the window goes.
#include "main_window/frm_main.h"

#include "util/utils.h"

#include <QLineEdit>
#include <QMessageBox>

#include <cstdio>

void frmMain::loadSettings() {
    iniFile = Utils::settingsFile(iniChoice);
    auto load = [](QLineEdit* box, const char* key) {
        const QByteArray value = Utils::iniGet("Transport", key, "", iniFile);
        box->setText(QString::fromLatin1(Utils::stripSpaces(value)));
    };
    load(txtService, "Service");
    load(txtTCPAddress, "TCPAddress");
    load(txtTCPPort, "TCPPort");
    load(txtTCPUserID, "TCPUserID");
    load(txtTCPPassword, "TCPPassword");
    load(txtTCPKey, "TCPKey");
}

bool frmMain::saveSettings(QByteArray& reason) {
    // The per-person settings folder is made at the first save.
    if (!Utils::prepareSettingsFolder(iniFile, reason))
        return false;
    // The six fields in the order they were loaded, written in one rewrite of the file.
    const QList<Utils::IniEntry> entries = {
        {"Service", txtService->text().toLatin1()},
        {"TCPAddress", txtTCPAddress->text().toLatin1()},
        {"TCPPort", txtTCPPort->text().toLatin1()},
        {"TCPUserID", txtTCPUserID->text().toLatin1()},
        {"TCPPassword", txtTCPPassword->text().toLatin1()},
        {"TCPKey", txtTCPKey->text().toLatin1()},
    };
    return Utils::iniPutAll("Transport", entries, iniFile, reason);
}

void frmMain::tellSettingsNotSaved(const QByteArray& reason) {
    std::fprintf(stderr, "Settings not saved: %s\n", reason.constData());
    std::fflush(stderr);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillon Tester"),
                    tr("The settings were not saved."), QMessageBox::Ok, this);
    box.setObjectName(QStringLiteral("settingsNotSaved"));
    box.setInformativeText(tr("%1\n\nThe window closes now; the next start loads the settings "
                              "file as it was before.")
                               .arg(QString::fromLocal8Bit(reason)));
    box.exec();
}

// The six fields kept in the settings file: loaded at start-up, saved at close. When nothing
// can be saved the status list says so at start-up; a save that fails at close is told on
// standard error only, and the window closes at once.
#include "main_window/frm_main.h"

#include "status/status_bytes.h"
#include "util/utils.h"

#include <QLineEdit>

#include <cstdio>

void frmMain::loadSettings() {
    const Utils::SettingsPlace place = Utils::settingsPlace(iniChoice);
    iniFile = place.loadFrom;
    iniSaveFile = place.saveTo;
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
    // Said before anything is typed, so that nobody types for nothing.
    if (!place.unsaved.isEmpty())
        Globals::statusMsg("Settings will not be saved: " + place.unsaved);
}

bool frmMain::saveSettings(QByteArray& reason) {
    // The per-person settings folder is made at the first save.
    if (!Utils::prepareSettingsFolder(iniSaveFile, reason))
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
    return Utils::iniPutAll("Transport", entries, iniSaveFile, reason);
}

void frmMain::tellSettingsNotSaved(const QByteArray& reason) {
    std::fprintf(stderr, "Settings not saved: %s\n", reason.constData());
    std::fflush(stderr);
}

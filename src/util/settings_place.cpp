// Where the settings file lives: beside the program, or in the person's configuration folder
// when the program's folder cannot be written (an installed copy).
#include "util/utils.h"

#include "platform/tick_source.h"
#include "platform/user_folders.h"

#include <QFile>
#include <QFileInfo>

namespace Utils {

QString userSettingsFile() {
    const QString config = Platform::userConfigFolder();
    if (config.isEmpty())
        return {};
    return config + QStringLiteral("/QuillonTester/qtest.ini");
}

QString settingsFile(const QString& chosen) {
    if (!chosen.isEmpty())
        return chosen;
    // The folder is used as the OS reports it; the separator is this platform's.
    const QString folder = Platform::programFolder();
    const QString beside = folder + QStringLiteral("/qtest.ini");
    if (Platform::canWriteFolder(folder) || Platform::canWriteFile(beside))
        return beside;
    const QString perUser = userSettingsFile();
    return perUser.isEmpty() ? beside : perUser;
}

bool prepareSettingsFolder(const QString& file, QByteArray& reason) {
    if (file.isEmpty() || file != userSettingsFile())
        return true;
    QByteArray why;
    if (Platform::makeOwnerFolders(QFileInfo(file).path(), why))
        return true;
    reason = QFile::encodeName(file) + ": " + why;
    return false;
}

} // namespace Utils

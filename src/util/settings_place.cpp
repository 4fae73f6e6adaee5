// Where the settings file lives: beside the program, or in the person's configuration folder
// when the program's folder cannot be written (an installed copy). A shared file beside such a
// copy gives a person their first values until they have a file of their own.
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

SettingsPlace settingsPlace(const QString& chosen) {
    SettingsPlace place;
    if (!chosen.isEmpty()) {
        place.loadFrom = place.saveTo = chosen;
        Platform::canMakeFile(chosen, place.unsaved);
        return place;
    }
    // The folder is used as the OS reports it; the separator is this platform's.
    const QString folder = Platform::programFolder();
    const QString beside = folder + QStringLiteral("/qtest.ini");
    if (Platform::canWriteFolder(folder) || Platform::canWriteFile(beside)) {
        place.loadFrom = place.saveTo = beside;
        return place;
    }
    // The person's own file, once there is one, holds what they last typed; until then the
    // file beside the program (put there for everyone) gives the first values.
    const QString perUser = userSettingsFile();
    const bool ownFile = !perUser.isEmpty() && QFileInfo::exists(perUser);
    place.loadFrom = ownFile ? perUser : beside;
    place.saveTo = perUser.isEmpty() ? beside : perUser;
    QByteArray besideWhy, perUserWhy;
    Platform::canMakeFile(beside, besideWhy);
    if (perUser.isEmpty())
        perUserWhy = "no configuration folder for this person (HOME is not set)";
    else if (Platform::canMakeFile(perUser, perUserWhy))
        return place;
    place.unsaved = besideWhy + "; " + perUserWhy;
    return place;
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

// The settings-file routines over the platform's profile routines.
#include "util/utils.h"

#include "platform/profile_file.h"

namespace Utils {

QByteArray iniGet(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                  const QString& file) {
    char buf[256];
    const int n = Platform::getProfileString(section, key, def, buf, int(sizeof buf), file);
    return QByteArray(buf, n);
}

void iniPut(const QByteArray& section, const QByteArray& key, const QByteArray& value,
            const QString& file) {
    Platform::writeProfileString(stripSpaces(section), stripSpaces(key), stripSpaces(value),
                                 file);
}

} // namespace Utils

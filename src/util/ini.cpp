// The settings-file routines over the platform's profile routines.
#include "util/utils.h"

#include "platform/profile_file.h"

namespace Utils {

namespace {

// The settings file's two secrets: a file holding them is kept owner-only.
bool isSecretKey(const QByteArray& key) {
    // The compare ignores case, so "tcpkey" is also treated as secret.
    return key.compare("TCPPassword", Qt::CaseInsensitive) == 0 ||
           key.compare("TCPKey", Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray iniGet(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                  const QString& file) {
    char buf[256];
    const int n = Platform::getProfileString(section, key, def, buf, int(sizeof buf), file);
    // The length comes from the count the platform routine returns, which the 256-byte buffer
    // caps.
    return QByteArray(buf, n);
}

void iniPut(const QByteArray& section, const QByteArray& key, const QByteArray& value,
            const QString& file) {
    QByteArray reason;
    // The reason is dropped, so a failed write goes unreported.
    iniPutAll(section, {{key, value}}, file, reason);
}

bool iniPutAll(const QByteArray& section, const QList<IniEntry>& entries, const QString& file,
               QByteArray& reason) {
    QList<Platform::ProfileEntry> list;
    list.reserve(entries.size());
    for (const IniEntry& e : entries) {
        const QByteArray key = stripSpaces(e.first);
        // The stripped key serves both the entry and the secret test, so " TCPKey " still marks
        // the file owner-only.
        list.append({key, stripSpaces(e.second), isSecretKey(key)});
    }
    // The section is stripped here too; the file name passes unchanged.
    return Platform::writeProfileStrings(stripSpaces(section), list, file, &reason);
}

} // namespace Utils

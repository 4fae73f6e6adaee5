// Profile (INI) files for the window's code: Qt adapters over the Qt-free profile core
// (profile_core.h), which holds the format and the file handling. Never decides where a file
// lives.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace Platform {

// Copies the key's value (or def when the file, the section or the key is missing) into buf,
// cut to size - 1 characters and ended with a zero byte. Returns the number of characters
// copied, not counting the zero. size must be at least 1.
int getProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                     char* buf, int size, const QString& file);

struct ProfileEntry {
    QByteArray key;
    QByteArray value;
    bool secret = false; // a password or key: the file is kept owner-only
};

// Sets the entries of that section in one rewrite of the file (see ProfileCore::writeStrings).
// Returns false when the file could not be written, with why in reason (when given); the old
// file is then intact.
bool writeProfileStrings(const QByteArray& section, const QList<ProfileEntry>& entries,
                         const QString& file, QByteArray* reason = nullptr);

// writeProfileStrings with one entry that is not a secret.
bool writeProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                        const QString& file);

} // namespace Platform

// Profile (INI) files: one key of one section at a time, at whatever path the caller names.
// Never decides where a file lives.
//
// Section and key names match without regard to letter case. Values are 8-bit text. A write
// changes only the one entry it names and keeps every other line of the file as it was; it
// goes to a new file beside the old one that is then renamed over it, so a failed write never
// leaves a truncated file. A file created here is readable and writable by its owner only.
// Files of any size and content are handled without holding them in memory whole.
#pragma once

#include <QByteArray>
#include <QString>

namespace Platform {

// Copies the key's value (or def when the file, the section or the key is missing) into buf,
// cut to size - 1 characters and ended with a zero byte. Returns the number of characters
// copied, not counting the zero. size must be at least 1.
int getProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                     char* buf, int size, const QString& file);

// Sets the key's value in that section of the file, creating the file, the section or the key
// when missing. Returns false when the file could not be written; the old file is then intact.
bool writeProfileString(const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, const QString& file);

} // namespace Platform

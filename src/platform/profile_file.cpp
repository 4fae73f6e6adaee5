// The Qt side of profile files: byte arrays and Qt paths turned into the core's terms.
#include "platform/profile_file.h"

#include "platform/profile_core.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace Platform {

namespace {

// QFile::encodeName turns the Qt path into the local 8-bit file-name bytes that the core's POSIX
// calls take.
std::string pathOf(const QString& file) {
    return QFile::encodeName(file).toStdString();
}

// The view does not own the bytes, so it is valid only while the array lives; each one is used
// within a single core call.
std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), std::size_t(bytes.size()));
}

} // namespace

int getProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                     char* buf, int size, const QString& file) {
    // With size 0 there is no room even for the ending zero, and size - 1 below would wrap, so buf
    // is left untouched.
    if (size < 1)
        return 0;
    // The core cuts the value to size - 1 bytes, leaving room for the zero; for example, size 256
    // copies at most 255 characters.
    const std::string value = ProfileCore::readString(pathOf(file), view(section), view(key),
                                                      view(def), std::size_t(size - 1));
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    return int(value.size());
}

bool writeProfileStrings(const QByteArray& section, const QList<ProfileEntry>& entries,
                         const QString& file, QByteArray* reason) {
    std::vector<ProfileCore::Entry> list;
    list.reserve(std::size_t(entries.size()));
    for (const ProfileEntry& e : entries)
        list.push_back({e.key.toStdString(), e.value.toStdString(), e.secret});
    const ProfileCore::WriteResult result =
        ProfileCore::writeStrings(pathOf(file), view(section), list);
    // The reason is empty on success, so a reason the caller held from an earlier call is cleared.
    if (reason)
        *reason = QByteArray::fromStdString(result.reason);
    return result.ok;
}

bool writeProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& value,
                        const QString& file) {
    // No reason is asked for, so the caller learns only whether the write succeeded.
    return writeProfileStrings(section, {ProfileEntry{key, value, false}}, file);
}

} // namespace Platform

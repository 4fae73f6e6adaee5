// The person's folders and write checks over POSIX calls.
#include "platform/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

// Gives an absolute XDG_CONFIG_HOME, else HOME plus "/.config", else an empty string when HOME is
// empty or unset. Results are cleaned: a HOME of "/home/u/" gives "/home/u/.config".
QString userConfigFolder() {
    const QString xdg = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    // A relative value is to be ignored, as the XDG base directory rules ask.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = QFile::decodeName(qgetenv("HOME"));
    if (home.isEmpty())
        return {};
    return QDir::cleanPath(home + QStringLiteral("/.config"));
}

bool canWriteFolder(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // Writing into a folder means adding entries, which needs search (X) as well as write
    // permission.
    if (path.isEmpty() || ::stat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    return ::access(path.constData(), W_OK | X_OK) == 0;
}

bool canWriteFile(const QString& file) {
    const QByteArray path = QFile::encodeName(file);
    return !path.isEmpty() && ::access(path.constData(), W_OK) == 0;
}

// True when the file is writable now or could be created. On false, reason holds the path that
// failed and the system's message for it.
bool canMakeFile(const QString& file, QByteArray& reason) {
    const auto refused = [&reason](const QByteArray& path, int err) {
        reason = path + ": " + std::strerror(err);
        return false;
    };
    const QByteArray path = QFile::encodeName(file);
    if (path.isEmpty())
        return refused(path, ENOENT);
    if (::access(path.constData(), W_OK) == 0)
        return true;
    // ENOTDIR counts as missing too: a file standing in the path is found by the upward walk and
    // refused there.
    const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
    if (!missing())
        return refused(path, errno);
    // The file is missing: the nearest thing above it that exists decides.
    QString folder = QDir::cleanPath(QFileInfo(file).absolutePath());
    while (true) {
        const QByteArray at = QFile::encodeName(folder);
        struct stat st {};
        if (::stat(at.constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return refused(at, ENOTDIR);
            if (::access(at.constData(), W_OK | X_OK) != 0)
                return refused(at, errno);
            return true;
        }
        if (!missing())
            return refused(at, errno);
        // The walk is on an absolute path, and the path of "/" is "/" itself, so this test ends it
        // at the root.
        const QString up = QFileInfo(folder).path();
        if (up == folder)
            return refused(at, ENOENT);
        folder = up;
    }
}

// For "/a/b/c" the prefixes "/a", "/a/b" and "/a/b/c" are checked in turn. New folders get mode
// 0700, minus the umask. Folders that already exist are kept as they are.
bool makeOwnerFolders(const QString& folder, QByteArray& reason) {
    const QString clean = QDir::cleanPath(folder);
    // Walk down from the top, making each missing folder in turn.
    int from = clean.startsWith(u'/') ? 1 : 0;
    while (true) {
        const int slash = clean.indexOf(u'/', from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        const QByteArray path = QFile::encodeName(part);
        struct stat st {};
        if (::stat(path.constData(), &st) != 0) {
            // EEXIST is tolerated: another process may make the folder between stat and mkdir.
            if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
                reason = "cannot make the folder \"" + path + "\" (" + std::strerror(errno) + ")";
                return false;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            reason = "cannot make the folder \"" + path + "\" (" + std::strerror(ENOTDIR) + ")";
            return false;
        }
        if (slash < 0)
            return true;
        from = slash + 1;
    }
}

} // namespace Platform

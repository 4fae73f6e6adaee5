/*
 * Builds the host's directory of services and users from the users file. loadUsersFile checks the
 * file's type, mode and size, then hands its bytes to parseUsers, which fills a fresh directory
 * and copies it to out only when every line and service passes. initUsersFile writes a first file
 * with a generated password, and equalSecret compares keys through the protocol library. The find
 * methods scan their lists and return the first entry with the name, or null.
 */
#include "host_config.h"

#include "protocol/host_login.h"

#include <QFile>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RefHost {

const HostUser* HostService::findUser(const QByteArray& userName) const {
    for (const HostUser& u : users)
        if (u.name == userName)
            return &u;
    return nullptr;
}

const HostService* HostDirectory::findService(const QByteArray& name) const {
    for (const HostService& s : services)
        if (s.name == name)
            return &s;
    return nullptr;
}

namespace {

// Names and secrets are runs of printable, non-space characters.
bool isWordChar(char c) {
    // Bytes from 128 up count as word characters, so names outside ASCII pass; other control bytes
    // and DEL do not.
    const auto u = static_cast<unsigned char>(c);
    return u > 32 && u != 127;
}

// Splits only on spaces and tabs, so any other control byte stays inside its word and sets clean
// to false instead of ending the word.
QList<QByteArray> wordsOf(const QByteArray& line, bool& clean) {
    QList<QByteArray> words;
    clean = true;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        const qsizetype b = i;
        while (i < n && line[i] != ' ' && line[i] != '\t') {
            if (!isWordChar(line[i]))
                clean = false;
            ++i;
        }
        if (i > b)
            words.append(line.mid(b, i - b));
    }
    return words;
}

} // namespace

bool parseUsers(const QByteArray& text, const QList<QByteArray>& extraServices, HostDirectory& out,
                QString& error) {
    HostDirectory dir;
    // Indexes kept beside the lists, so that a file of many users or services loads in linear
    // time: a service's position by name, and the user names each service already has.
    QHash<QByteArray, qsizetype> serviceAt;
    QList<QSet<QByteArray>> userNames;
    // Returns a service's index by name, adding it only once, so a repeated name maps to the same
    // entry; userNames stays parallel to dir.services by index.
    const auto addService = [&](const QByteArray& name) {
        const auto it = serviceAt.constFind(name);
        if (it != serviceAt.constEnd())
            return it.value();
        dir.services.append(HostService{name, {}, {}});
        userNames.append(QSet<QByteArray>());
        serviceAt.insert(name, dir.services.size() - 1);
        return dir.services.size() - 1;
    };
    for (const QByteArray& name : extraServices) {
        bool clean = true;
        const QList<QByteArray> words = wordsOf(name, clean);
        // A name holding a space or tab splits into more words and an empty one into none; both
        // are refused.
        if (words.size() != 1 || !clean) {
            error = QStringLiteral("service name \"%1\" on the command line is not a single word")
                        .arg(QString::fromLatin1(name));
            return false;
        }
        addService(name);
    }

    // At first every service from the command line, so user lines above any service line join each
    // of them; a service line replaces the set with that one service.
    QList<qsizetype> current; // the services the next user lines belong to
    for (qsizetype i = 0; i < dir.services.size(); ++i)
        current.append(i);

    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype ln = 0; ln < lines.size(); ++ln) {
        QByteArray line = lines[ln];
        // Lines ending in CR LF are read as if they ended in LF.
        if (line.endsWith('\r'))
            line.chop(1);
        const auto where = [ln] { return QStringLiteral("users file line %1: ").arg(ln + 1); };
        bool clean = true;
        const QList<QByteArray> words = wordsOf(line, clean);
        // Blank and comment lines are skipped before the control-character check, so a comment may
        // hold any bytes; only a first word starting with '#' makes a comment.
        if (words.isEmpty() || words[0].startsWith('#'))
            continue;
        if (!clean) {
            error = where() + QStringLiteral("control characters are not allowed");
            return false;
        }
        if (words[0] == "service") {
            if (words.size() != 2) {
                error = where() + QStringLiteral("expected \"service NAME\"");
                return false;
            }
            current = {addService(words[1])};
            continue;
        }
        if (words.size() < 2 || words.size() > 3) {
            // The words may be secrets: say what is wrong, quote nothing.
            error =
                where() + QStringLiteral("expected \"USER PASSWORD [KEY]\" or \"service NAME\"");
            return false;
        }
        // Empty only when no service was named on the command line and no service line has come
        // yet.
        if (current.isEmpty()) {
            error = where() + QStringLiteral("user before any service (add a \"service NAME\" line "
                                             "above it or name a service with --service)");
            return false;
        }
        const HostUser user{words[0], words[1], words.size() == 3 ? words[2] : QByteArray()};
        for (qsizetype index : current) {
            HostService* s = &dir.services[index];
            // Checked per service: a user may appear in two services, but not twice in one.
            if (userNames[index].contains(user.name)) {
                error = where() +
                        QStringLiteral("user %1 appears twice in service %2")
                            .arg(QString::fromLatin1(user.name), QString::fromLatin1(s->name));
                return false;
            }
            // The first user sets the service's key and each later one must match it. Example: a
            // first user with a key and a second without stop the parse here.
            if (s->users.isEmpty()) {
                s->key = user.key;
            } else if (!equalSecret(s->key, user.key)) {
                error =
                    where() + QStringLiteral("the users of service %1 must all have the same key, "
                                             "or all have none")
                                  .arg(QString::fromLatin1(s->name));
                return false;
            }
            s->users.append(user);
            userNames[index].insert(user.name);
        }
    }
    if (dir.services.isEmpty()) {
        error = QStringLiteral("no service: add a \"service NAME\" line to the users file or "
                               "name one with --service");
        return false;
    }
    for (const HostService& s : dir.services) {
        if (s.users.isEmpty()) {
            error = QStringLiteral("service %1 has no users").arg(QString::fromLatin1(s.name));
            return false;
        }
    }
    // out is written only here, so on any failure it keeps its earlier contents.
    out = dir;
    return true;
}

bool loadUsersFile(const QString& path, const QList<QByteArray>& extraServices, HostDirectory& out,
                   QString& error) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat follows links, so a link is judged by the file it points to.
    if (::stat(native.constData(), &st) != 0) {
        error = QStringLiteral("cannot read the users file %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = QStringLiteral("the users file %1 is not a regular file").arg(path);
        return false;
    }
    const auto modeText = [&] {
        // Example: mode 0644 prints as 644 in octal and is padded to 0644.
        return QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0'));
    };
    // A file of someone else's (the example a package installed, say) is not for chmod: the
    // way out is a copy of one's own, or a new file.
    const QString fix =
        st.st_uid == ::geteuid()
            ? QStringLiteral("chmod 600 %1").arg(path)
            : QStringLiteral("it belongs to another user, so copy it to a file of your own "
                             "(install -m 600 %1 NEWFILE) or make a new one with "
                             "quillon-host --init-users NEWFILE")
                  .arg(path);
    // Write access is checked first, so a file others may write reports that even if they may also
    // read it.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        // Whoever may write the file may add a user of their own.
        error =
            QStringLiteral("the users file %1 holds passwords and can be changed by %2 (mode %3); "
                           "make it readable and writable by its owner only: %4")
                .arg(path,
                     (st.st_mode & S_IWOTH) ? QStringLiteral("other users")
                                            : QStringLiteral("its group"),
                     modeText(), fix);
        return false;
    }
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        error = QStringLiteral("the users file %1 holds passwords and is readable by %2 (mode %3); "
                               "make it readable by its owner only: %4")
                    .arg(path,
                         (st.st_mode & S_IROTH) ? QStringLiteral("other users")
                                                : QStringLiteral("its group"),
                         modeText(), fix);
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read the users file %1: %2").arg(path, f.errorString());
        return false;
    }
    // The size check and the bounded read together keep at most 16 MiB in memory, even if the file
    // grows between them.
    constexpr qint64 kMaxFile = 16 * 1024 * 1024;
    if (f.size() > kMaxFile) {
        error = QStringLiteral("the users file %1 is larger than 16 MiB").arg(path);
        return false;
    }
    return parseUsers(f.read(kMaxFile), extraServices, out, error);
}

bool initUsersFile(const QString& path, const QByteArray& service, const QByteArray& user,
                   QByteArray& password, QString& error) {
    static const char kAlphabet[] =
        "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"; // no 0/O, 1/l/I
    // The string's terminating NUL is not a letter, hence the minus one; bounded picks each index
    // evenly from 0 to 56.
    constexpr int kAlphabetSize = int(sizeof kAlphabet) - 1;
    password.clear();
    for (int i = 0; i < 20; ++i) // about 117 bits
        password += kAlphabet[QRandomGenerator::system()->bounded(kAlphabetSize)];
    QByteArray text =
        "# Users of quillon-host, made by quillon-host --init-users.\n"
        "# Lines: \"USER PASSWORD [KEY]\"; a \"service NAME\" line starts the users of that "
        "service.\n# Keep this file readable by its owner only.\n\nservice " +
        service + "\n" + user + " " + password + "\n";
    const QByteArray native = QFile::encodeName(path);
    // A new file only, owner-only from the start; never one that is there (or a link).
    const int fd =
        ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // On EEXIST the file there is not touched; on any failure the generated password is wiped, so
    // a failed call hands back an empty one.
    if (fd < 0) {
        error = errno == EEXIST ? QStringLiteral("%1 exists already; it is left as it is").arg(path)
                                : QStringLiteral("cannot make %1: %2")
                                      .arg(path, QString::fromLocal8Bit(strerror(errno)));
        password.fill('\0');
        password.clear();
        return false;
    }
    qsizetype done = 0;
    // Retries a write cut short by a signal and carries on after a partial one; an error or a
    // zero-byte write ends the loop with done short of the size.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    // errno is kept before close, which may change it, so the message names the write or fsync
    // failure.
    const int saved = errno;
    ::close(fd);
    // Wipes the copy of the password held in the file text.
    text.fill('\0');
    if (!ok) {
        ::unlink(native.constData());
        error = QStringLiteral("cannot write %1: %2")
                    .arg(path, QString::fromLocal8Bit(strerror(saved)));
        password.fill('\0');
        password.clear();
        return false;
    }
    return true;
}

bool equalSecret(const QByteArray& a, const QByteArray& b) {
    // Passes each text as a pointer and a length to the protocol library's comparison.
    return Protocol::equalSecret({a.constData(), std::size_t(a.size())},
                                 {b.constData(), std::size_t(b.size())});
}

} // namespace RefHost

// The settings file's reader and writer on any file content. One of the six entries is saved,
// then:
// - it reads back as written (cut to 255 characters, as the reader does);
// - the five other entries read back as they did before;
// - every line of the old file other than the one written survives byte for byte: the new file
//   is the old one with one entry line replaced (keeping that line's own end), or with the entry
//   (and perhaps its section header, and a line end after an unended last line) added.
//
// Input: one byte choosing the entry, the value up to the first zero byte, then the file.
#include "fuzz_check.h"
#include "platform/profile_file.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QTemporaryDir>

#include <cstdint>

namespace {

const QByteArray kSection = "Transport";
const QByteArray kKeys[] = {"Service",   "TCPAddress",  "TCPPort",
                            "TCPUserID", "TCPPassword", "TCPKey"};
constexpr int kBuf = 256; // the reader's buffer: values come back cut to 255 characters

QByteArray readEntry(const QByteArray& key, const QString& file) {
    char buf[kBuf];
    const int n = Platform::getProfileString(kSection, key, "\x01missing", buf, kBuf, file);
    return QByteArray(buf, n);
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    FUZZ_CHECK(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// Lines with their ends ("\n", "\r\n", or none for an unended last line).
QList<QByteArray> splitLines(const QByteArray& text) {
    QList<QByteArray> out;
    qsizetype from = 0;
    while (from < text.size()) {
        qsizetype nl = text.indexOf('\n', from);
        qsizetype end = nl < 0 ? text.size() : nl + 1;
        out.append(text.mid(from, end - from));
        from = end;
    }
    return out;
}

// A line's end: its line feed and the carriage returns before it (or the carriage returns that
// end an unended last line).
QByteArray endOf(const QByteArray& line) {
    qsizetype e = line.size();
    if (e > 0 && line[e - 1] == '\n')
        --e;
    while (e > 0 && line[e - 1] == '\r')
        --e;
    return line.mid(e);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A line that names the key before its '=' (letter case aside, blanks around the name).
bool namesKey(const QByteArray& line, const QByteArray& key) {
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (line.size() - i < key.size() ||
        qstrnicmp(line.constData() + i, key.constData(), key.size()) != 0)
        return false;
    i += key.size();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i < line.size() && line[i] == '=';
}

// Whether newLines is oldLines with only the entry written (see the top of this file).
bool onlyEntryChanged(const QList<QByteArray>& oldLines, const QList<QByteArray>& newLines,
                      const QByteArray& entry, const QByteArray& key) {
    qsizetype p = 0;
    while (p < oldLines.size() && p < newLines.size() && oldLines[p] == newLines[p])
        ++p;
    qsizetype s = 0;
    while (s < oldLines.size() - p && s < newLines.size() - p &&
           oldLines[oldLines.size() - 1 - s] == newLines[newLines.size() - 1 - s])
        ++s;
    const QList<QByteArray> was = oldLines.mid(p, oldLines.size() - p - s);
    const QList<QByteArray> now = newLines.mid(p, newLines.size() - p - s);
    const auto isEntry = [&](const QByteArray& line) {
        return line == entry + "\n" || line == entry + "\r\n";
    };
    const auto isHeader = [&](const QByteArray& line) {
        return line == '[' + kSection + "]\n" || line == '[' + kSection + "]\r\n";
    };
    if (was.isEmpty() && now.isEmpty())
        return true; // the same value written over itself
    if (was.size() == 1 && now.size() == 1 && namesKey(was[0], key))
        return now[0] == entry + endOf(was[0]);
    if (was.isEmpty() && now.size() == 1)
        return isEntry(now[0]);
    if (was.isEmpty() && now.size() == 2)
        return isHeader(now[0]) && isEntry(now[1]);
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const QString file = QDir(dir.path()).filePath("qtest.ini");
    if (size < 1)
        return 0;
    const QByteArray key = kKeys[data[0] % 6];
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const qsizetype zero = rest.indexOf('\0');
    if (zero < 0)
        return 0;
    // A value as the window saves it: one line, no zero byte, no spaces around it.
    QByteArray value = rest.left(zero);
    value.replace('\r', "").replace('\n', "");
    while (value.startsWith(' '))
        value.remove(0, 1);
    while (value.endsWith(' '))
        value.chop(1);
    const QByteArray oldText = rest.mid(zero + 1);

    {
        QFile f(file);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(f.write(oldText) == oldText.size());
    }
    QList<QByteArray> before;
    for (const QByteArray& k : kKeys)
        before.append(readEntry(k, file));

    FUZZ_CHECK(Platform::writeProfileString(kSection, key, value, file));

    FUZZ_CHECK(readEntry(key, file) == value.left(kBuf - 1));
    for (int i = 0; i < 6; ++i) {
        if (kKeys[i] != key)
            FUZZ_CHECK(readEntry(kKeys[i], file) == before[i]);
    }
    const QByteArray newText = readAll(file);
    const QByteArray entry = key + '=' + value;
    const QList<QByteArray> newLines = splitLines(newText);
    bool kept = onlyEntryChanged(splitLines(oldText), newLines, entry, key);
    if (!kept && !oldText.isEmpty() && !oldText.endsWith('\n')) {
        // An entry added after an unended last line ends that line first.
        kept = onlyEntryChanged(splitLines(oldText + "\n"), newLines, entry, key) ||
               onlyEntryChanged(splitLines(oldText + "\r\n"), newLines, entry, key);
    }
    FUZZ_CHECK(kept);
    return 0;
}

// Profile files are read and rewritten as a stream of lines, a bounded piece at a time, so a
// file of any size or content costs little memory. Only the head of a line (its first piece)
// is ever parsed; the rest of a long line is skipped when reading and copied when rewriting.
#include "platform/profile_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Platform {

namespace {

constexpr qint64 kPiece = 64 * 1024;    // bytes read at a time, and the parsed head of a line
constexpr qsizetype kHeldBlanks = 4096; // blank-line bytes held back at the end of a section

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

QByteArray trimmedOf(QByteArrayView text, bool tabs) {
    qsizetype b = 0, e = text.size();
    auto skip = [tabs](char c) { return c == ' ' || (tabs && c == '\t'); };
    while (b < e && skip(text[b]))
        ++b;
    while (e > b && skip(text[e - 1]))
        --e;
    return text.sliced(b, e - b).toByteArray();
}

bool sameName(const QByteArray& a, const QByteArray& b) {
    return a.size() == b.size() && qstrnicmp(a.constData(), b.constData(), a.size()) == 0;
}

// One line's first piece, as read, and what it says.
struct Line {
    QByteArray raw;         // first piece, line end included when it fits
    bool complete = false;  // raw holds the whole line
    enum Kind { Other, Blank, Section, Entry } kind = Other;
    QByteArray name;        // section or key name
    QByteArray value;       // entry value (from the head only)
};

QByteArray headOf(const QByteArray& raw) {
    qsizetype e = raw.size();
    while (e > 0 && (raw[e - 1] == '\n' || raw[e - 1] == '\r'))
        --e;
    return raw.left(e);
}

bool readLine(QIODevice& in, Line& line) {
    line = Line{};
    line.raw = in.readLine(kPiece);
    if (line.raw.isEmpty())
        return false;
    line.complete = line.raw.endsWith('\n') || in.atEnd();
    const QByteArray head = headOf(line.raw);
    qsizetype i = 0;
    while (i < head.size() && isBlankChar(head[i]))
        ++i;
    if (i == head.size()) {
        line.kind = Line::Blank;
    } else if (head[i] == '[') {
        const qsizetype close = head.indexOf(']', i + 1);
        if (close > i) {
            line.kind = Line::Section;
            line.name = trimmedOf(QByteArrayView(head).sliced(i + 1, close - i - 1), true);
        }
    } else if (head[i] != ';' && head[i] != '#') {
        const qsizetype eq = head.indexOf('=', i);
        if (eq > i) {
            line.kind = Line::Entry;
            line.name = trimmedOf(QByteArrayView(head).sliced(i, eq - i), true);
            QByteArray value = trimmedOf(QByteArrayView(head).sliced(eq + 1), false);
            const qsizetype nul = value.indexOf('\0');
            if (nul >= 0)
                value.truncate(nul);
            line.value = value;
        }
    }
    return true;
}

// Reads (and hands to `out`, when given) the pieces of a long line after its first.
void restOfLine(QIODevice& in, const Line& line, QIODevice* out, bool& ok) {
    if (line.complete)
        return;
    for (;;) {
        const QByteArray piece = in.readLine(kPiece);
        if (piece.isEmpty())
            return;
        if (out && out->write(piece) != piece.size())
            ok = false;
        if (piece.endsWith('\n'))
            return;
    }
}

int copyOut(const QByteArray& text, char* buf, int size) {
    const int n = int(qMin<qsizetype>(text.size(), size - 1));
    std::memcpy(buf, text.constData(), size_t(n));
    buf[n] = '\0';
    return n;
}

} // namespace

int getProfileString(const QByteArray& section, const QByteArray& key, const QByteArray& def,
                     char* buf, int size, const QString& file) {
    if (size < 1)
        return 0;
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return copyOut(def, buf, size);
    bool inSection = false;
    bool ok = true;
    Line line;
    while (readLine(in, line)) {
        if (line.kind == Line::Section) {
            if (inSection)
                break; // only the first section of that name counts
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == Line::Entry && sameName(line.name, key)) {
            return copyOut(line.value, buf, size);
        }
        restOfLine(in, line, nullptr, ok);
    }
    return copyOut(def, buf, size);
}

bool writeProfileString(const QByteArray& section, const QByteArray& key,
                        const QByteArray& value, const QString& file) {
    // Write through a link to the file it names, so the link survives the rename.
    QString target = file;
    const QFileInfo info(file);
    if (info.isSymLink() && !info.canonicalFilePath().isEmpty())
        target = info.canonicalFilePath();

    QFile in(target);
    const bool existed = in.exists();
    if (existed && !in.open(QIODevice::ReadOnly))
        return false; // a file that cannot be read is never replaced

    QTemporaryFile out(QFileInfo(target).absolutePath() + "/.qtest-XXXXXX.tmp");
    if (!out.open()) // created readable and writable by its owner only
        return false;

    QByteArray eol = "\n";
    bool eolKnown = false;
    bool lastEndedLine = true;
    bool inSection = false, sectionSeen = false, done = false, ok = true;
    QByteArray held; // blank lines at the end of the target section, written after a new entry
    auto put = [&](const QByteArray& bytes) {
        if (!bytes.isEmpty() && out.write(bytes) != bytes.size())
            ok = false;
    };
    auto entry = [&] { return key + '=' + value + eol; };

    Line line;
    while (existed && readLine(in, line)) {
        if (!eolKnown && line.raw.endsWith('\n')) {
            eol = line.raw.endsWith("\r\n") ? "\r\n" : "\n";
            eolKnown = true;
        }
        if (inSection && !done && line.kind == Line::Blank && line.complete &&
            held.size() + line.raw.size() <= kHeldBlanks) {
            held += line.raw;
            continue;
        }
        if (line.kind == Line::Section) {
            if (inSection && !done) {
                put(entry()); // the key was missing: it goes at the end of its section
                done = true;
            }
            put(held);
            held.clear();
            inSection = !sectionSeen && sameName(line.name, section);
            sectionSeen = sectionSeen || inSection;
            put(line.raw);
        } else if (inSection && !done && line.kind == Line::Entry && sameName(line.name, key)) {
            put(held);
            held.clear();
            const QByteArray head = headOf(line.raw);
            put(key + '=' + value + line.raw.mid(head.size())); // keeps this line's own end
            done = true;
            restOfLine(in, line, nullptr, ok);
            continue;
        } else {
            put(held);
            held.clear();
            put(line.raw);
        }
        restOfLine(in, line, &out, ok);
    }
    if (existed) {
        // Whether the file's last line was ended decides if an appended line needs a break.
        const qint64 n = in.size();
        if (n > 0 && in.seek(n - 1)) {
            char c = 0;
            lastEndedLine = in.getChar(&c) && c == '\n';
        }
        if (in.error() != QFileDevice::NoError)
            return false;
    }
    if (!done) {
        if (!lastEndedLine)
            put(eol);
        if (inSection) {
            put(entry());
            put(held);
        } else {
            put('[' + section + ']' + eol + entry());
        }
    }
    if (!ok || !out.flush() || ::fsync(out.handle()) != 0)
        return false;
    if (existed)
        out.setPermissions(in.permissions()); // a file that was there keeps its mode
    if (::rename(QFile::encodeName(out.fileName()).constData(),
                 QFile::encodeName(target).constData()) != 0)
        return false;
    out.setAutoRemove(false);
    return true;
}

} // namespace Platform

// The profile rewrite on random files: every key written reads back, and every other line of
// the file survives byte for byte and in order, whatever its length or content.
#include "platform/profile_core.h"

#include <QtTest>

#include <random>
#include <string>
#include <vector>

namespace {

using ProfileCore::Entry;

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t nl = text.find('\n', at);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
    }
    return lines;
}

std::string randomLine(std::mt19937& rng) {
    static const char* const shapes[] = {"[Transport]",
                                         "[ transport ]",
                                         "[Other]",
                                         "Service=old",
                                         " tcpkey = old ",
                                         "TCPPort=1",
                                         "; Service=comment",
                                         "# [Transport]",
                                         "",
                                         "  \t",
                                         "Keep=me",
                                         "=novalue"};
    std::string line;
    switch (rng() % 4) {
    case 0: { // garbage without line breaks, sometimes very long
        const std::size_t n = rng() % 8 == 0 ? 70000 + rng() % 1000 : rng() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            char c = char(rng() % 256);
            line += c == '\n' ? 'n' : c;
        }
        break;
    }
    case 1: // an entry, sometimes with a very long value
        line = std::string(rng() % 2 ? "Service" : "tcpKey") + "=" +
               std::string(rng() % 4 == 0 ? 70000 : 3, 'x');
        break;
    default:
        line = shapes[rng() % std::size(shapes)];
    }
    return line;
}

// A line whose name before '=' is one of the keys written (in any case, spaces and tabs
// around it): the rewrite may replace it.
bool mayBeSet(const std::string& line, const std::vector<Entry>& entries) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
        return false;
    std::string name = line.substr(0, eq);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t'))
        name.erase(0, 1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    for (const Entry& e : entries)
        if (QByteArray::fromStdString(name).compare(QByteArray::fromStdString(e.key),
                                                    Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

class TstProfileRandom : public QObject {
    Q_OBJECT
private slots:
    void rewriteKeepsEveryOtherLine();
};

void TstProfileRandom::rewriteKeepsEveryOtherLine() {
    std::mt19937 rng(20261213);
    const char* const keys[] = {"Service", "TCPKey", "TCPPort", "New"};
    for (int round = 0; round < 400; ++round) {
        const bool crlf = rng() % 2;
        std::string content;
        const int nLines = int(rng() % 12);
        for (int i = 0; i < nLines; ++i)
            content += randomLine(rng) + (crlf ? "\r\n" : "\n");
        if (rng() % 3 == 0)
            content += randomLine(rng); // a last line without a line end
        std::vector<Entry> entries;
        for (const char* key : keys)
            if (rng() % 2)
                entries.push_back({key, rng() % 4 ? "v" + std::to_string(round) : "a\nB=c", false});

        const std::string out = ProfileCore::rewrite(content, "Transport", entries);
        const std::string where = "round " + std::to_string(round);

        for (const Entry& e : entries) {
            bool found = false;
            const std::string value = ProfileCore::lookup(out, "Transport", e.key, found);
            QVERIFY2(found, where.c_str());
            QCOMPARE(value, std::string(ProfileCore::singleLine(e.value)));
        }
        // Every old line that is not an entry of a key that was set comes back, byte for byte
        // and in order; a last line without a line end may have gained one.
        const std::vector<std::string> before = splitLines(content), after = splitLines(out);
        std::size_t j = 0;
        for (const std::string& line : before) {
            if (mayBeSet(line, entries))
                continue;
            bool found = false;
            for (; j < after.size() && !found; ++j)
                found = after[j] == line ||
                        (line.back() != '\n' && after[j].rfind(line, 0) == 0 &&
                         after[j].size() - line.size() <= 2 && after[j].back() == '\n');
            QVERIFY2(found, (where + ": lost " + line.substr(0, 40)).c_str());
        }
        QVERIFY2(after.size() <= before.size() + entries.size() + 1, where.c_str());
    }
}

QTEST_GUILESS_MAIN(TstProfileRandom)
#include "tst_profile_random.moc"

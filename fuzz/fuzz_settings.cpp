// The settings file's reader and writer on any file content. One of the six entries is saved,
// then:
// - it reads back as written (cut to 255 characters, as the reader does);
// - the five other entries read back as they did before;
// - every line of the old file other than the one written survives byte for byte: the new file
//   is the old one with one entry line replaced (keeping that line's own end), or with the entry
//   (and perhaps its section header, and a line end after an unended last line) added.
//
// Input: one byte choosing the entry (its high bit: saved as a secret), the value up to the
// first zero byte, then the file.
#include "fuzz_check.h"
#include "platform/profile_core.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

const std::string kSection = "Transport";
const std::string kKeys[] = {"Service",   "TCPAddress",  "TCPPort",
                             "TCPUserID", "TCPPassword", "TCPKey"};
constexpr std::string_view kMissing = "\x01missing";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    FUZZ_CHECK(out.good());
}

// Lines with their ends ("\n", "\r\n", or none for an unended last line).
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t from = 0;
    while (from < text.size()) {
        const std::size_t nl = text.find('\n', from);
        const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(from, end - from));
        from = end;
    }
    return out;
}

// A line's end: its line feed and the carriage returns before it (or the carriage returns that
// end an unended last line).
std::string endOf(const std::string& line) {
    std::size_t e = line.size();
    if (e > 0 && line[e - 1] == '\n')
        --e;
    while (e > 0 && line[e - 1] == '\r')
        --e;
    return line.substr(e);
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// A line that names the key before its '=' (letter case aside, blanks around the name).
bool namesKey(const std::string& line, const std::string& key) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    if (line.size() - i < key.size() ||
        !sameNoCase(std::string_view(line).substr(i, key.size()), key))
        return false;
    i += key.size();
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i < line.size() && line[i] == '=';
}

using Lines = std::vector<std::string>;

// Whether newLines is oldLines with only the entry written (see the top of this file).
bool onlyEntryChanged(const Lines& oldLines, const Lines& newLines, const std::string& entry,
                      const std::string& key) {
    std::size_t p = 0;
    while (p < oldLines.size() && p < newLines.size() && oldLines[p] == newLines[p])
        ++p;
    std::size_t s = 0;
    while (s < oldLines.size() - p && s < newLines.size() - p &&
           oldLines[oldLines.size() - 1 - s] == newLines[newLines.size() - 1 - s])
        ++s;
    const Lines was(oldLines.begin() + std::ptrdiff_t(p), oldLines.end() - std::ptrdiff_t(s));
    const Lines now(newLines.begin() + std::ptrdiff_t(p), newLines.end() - std::ptrdiff_t(s));
    const auto isEntry = [&](const std::string& line) {
        return line == entry + "\n" || line == entry + "\r\n";
    };
    const auto isHeader = [&](const std::string& line) {
        return line == '[' + kSection + "]\n" || line == '[' + kSection + "]\r\n";
    };
    if (was.empty() && now.empty())
        return true; // the same value written over itself
    if (was.size() == 1 && now.size() == 1 && namesKey(was[0], key))
        return now[0] == entry + endOf(was[0]);
    if (was.empty() && now.size() == 1)
        return isEntry(now[0]);
    if (was.empty() && now.size() == 2)
        return isHeader(now[0]) && isEntry(now[1]);
    return false;
}

std::string gDir;

// A private folder for the file, removed when the run ends.
std::string makeDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-settings-XXXXXX";
    FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
    gDir = templ;
    std::atexit([] {
        ::unlink((gDir + "/qtest.ini").c_str());
        ::rmdir(gDir.c_str());
    });
    return templ;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = makeDir();
    static const std::string file = dir + "/qtest.ini";
    if (size < 1)
        return 0;
    const std::string& key = kKeys[data[0] % 6];
    const bool secret = data[0] & 0x80;
    const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t zero = rest.find('\0');
    if (zero == std::string::npos)
        return 0;
    // A value as the window saves it: one line, no zero byte, no spaces around it.
    std::string value;
    for (char c : rest.substr(0, zero))
        if (c != '\r' && c != '\n')
            value += c;
    while (!value.empty() && value.front() == ' ')
        value.erase(0, 1);
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    const std::string oldText = rest.substr(zero + 1);

    writeAll(file, oldText);
    std::vector<std::string> before;
    for (const std::string& k : kKeys)
        before.push_back(ProfileCore::readString(file, kSection, k, kMissing));

    FUZZ_CHECK(ProfileCore::writeString(file, kSection, key, value, secret).ok);

    FUZZ_CHECK(ProfileCore::readString(file, kSection, key, kMissing) ==
               value.substr(0, ProfileCore::kMaxValue));
    for (int i = 0; i < 6; ++i) {
        if (kKeys[i] != key)
            FUZZ_CHECK(ProfileCore::readString(file, kSection, kKeys[i], kMissing) ==
                       before[size_t(i)]);
    }
    const std::string newText = readAll(file);
    // The file holds what the text rewrite makes of the old content.
    FUZZ_CHECK(newText == ProfileCore::rewrite(oldText, kSection, {{key, value, secret}}));
    const std::string entry = key + '=' + value;
    const Lines newLines = splitLines(newText);
    bool kept = onlyEntryChanged(splitLines(oldText), newLines, entry, key);
    if (!kept && !oldText.empty() && oldText.back() != '\n') {
        // An entry added after an unended last line ends that line first.
        kept = onlyEntryChanged(splitLines(oldText + "\n"), newLines, entry, key) ||
               onlyEntryChanged(splitLines(oldText + "\r\n"), newLines, entry, key);
    }
    FUZZ_CHECK(kept);
    return 0;
}

// Profile (INI) files without Qt: plain C++ over POSIX I/O, so programs that must start fast
// (the command-line client) read and write the same settings files the window does.
//
// Format: lines ending in LF (CRLF files stay CRLF); "[Name]" starts a section; "Key=value" is
// an entry; lines starting with ';' or '#' are comments. Section and key names match without
// regard to letter case and only the first section of a name counts. Values are 8-bit text,
// trimmed of spaces at both ends, ended by a zero byte when one is present.
//
// Only regular files are read or written: a device, a FIFO or a folder in the file's place, or a
// file larger than kMaxFileBytes (no settings file is), loads as empty and is never written.
// Opening never blocks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ProfileCore {

constexpr std::size_t kMaxFileBytes = 16u * 1024u * 1024u;
constexpr std::size_t kMaxValue = 255; // a value read into a 256-byte buffer

struct Entry {
    std::string key;
    std::string value;
    bool secret = false; // a password or key: the file it goes into is kept owner-only
};

struct WriteResult {
    bool ok = false;
    std::string reason;       // why the write failed, for the person; empty on success
    bool madePrivate = false; // the file could be read by others and was made owner-only
};

// ---- Files -------------------------------------------------------------------------------

// The key's value in that section of the file, or def when the file (a regular one), the
// section or the key is missing; either is cut to maxLen bytes.
std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def, std::size_t maxLen = kMaxValue);

// Sets every entry's value in that section of the file in one rewrite, creating the file, the
// section or the keys when missing and keeping every other byte of the file. Keys and values
// are cut at their first CR or LF, so an entry is always one line. The new content goes to a
// file beside the old one that is synced and renamed over it; a symbolic link is followed and
// stays. When the folder cannot take that file but the file itself can be written, the file is
// rewritten in place instead (room is reserved first, then the whole content is written, cut
// to length and synced). A file created is owner-only; an existing file keeps its mode and
// group, except that a file others can read is made owner-only when a secret entry with a value
// goes into it (said once per process on standard error). A file that belongs to another user
// (reached directly or through a link) is never rewritten: the reason says so. On failure the
// old file is as it was.
WriteResult writeStrings(const std::string& path, std::string_view section,
                         const std::vector<Entry>& entries);

// writeStrings with one entry.
WriteResult writeString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, bool secret = false);

// ---- Text --------------------------------------------------------------------------------

// The text up to its first CR or LF.
std::string_view singleLine(std::string_view text);

// Looks the key up in a file's content; found tells whether it was there.
std::string lookup(std::string_view content, std::string_view section, std::string_view key,
                   bool& found);

// The file's content with the entries set, as writeStrings writes it.
std::string rewrite(std::string_view content, std::string_view section,
                    const std::vector<Entry>& entries);

// ---- Seams for tests ---------------------------------------------------------------------
namespace testing {
// While err is not 0, the write-beside-and-rename step fails with that errno, as it does in a
// folder the process may not write (root ignores a folder's permission bits).
void failReplaceStep(int err);
// Lets the next owner-only notice be printed again.
void resetPrivacyNotice();
} // namespace testing

} // namespace ProfileCore

/*
 * Writes a wire trace through a Sink. open or attach calls begin, which fixes the time origin and
 * writes the two header lines. After that, each record or note writes lines stamped with the time
 * since that origin and flushes them. record decides for each chunk whether its bytes show as one
 * block or two, and whether they are masked. A closed or failed sink makes record and note do
 * nothing.
 */
#include "evidence/wire_trace.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace evidence {

namespace {

constexpr char kHex[] = "0123456789abcdef";

} // namespace

void putHexRows(Sink& sink, std::string_view label, std::string_view bytes) {
    // "  " + label(9) + "  " + offset(8) + "  " + hex(49) + " |" + text(16) + "|\n"
    char row[128];
    // The pieces add up to 92 bytes at most, so a row always fits in the 128-byte buffer.
    for (std::size_t offset = 0; offset < bytes.size(); offset += 16) {
        const std::size_t count = std::min<std::size_t>(16, bytes.size() - offset);
        char* o = row;
        *o++ = ' ';
        *o++ = ' ';
        std::size_t l = 0;
        // A label longer than 9 characters is cut; a shorter one is padded, followed by the two
        // spaces before the offset.
        for (; l < label.size() && l < 9; ++l)
            *o++ = label[l];
        for (; l < 9 + 2; ++l)
            *o++ = ' ';
        // The offset becomes 8 hex digits, most significant first; offset 32 gives 00000020.
        for (int shift = 28; shift >= 0; shift -= 4)
            *o++ = kHex[(offset >> shift) & 0xf];
        *o++ = ' ';
        *o++ = ' ';
        for (std::size_t i = 0; i < 16; ++i) {
            if (i < count) {
                const auto b = static_cast<unsigned char>(bytes[offset + i]);
                *o++ = kHex[b >> 4];
                *o++ = kHex[b & 0xf];
            } else {
                *o++ = ' ';
                *o++ = ' ';
            }
            *o++ = ' ';
            // An extra space after the eighth byte splits the hex into two halves of eight, as
            // hexdump -C does.
            if (i == 7)
                *o++ = ' ';
        }
        *o++ = ' ';
        *o++ = '|';
        for (std::size_t i = 0; i < count; ++i) {
            const auto b = static_cast<unsigned char>(bytes[offset + i]);
            *o++ = (b >= 0x20 && b < 0x7f) ? char(b) : '.';
        }
        *o++ = '|';
        *o++ = '\n';
        sink.put(std::string_view(row, std::size_t(o - row)));
    }
}

bool maskSecrets(std::string_view plain, const std::vector<std::string>& secrets,
                 std::string& out) {
    out.assign(plain);
    bool found = false;
    for (const std::string& secret : secrets) {
        if (secret.empty())
            continue;
        // Searching again from at + 1 finds overlapping occurrences: in "aaa" the secret "aa"
        // matches at 0 and 1, so all three bytes become '*'. Matches are looked for in plain, not
        // out, so earlier replacements never hide later ones. Each replacement keeps the length,
        // so the positions stay valid in out.
        for (std::size_t at = plain.find(secret); at != std::string_view::npos;
             at = plain.find(secret, at + 1)) {
            out.replace(at, secret.size(), secret.size(), '*');
            found = true;
        }
    }
    return found;
}

WireTraceWriter::WireTraceWriter(MonotonicClock monotonic, WallClock wall)
    : monotonic_(monotonic ? std::move(monotonic) : MonotonicClock(steadyNs)),
      wall_(wall ? std::move(wall) : WallClock(systemWallMs)) {}

bool WireTraceWriter::open(const std::string& path, std::string& reason, OpenMode mode) {
    close();
    if (!sink_.open(path, mode, reason))
        return false;
    begin();
    return true;
}

void WireTraceWriter::attach(int fd, std::string name) {
    close();
    sink_.attach(fd, std::move(name));
    begin();
}

void WireTraceWriter::close() {
    sink_.close();
}

void WireTraceWriter::setSecrets(std::vector<std::string> secrets) {
    secrets_ = std::move(secrets);
}

void WireTraceWriter::begin() {
    // A reading given to setStart wins over the moment of opening; each open or attach sets the
    // origin again.
    origin_ = start_ ? *start_ : monotonic_();
    char stamp[24];
    LocalStamp().format(wall_(), stamp);
    sink_.put("# wire trace started ");
    sink_.put(stamp);
    sink_.put(" local time; times are ms since then\n");
    // A keyed chunk's wire bytes beside its decrypted bytes give the key stream away (and with
    // the known start of the login line, the key and the password): they are shown only when
    // the user asked for the secrets.
    if (showSecrets_)
        sink_.put("# this trace holds secrets: the password, and the wire bytes of keyed chunks "
                  "from which the key can be worked out; keep it private\n");
    else
        sink_.put("# wire bytes of keyed chunks are left out (only counted); secrets are "
                  "masked\n");
    sink_.flush();
}

void WireTraceWriter::putTime() {
    std::int64_t ns = monotonic_() - origin_;
    const char* sign = "";
    // The magnitude is formatted and the sign put in front separately, since a negative value
    // would give a negative remainder. Example: 1,200,345 ns gives us = 1200 and "1.200",
    // right-aligned in 10 columns. A reading before the origin prints as "-1.200".
    if (ns < 0) {
        sign = "-";
        ns = -ns;
    }
    const std::int64_t us = ns / 1000;
    char text[48];
    char number[40];
    std::snprintf(number, sizeof number, "%s%" PRId64 ".%03d", sign, us / 1000, int(us % 1000));
    const int n = std::snprintf(text, sizeof text, "%10s ms  ", number);
    sink_.put(std::string_view(text, std::size_t(n)));
    if (!tag_.empty()) {
        sink_.put(tag_);
        sink_.put(' ');
    }
}

void WireTraceWriter::record(const WireChunk& chunk) {
    if (!sink_.isOpen() || sink_.failed())
        return;
    // Two blocks are used when a key is in use or the bytes differ. Only then could the wire and
    // decrypted bytes together give the key stream away, so the wire block is left out unless
    // secrets are shown.
    const bool twoBlocks = chunk.keyed || chunk.wire != chunk.plain;
    const bool wireShown = !twoBlocks || showSecrets_;
    std::string_view shown = chunk.plain;
    bool masked = false;
    if (!showSecrets_) {
        // A masked copy from the caller wins over the secrets list. The header says "secrets
        // masked" only when that copy differs from plain.
        if (chunk.plainMasked) {
            shown = *chunk.plainMasked;
            masked = shown != chunk.plain;
        } else if (maskSecrets(chunk.plain, secrets_, masked_)) {
            shown = masked_;
            masked = true;
        }
    }
    putTime();
    sink_.put(chunk.direction == Direction::Sent ? "sent " : "received ");
    char count[32];
    const int n = std::snprintf(count, sizeof count, "%zu byte%s", chunk.wire.size(),
                                chunk.wire.size() == 1 ? "" : "s");
    sink_.put(std::string_view(count, std::size_t(n)));
    sink_.put(chunk.keyed ? ", keyed" : ", clear");
    if (!wireShown)
        sink_.put(", wire bytes left out");
    if (masked)
        sink_.put(", secrets masked");
    sink_.put('\n');
    if (twoBlocks) {
        if (wireShown)
            putHexRows(sink_, "wire", chunk.wire);
        putHexRows(sink_, "decrypted", shown);
    } else {
        // A clear chunk whose bytes equal its wire bytes shows them once, under the label "wire",
        // masked where needed.
        putHexRows(sink_, "wire", shown);
    }
    sink_.flush();
}

void WireTraceWriter::record(Direction direction, std::string_view wire, std::string_view plain,
                             std::string_view plainMasked, bool keyed) {
    record(WireChunk{direction, wire, plain, plainMasked, keyed});
}

void WireTraceWriter::note(std::string_view text) {
    if (!sink_.isOpen() || sink_.failed())
        return;
    putTime();
    sink_.put("-- ");
    // Turning line ends into spaces keeps each note on one line, so its text cannot look like a
    // further record.
    for (const char c : text)
        sink_.put(c == '\n' || c == '\r' ? ' ' : c);
    sink_.put('\n');
    sink_.flush();
}

} // namespace evidence

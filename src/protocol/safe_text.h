// Text from a host made safe to show on a terminal, in a CSV file or in a log line: every byte
// but printable ASCII and the Latin-1 letters (À to ÿ, without × and ÷) is written as \xHH, and
// a backslash as \\, so that no escape sequence, line break, NUL or 8-bit control (0x9B starts
// a CSI on many terminals) passes, and the bytes can still be told apart. Where the host's
// bytes are the very output (quillon-cli connect's standard output) they stay raw.
#pragma once

#include <string>
#include <string_view>

namespace Protocol {

// True for the bytes that pass as they are.
bool isSafeTextByte(unsigned char b);

// `text` with every other byte escaped.
std::string safeText(std::string_view text);

} // namespace Protocol

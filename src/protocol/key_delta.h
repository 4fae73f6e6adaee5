// The session key from the host's key delta: decoding the delta's hex text and interleaving
// the delta with the person's key. Pure functions, standard library only.
#pragma once

#include <string>
#include <string_view>

namespace Protocol {

// The delta's bytes from its hex text: one byte per pair of digits, D = n / 2 rounded half to
// even (so a lone last digit is dropped when n = 2k + 1 with k even, and read alone otherwise).
// Within a pair spaces, tabs and line feeds are skipped, the first other non-hex character ends
// the number and a pair without a digit gives 0.
std::string decodeKeyDelta(std::string_view hexText);

// The new session key: delta and key characters taken in turn, delta first, each source started
// again when it runs out, until both have been used to their end at least once. key must not be
// empty; an empty delta leaves its positions as spaces.
std::string interleaveKey(std::string_view delta, std::string_view key);

} // namespace Protocol

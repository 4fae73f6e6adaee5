// The fuzz targets' oracle check: a broken rule prints where and stops the run with abort(), which
// libFuzzer reports as a crash and keeps the input for.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

// The oracles' own plain statement of a prefix test without regard to case (upperPrefix is
// written in capitals).
inline bool startsNoCase(std::string_view text, std::string_view upperPrefix) {
    if (text.size() < upperPrefix.size())
        return false;
    for (std::size_t i = 0; i < upperPrefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != upperPrefix[i])
            return false;
    return true;
}

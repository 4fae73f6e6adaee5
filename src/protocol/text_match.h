// Watching what the host sends for an expected text, as `check --expect`, the load generator
// and the Locust user do after the login. Standard library only.
#pragma once

#include <string>
#include <string_view>

namespace Protocol {

// Finds a text in a stream that comes in pieces: a match may straddle any number of reads.
// Only the tail that could still begin a match is kept, so memory stays bounded however much
// comes. An empty text is found at once.
class TextMatcher {
public:
    explicit TextMatcher(std::string wanted = {});

    const std::string& wanted() const { return m_wanted; }
    bool found() const { return m_found; }
    // Takes the next piece (in clear); true once the text has appeared in all that came.
    bool feed(std::string_view piece);

private:
    std::string m_wanted;
    std::string m_tail;
    bool m_found;
};

} // namespace Protocol

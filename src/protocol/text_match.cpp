#include "protocol/text_match.h"

#include <utility>

namespace Protocol {

TextMatcher::TextMatcher(std::string wanted)
    : m_wanted(std::move(wanted)), m_found(m_wanted.empty()) {}

bool TextMatcher::feed(std::string_view piece) {
    if (m_found)
        return true;
    m_tail.append(piece);
    if (m_tail.find(m_wanted) != std::string::npos) {
        m_found = true;
        m_tail.clear();
        return true;
    }
    // What is left could begin a match with at most all but the last byte of the text.
    const std::size_t keep = m_wanted.size() - 1;
    if (m_tail.size() > keep)
        m_tail.erase(0, m_tail.size() - keep);
    return false;
}

} // namespace Protocol

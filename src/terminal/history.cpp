#include "terminal/history.h"

#include <algorithm>
#include <utility>

namespace Terminal {

namespace {
// A buffer handed back for reuse keeps its storage only when that is small: one long line
// must not leave every later short line holding its size.
constexpr qsizetype kReuseCapacity = 1024;
} // namespace

void History::setCapacity(int lines) {
    lines = std::clamp(lines, 0, maxLines);
    if (lines == m_capacity)
        return;
    // Re-lay the ring oldest first, keeping the newest lines that fit.
    while (m_size > lines)
        dropOldest();
    std::vector<Slot> next;
    next.reserve(size_t(std::min(m_size + 64, qsizetype(lines))));
    for (qsizetype i = 0; i < m_size; ++i)
        next.push_back(std::move(m_slots[size_t((m_head + i) % qsizetype(m_slots.size()))]));
    m_slots = std::move(next);
    m_head = 0;
    m_capacity = lines;
}

void History::dropOldest() {
    Slot& old = m_slots[size_t(m_head)];
    m_bytes -= old.text.size();
    old = Slot();
    m_head = m_head + 1 == qsizetype(m_slots.size()) ? 0 : m_head + 1;
    --m_size;
    ++m_dropped;
}

void History::push(QByteArray& line, bool wrapped) {
    if (m_capacity == 0) {
        line.truncate(0);
        return;
    }
    // A line much smaller than its storage gives the rest back.
    if (line.capacity() > 2 * line.size() + kReuseCapacity)
        line.squeeze();
    m_bytes += line.size();
    if (m_size < m_capacity && m_size == qsizetype(m_slots.size())) {
        // Still growing towards the cap: oldest first in the slots, then one more.
        std::rotate(m_slots.begin(), m_slots.begin() + m_head, m_slots.end());
        m_head = 0;
        m_slots.emplace_back();
        std::swap(m_slots.back().text, line);
        m_slots.back().wrapped = wrapped;
        ++m_size;
    } else {
        if (m_size == m_capacity) {
            // Full: the newest takes the oldest's slot, whose storage goes back to the caller.
            Slot& slot = m_slots[size_t(m_head)];
            m_bytes -= slot.text.size();
            std::swap(slot.text, line);
            slot.wrapped = wrapped;
            m_head = m_head + 1 == qsizetype(m_slots.size()) ? 0 : m_head + 1;
            ++m_dropped;
        } else {
            // Room left after lines were dropped for the byte cap: the slot after the newest.
            Slot& slot = m_slots[size_t((m_head + m_size) % qsizetype(m_slots.size()))];
            std::swap(slot.text, line);
            slot.wrapped = wrapped;
            ++m_size;
        }
    }
    line.truncate(0);
    if (line.capacity() > kReuseCapacity)
        line = QByteArray();
    while (m_bytes > maxBytes && m_size > 1)
        dropOldest();
}

void History::clear() {
    while (m_size > 0)
        dropOldest();
}

} // namespace Terminal

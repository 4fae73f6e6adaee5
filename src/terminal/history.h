// The lines that scrolled off the top of the pane, oldest first, bounded in lines and in bytes
// so that memory stays bounded however long a session runs. Plain data: no widget.
//
// Lines are numbered for good from the first one ever kept: the oldest line held has the number
// dropped(), the newest dropped() + size() - 1. A selection that refers to lines by number
// stays right while lines come in and old ones go.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <vector>

namespace Terminal {

class History {
public:
    static constexpr int defaultLines = 10000;
    // The most lines a setting may ask for.
    static constexpr int maxLines = 1000000;
    // Whatever the line cap, the lines held never add up to more than this many bytes (a line
    // may hold up to 32767 characters); the oldest go first.
    static constexpr qsizetype maxBytes = 24 * 1024 * 1024;

    explicit History(int lines = defaultLines) { setCapacity(lines); }

    // Sets the line cap (0 keeps nothing) and drops the oldest lines past it.
    void setCapacity(int lines);
    int capacity() const { return m_capacity; }
    qsizetype size() const { return m_size; }
    bool isEmpty() const { return m_size == 0; }
    // Bytes of text held.
    qsizetype bytes() const { return m_bytes; }
    // How many lines have left the history since it was made (the number of line(0)).
    quint64 dropped() const { return m_dropped; }

    // Line i, 0 the oldest held.
    const QByteArray& line(qsizetype i) const { return slot(i).text; }
    // Whether line i went on into the next line because it was full (it ended with no
    // carriage return).
    bool wrapped(qsizetype i) const { return slot(i).wrapped; }

    // Takes the line in as the newest. The caller's QByteArray comes back empty, possibly with
    // the storage of a line that left (so a steady flood allocates nothing).
    void push(QByteArray& line, bool wrapped = false);
    // Drops every line; the numbering carries on.
    void clear();

private:
    struct Slot {
        QByteArray text;
        bool wrapped = false;
    };
    const Slot& slot(qsizetype i) const {
        const qsizetype at = m_head + i;
        return m_slots[size_t(at >= qsizetype(m_slots.size()) ? at - qsizetype(m_slots.size())
                                                              : at)];
    }
    void dropOldest();

    std::vector<Slot> m_slots; // a ring; grows up to the cap as lines come
    qsizetype m_head = 0;      // slot of the oldest line
    qsizetype m_size = 0;
    qsizetype m_bytes = 0;
    quint64 m_dropped = 0;
    int m_capacity = 0;
};

} // namespace Terminal

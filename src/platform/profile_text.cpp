// The profile format as text: finding an entry and rewriting entries of one section, on a
// file's whole content held in memory (files are at most kMaxFileBytes).
#include "platform/profile_core.h"

#include <algorithm>

namespace ProfileCore {

namespace {

bool isBlankChar(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text, bool tabs) {
    auto skip = [tabs](char c) { return c == ' ' || (tabs && c == '\t'); };
    std::size_t b = 0, e = text.size();
    while (b < e && skip(text[b]))
        ++b;
    while (e > b && skip(text[e - 1]))
        --e;
    return text.substr(b, e - b);
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// One line of the content and what it says.
struct Line {
    std::string_view raw;  // the line with its line end
    std::string_view head; // the line without the CR and LF bytes at its end
    enum Kind { Other, Blank, Section, Entry } kind = Other;
    std::string_view name;  // section or key name
    std::string_view value; // entry value
};

Line parse(std::string_view raw) {
    Line line;
    line.raw = raw;
    std::size_t e = raw.size();
    while (e > 0 && (raw[e - 1] == '\n' || raw[e - 1] == '\r'))
        --e;
    const std::string_view head = raw.substr(0, e);
    line.head = head;
    std::size_t i = 0;
    while (i < head.size() && isBlankChar(head[i]))
        ++i;
    if (i == head.size()) {
        line.kind = Line::Blank;
    } else if (head[i] == '[') {
        const std::size_t close = head.find(']', i + 1);
        if (close != std::string_view::npos) {
            line.kind = Line::Section;
            line.name = trimmed(head.substr(i + 1, close - i - 1), true);
        }
    } else if (head[i] != ';' && head[i] != '#') {
        const std::size_t eq = head.find('=', i);
        if (eq != std::string_view::npos && eq > i) {
            line.kind = Line::Entry;
            line.name = trimmed(head.substr(i, eq - i), true);
            std::string_view value = trimmed(head.substr(eq + 1), false);
            value = value.substr(0, value.find('\0'));
            line.value = value;
        }
    }
    return line;
}

// Walks the content line by line.
class Lines {
public:
    explicit Lines(std::string_view content) : m_rest(content) {}
    bool next(Line& line) {
        if (m_rest.empty())
            return false;
        const std::size_t nl = m_rest.find('\n');
        const std::size_t n = nl == std::string_view::npos ? m_rest.size() : nl + 1;
        line = parse(m_rest.substr(0, n));
        m_rest.remove_prefix(n);
        return true;
    }

private:
    std::string_view m_rest;
};

} // namespace

std::string_view singleLine(std::string_view text) {
    return text.substr(0, std::min(text.find('\r'), text.find('\n')));
}

std::string lookup(std::string_view content, std::string_view section, std::string_view key,
                   bool& found) {
    found = false;
    bool inSection = false;
    Lines lines(content);
    Line line;
    while (lines.next(line)) {
        if (line.kind == Line::Section) {
            if (inSection)
                break; // only the first section of that name counts
            inSection = sameName(line.name, section);
        } else if (inSection && line.kind == Line::Entry && sameName(line.name, key)) {
            found = true;
            return std::string(line.value);
        }
    }
    return {};
}

std::string rewrite(std::string_view content, std::string_view section,
                    const std::vector<Entry>& entries) {
    // The line end of new lines is the file's own: that of its first line.
    const std::size_t firstNl = content.find('\n');
    const std::string eol =
        (firstNl != std::string_view::npos && firstNl > 0 && content[firstNl - 1] == '\r') ? "\r\n"
                                                                                           : "\n";
    std::vector<bool> done(entries.size(), false);
    auto entryText = [&](std::size_t i) {
        return std::string(singleLine(entries[i].key)) + '=' +
               std::string(singleLine(entries[i].value));
    };
    // The index of the entry a key sets: the last one given for it.
    auto indexOf = [&](std::string_view name) -> std::size_t {
        for (std::size_t i = entries.size(); i-- > 0;)
            if (sameName(singleLine(entries[i].key), name))
                return i;
        return entries.size();
    };
    auto missing = [&] {
        std::string text;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (done[i] || indexOf(singleLine(entries[i].key)) != i)
                continue;
            text += entryText(i) + eol;
            done[i] = true;
        }
        return text;
    };
    auto endsLine = [](const std::string& text, std::size_t at) {
        return at == 0 || text[at - 1] == '\n';
    };

    std::string out;
    out.reserve(content.size() + 64 * entries.size() + section.size() + 8);
    bool inSection = false, sectionSeen = false;
    std::size_t insertAt = 0; // after the section's last line that is not blank
    auto closeSection = [&] {
        std::string add = missing();
        if (!add.empty() && !endsLine(out, insertAt))
            add.insert(0, eol);
        out.insert(insertAt, add);
    };

    Lines lines(content);
    Line line;
    while (lines.next(line)) {
        if (line.kind == Line::Section) {
            if (inSection)
                closeSection();
            inSection = !sectionSeen && sameName(line.name, section);
            sectionSeen = sectionSeen || inSection;
            out += line.raw;
            insertAt = out.size();
            continue;
        }
        if (inSection && line.kind == Line::Entry) {
            const std::size_t i = indexOf(line.name);
            if (i < entries.size() && !done[i]) {
                // Rewritten where it stands, keeping this line's own end.
                out += entryText(i);
                out += line.raw.substr(line.head.size());
                done[i] = true;
                insertAt = out.size();
                continue;
            }
        }
        out += line.raw;
        if (inSection && line.kind != Line::Blank)
            insertAt = out.size();
    }
    if (inSection) {
        closeSection();
    } else if (!sectionSeen) {
        if (!endsLine(out, out.size()))
            out += eol;
        out += '[' + std::string(singleLine(section)) + ']' + eol + missing();
    }
    return out;
}

} // namespace ProfileCore

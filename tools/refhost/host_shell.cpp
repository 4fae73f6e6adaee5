// The line shell a host session runs after a granted login: echo and editing, the commands,
// and the flood that feeds itself as the client reads.
#include "host_connection.h"

#include "host_session_text.h"

#include <QDateTime>

namespace RefHost {

using SessionText::kPrompt;
using SessionText::printable;

namespace {

constexpr qint64 kFloodPiece = 16 * 1024; // flood text made and queued at a time
constexpr int kFloodLine = 80;            // 78 characters, CR, LF
constexpr int kFloodPiecesPerWake = 4;    // then the loop's other sessions get a turn

// The flood's text at a running offset: 80-column lines of a sliding run of printable
// characters, so a dropped or repeated byte shows.
char floodByte(qint64 pos) {
    const qint64 line = pos / kFloodLine;
    const int col = int(pos % kFloodLine);
    if (col == kFloodLine - 2)
        return '\r';
    if (col == kFloodLine - 1)
        return '\n';
    return char(33 + (line + col) % 94);
}

} // namespace

// ---- Shell --------------------------------------------------------------------------------

void HostConnection::greet() {
    send("QuillonTester reference host. Type help for the commands.\r\n" + kPrompt);
}

void HostConnection::shellByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u == 13) {
        send("\r\n");
        const QByteArray line = std::exchange(m_line, {});
        runCommand(line);
        return;
    }
    if (u == 127 || u == 8) {
        if (!m_line.isEmpty()) {
            m_line.chop(1);
            send("\b \b");
        }
        return;
    }
    if (u < 32)
        return; // other control codes, LF among them, are ignored
    if (m_line.size() >= m_cfg.maxLineLength)
        return; // a full line takes nothing more until CR
    m_line += c;
    send(QByteArray(1, c));
}

void HostConnection::runCommand(const QByteArray& line) {
    const QList<QByteArray> words = line.simplified().split(' ');
    const QByteArray cmd = words.value(0).toLower();
    if (cmd.isEmpty()) {
        send(kPrompt);
    } else if (cmd == "help" && words.size() == 1) {
        send("Commands:\r\n"
             "  help      this list\r\n"
             "  time      the host's date and time\r\n"
             "  flood N   N bytes of 80-column text lines (1 to " +
             QByteArray::number(m_cfg.maxFloodBytes) +
             ")\r\n"
             "  quit      end the session\r\n" +
             kPrompt);
    } else if (cmd == "time" && words.size() == 1) {
        send(QDateTime::currentDateTime()
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"))
                 .toLatin1() +
             "\r\n" + kPrompt);
    } else if (cmd == "flood") {
        bool ok = false;
        const qint64 n = words.size() == 2 ? words[1].toLongLong(&ok) : 0;
        if (!ok || n < 1 || n > m_cfg.maxFloodBytes) {
            send("Usage: flood N, with N from 1 to " + QByteArray::number(m_cfg.maxFloodBytes) +
                 "\r\n" + kPrompt);
            return;
        }
        startFlood(n);
    } else if (cmd == "quit" && words.size() == 1) {
        send("Goodbye.\r\n");
        // The close waits so that the client shows the farewell before it sees the close.
        closeAfter(m_cfg.closeDelayMs, "quit");
    } else {
        send("Unknown command: " + printable(words.value(0)) + ". Type help for the commands.\r\n" +
             kPrompt);
    }
}

void HostConnection::startFlood(qint64 bytes) {
    log(LogLevel::Debug, LogKind::Other, "flood of " + QByteArray::number(bytes) + " bytes");
    m_floodLeft = bytes;
    m_floodPos = 0;
    feedFlood();
}

// Queues flood text while little is waiting to go out; the socket's turn to write brings it
// back here, so a flood of any size holds at most a few pieces in memory.
void HostConnection::feedFlood() {
    for (int pieces = 0; pieces < kFloodPiecesPerWake && m_floodLeft > 0 &&
                         phase() == Phase::Shell && qint64(m_out.size()) < kFloodPiece;
         ++pieces) {
        const qint64 n = qMin(m_floodLeft, kFloodPiece);
        QByteArray piece(n, Qt::Uninitialized);
        for (qint64 i = 0; i < n; ++i)
            piece[i] = floodByte(m_floodPos + i);
        m_floodPos += n;
        m_floodLeft -= n;
        send(std::move(piece));
    }
    if (m_floodLeft == 0 && m_floodPos > 0 && phase() == Phase::Shell) {
        m_floodPos = 0;
        send("\r\n" + kPrompt);
    }
}

} // namespace RefHost

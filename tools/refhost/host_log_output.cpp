#include "host_log_output.h"

#include <QDateTime>

#include <cerrno>
#include <memory>

namespace RefHost {

namespace {

struct Gathered {
    int fd = STDERR_FILENO;
    QByteArray text;
    qint64 stampSecond = -1; // the second the stamp below was made for
    QByteArray stamp;        // "2026-12-13T12:00:00 quillon-host "
};

void writeAll(int fd, const QByteArray& text) {
    const char* at = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, at, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nowhere left to tell it
        at += n;
        left -= n;
    }
}

} // namespace

LogOutput descriptorLogOutput(int fd) {
    auto g = std::make_shared<Gathered>();
    g->fd = fd;
    LogOutput out;
    out.sink = [g](const QByteArray& line) {
        const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
        if (second != g->stampSecond) {
            g->stampSecond = second;
            g->stamp = QDateTime::fromSecsSinceEpoch(second).toString(Qt::ISODate).toLatin1() +
                       " quillon-host ";
        }
        g->text += g->stamp + line + '\n';
    };
    out.batchEnd = [g] {
        writeAll(g->fd, g->text);
        g->text.resize(0); // keeps its room for the next batch
    };
    return out;
}

} // namespace RefHost

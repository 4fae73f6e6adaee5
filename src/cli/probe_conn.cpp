// Raw connections for the probe's cases over the command line's connector.
#include "cli/probe_conn.h"

#include "cli/clock.h"
#include "posix/connector.h"
#include "protocol/reply.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

int pollWaitMs(int64_t deadlineUs) {
    const int64_t left = deadlineUs - monoUs();
    return left <= 0 ? 0 : int(std::min<int64_t>((left + 999) / 1000, 1 << 30));
}

bool ProbeConn::open(const std::string& host, const std::string& port, const std::string& source,
                     int64_t deadlineUs, std::string& err, bool& timedOut) {
    close();
    timedOut = false;
    Posix::Connector c;
    if (!source.empty())
        c.setSource(source);
    const int32_t portNumber = Protocol::parsePort(port);
    if (portNumber <= 0) {
        err = "not a port: " + port;
        return false;
    }
    if (!c.start(host, uint16_t(portNumber), err))
        return false;
    for (;;) {
        pollfd p{c.fd(), POLLOUT, 0};
        const int rc = ::poll(&p, 1, pollWaitMs(deadlineUs));
        if (rc < 0 && errno != EINTR) {
            err = "poll failed";
            return false;
        }
        if (rc == 0 && monoUs() >= deadlineUs) {
            timedOut = true;
            err = "no connection within the time allowed";
            return false;
        }
        if (rc <= 0)
            continue;
        if (c.finish(err)) {
            m_fd = c.release();
            return true;
        }
        if (!err.empty())
            return false;
    }
}

bool ProbeConn::sendSome() {
    while (m_fd >= 0 && m_head < m_out.size()) {
        const ssize_t n =
            ::send(m_fd, m_out.data() + m_head, m_out.size() - m_head, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return true;
            m_broken = true;
            return false;
        }
        m_head += std::size_t(n);
    }
    if (m_head == m_out.size()) {
        m_out.clear();
        m_head = 0;
    }
    return true;
}

bool ProbeConn::flush(int64_t deadlineUs) {
    while (pending() > 0) {
        if (m_fd < 0 || m_broken || !sendSome())
            return false;
        if (pending() == 0)
            break;
        pollfd p{m_fd, POLLOUT, 0};
        const int rc = ::poll(&p, 1, pollWaitMs(deadlineUs));
        if (rc == 0 && monoUs() >= deadlineUs)
            return false;
    }
    return !m_broken;
}

ReadEnd ProbeConn::read(std::string& into, int64_t deadlineUs, std::size_t limit) {
    char buf[64 * 1024];
    limit = std::min(limit, sizeof buf);
    for (;;) {
        if (m_fd < 0)
            return ReadEnd::closed;
        if (!m_broken)
            sendSome();
        pollfd p{m_fd, short(POLLIN | (pending() > 0 && !m_broken ? POLLOUT : 0)), 0};
        const int rc = ::poll(&p, 1, pollWaitMs(deadlineUs));
        if (rc < 0 && errno != EINTR)
            return ReadEnd::closed;
        if (rc <= 0) {
            if (monoUs() >= deadlineUs)
                return ReadEnd::timedOut;
            continue;
        }
        if (!(p.revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        const ssize_t n = ::recv(m_fd, buf, limit, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return ReadEnd::closed;
        m_readUs = monoUs();
        into.append(buf, std::size_t(n));
        return ReadEnd::data;
    }
}

void ProbeConn::close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_out.clear();
    m_head = 0;
    m_broken = false;
}

} // namespace Cli

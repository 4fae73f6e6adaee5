// Non-blocking connect over getaddrinfo's address list.
#include "cli/net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Cli {

// After release(), m_fd is -1, so a handed-over socket is not closed here.
Connector::~Connector() {
    if (m_fd >= 0)
        ::close(m_fd);
    if (m_list)
        ::freeaddrinfo(m_list);
}

// These four errnos get fixed wording. Any other errno falls back to strerror.
std::string connectErrorText(int err) {
    switch (err) {
    case ECONNREFUSED:
        return "Connection refused";
    case ETIMEDOUT:
        return "Connection timed out";
    case ENETUNREACH:
        return "Network unreachable";
    case EHOSTUNREACH:
        return "Host unreachable";
    default:
        return std::strerror(err);
    }
}

// Only ETIMEDOUT counts as a timeout. Every other errno, including socket() or bind() failures,
// counts as refused.
NetFailure connectErrorKind(int err) {
    return err == ETIMEDOUT ? NetFailure::timedOut : NetFailure::refused;
}

bool Connector::start(const std::string& host, const std::string& port, std::string& err,
                      NetFailure& kind) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A numeric address needs no lookup: asking the resolver for one first costs a netlink
    // query and the loading of its modules, several milliseconds of a check's run.
    in6_addr probe{};
    // in6_addr is large enough to take either family's parsed address. Only the success of the
    // parse matters.
    const bool numeric = ::inet_pton(AF_INET, host.c_str(), &probe) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &probe) == 1;
    // AI_NUMERICSERV is always set, since the port is passed as digits. For a name, AI_ADDRCONFIG
    // limits the results to the address families configured on this machine.
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : AI_ADDRCONFIG);
    // The port text has been checked to be digits; a leading zero must not make it octal, so
    // pass its value.
    const std::string portValue = std::to_string(std::stol(port));
    const int rc = ::getaddrinfo(host.c_str(), portValue.c_str(), &hints, &m_list);
    // m_list is cleared so the destructor does not free a list that getaddrinfo never set.
    if (rc != 0) {
        m_list = nullptr;
        kind = NetFailure::refused;
        err = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL ? "Host not found"
                                                                     : ::gai_strerror(rc);
        return false;
    }
    // Addresses are tried in getaddrinfo's order, starting from the head of the list.
    m_next = m_list;
    int lastErrno = 0;
    if (tryNext(lastErrno))
        return true;
    kind = connectErrorKind(lastErrno);
    err = connectErrorText(lastErrno);
    return false;
}

namespace {

// The source address must be of the socket's family. Otherwise errno becomes EADDRNOTAVAIL and
// tryNext moves on to the next address.
bool bindSource(int fd, int family, const std::string& source) {
    sockaddr_storage local{};
    socklen_t len = 0;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&local);
        a->sin_family = AF_INET;
        len = sizeof *a;
        if (::inet_pton(AF_INET, source.c_str(), &a->sin_addr) != 1) {
            errno = EADDRNOTAVAIL;
            return false;
        }
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&local);
        a->sin6_family = AF_INET6;
        len = sizeof *a;
        if (::inet_pton(AF_INET6, source.c_str(), &a->sin6_addr) != 1) {
            errno = EADDRNOTAVAIL;
            return false;
        }
    }
    return ::bind(fd, reinterpret_cast<sockaddr*>(&local), len) == 0;
}

} // namespace

// Each address that fails at socket, bind or connect has its errno recorded and its socket closed,
// so lastErrno ends up holding the last address's error.
bool Connector::tryNext(int& lastErrno) {
    while (m_next) {
        addrinfo* ai = m_next;
        m_next = ai->ai_next;
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!m_source.empty() && !bindSource(fd, ai->ai_family, m_source)) {
            lastErrno = errno;
            ::close(fd);
            continue;
        }
        // A non-blocking connect normally returns EINPROGRESS. Whether it succeeded is learned
        // later in finish().
        if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0 || errno == EINPROGRESS) {
            m_fd = fd;
            return true;
        }
        lastErrno = errno;
        ::close(fd);
    }
    return false;
}

// SO_ERROR reports the outcome of the pending connect. If getsockopt itself fails, its own errno
// stands in.
bool Connector::finish(std::string& err, NetFailure& kind) {
    err.clear();
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
        soErr = errno;
    if (soErr == 0) {
        // Writable without an error can still mean "not connected" on some stacks: ask.
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
            return true;
        // ENOTCONN from getpeername means the connect did not complete, and it is reported as a
        // refusal.
        soErr = errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    ::close(m_fd);
    m_fd = -1;
    int lastErrno = soErr;
    // lastErrno starts as this address's error, so if no address is left, that error is the one
    // reported.
    if (tryNext(lastErrno))
        return false; // another address is being tried
    kind = connectErrorKind(lastErrno);
    err = connectErrorText(lastErrno);
    return false;
}

// After this, fd() is -1 and the destructor leaves the socket alone.
int Connector::release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

} // namespace Cli

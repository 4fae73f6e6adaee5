// Non-blocking connect over the looked-up address list.
#include "posix/connector.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

namespace Posix {

// out is cleared only after getaddrinfo succeeds, so a failed lookup leaves it as it was.
bool resolve(const std::string& host, uint16_t port, std::vector<Endpoint>& out, std::string& err) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // A numeric address needs no lookup: asking the resolver for one first costs a netlink
    // query and the loading of its modules, several milliseconds of a check's run.
    in6_addr probe{};
    const bool numeric = ::inet_pton(AF_INET, host.c_str(), &probe) == 1 ||
                         ::inet_pton(AF_INET6, host.c_str(), &probe) == 1;
    // AI_ADDRCONFIG drops families the machine has no configured address for; AI_NUMERICSERV fits
    // the decimal port text below.
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : AI_ADDRCONFIG);
    // The port's value, never the text as typed: a leading zero must not make it octal.
    const std::string portValue = std::to_string(port);
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), portValue.c_str(), &hints, &list);
    // A success with an empty list reads as not found, like the resolver's no-such-name codes;
    // other codes take the resolver's own message.
    if (rc != 0 || !list) {
        err = rc == EAI_NONAME || rc == EAI_NODATA || rc == EAI_FAIL || rc == 0
                  ? "Host not found"
                  : ::gai_strerror(rc);
        return false;
    }
    out.clear();
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        // An address too long for sockaddr_storage is skipped; if that leaves nothing, the lookup
        // fails as not found.
        if (ai->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Endpoint e;
        std::memcpy(&e.addr, ai->ai_addr, ai->ai_addrlen);
        e.len = ai->ai_addrlen;
        out.push_back(e);
    }
    ::freeaddrinfo(list);
    if (out.empty()) {
        err = "Host not found";
        return false;
    }
    return true;
}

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

Connector::~Connector() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool Connector::start(const std::string& host, uint16_t port, std::string& err) {
    // Kept in m_own so the list outlives the attempt, as start(endpoints) requires.
    if (!resolve(host, port, m_own, err))
        return false;
    return start(m_own, err);
}

bool Connector::start(const std::vector<Endpoint>& endpoints, std::string& err) {
    m_list = &endpoints;
    m_next = 0;
    // Reported when no address can be tried, so an empty list reads "Host unreachable".
    int lastErrno = EHOSTUNREACH;
    if (tryNext(lastErrno))
        return true;
    err = connectErrorText(lastErrno);
    return false;
}

namespace {

// Port 0 from the zeroed storage lets the system pick the port; a family other than AF_INET is
// taken as IPv6. A source that does not parse in the endpoint's family fails that endpoint with
// EADDRNOTAVAIL.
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

bool Connector::tryNext(int& lastErrno) {
    while (m_list && m_next < m_list->size()) {
        // m_next moves on before the attempt, so each address is tried once and finish() resumes
        // after the failed one.
        const Endpoint& e = (*m_list)[m_next++];
        const int fd = ::socket(e.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastErrno = errno;
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (!m_source.empty() && !bindSource(fd, e.addr.ss_family, m_source)) {
            lastErrno = errno;
            ::close(fd);
            continue;
        }
        // EINPROGRESS is the usual answer of a non-blocking connect; finish() learns the outcome
        // once the socket is writable.
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&e.addr), e.len) == 0 ||
            errno == EINPROGRESS) {
            m_fd = fd;
            return true;
        }
        lastErrno = errno;
        ::close(fd);
    }
    return false;
}

bool Connector::finish(std::string& err) {
    err.clear();
    int soErr = 0;
    socklen_t len = sizeof soErr;
    // SO_ERROR holds the connect's pending error; if it cannot be read, getsockopt's errno stands
    // in.
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0)
        soErr = errno;
    if (soErr == 0) {
        // Writable without an error can still mean "not connected" on some stacks: ask.
        sockaddr_storage peer{};
        socklen_t plen = sizeof peer;
        if (::getpeername(m_fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0)
            return true;
        // Not connected with no pending error counts as a refusal.
        soErr = errno == ENOTCONN ? ECONNREFUSED : errno;
    }
    ::close(m_fd);
    m_fd = -1;
    int lastErrno = soErr;
    // Example: the first of two addresses is refused, so the second starts here; when it then
    // times out, no address is left and err reads "Connection timed out".
    if (tryNext(lastErrno))
        return false; // another address is being tried
    err = connectErrorText(lastErrno);
    return false;
}

bool Connector::finish(bool writableWithoutError, std::string& err) {
    if (!writableWithoutError)
        return finish(err);
    err.clear();
    return true;
}

int Connector::release() {
    // The destructor then leaves the socket to the caller.
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

} // namespace Posix

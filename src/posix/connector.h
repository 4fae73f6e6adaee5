// Opening a TCP connection without blocking: the name looked up once, then a non-blocking
// connect to each of its addresses in turn until one answers. quillon-cli connects one session
// with it, the load generator thousands to the same looked-up addresses; both report a
// failure in the same words, the words the window shows.
#pragma once

#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace Posix {

struct Endpoint {
    sockaddr_storage addr{};
    socklen_t len = 0;
};

// Looks host up for TCP to port (a numeric address goes without the resolver). False with
// err set ("Host not found", or the resolver's own text) when there is no address.
bool resolve(const std::string& host, uint16_t port, std::vector<Endpoint>& out, std::string& err);

// The failure text for a connect errno, in the words the window shows.
std::string connectErrorText(int err);

class Connector {
public:
    Connector() = default;
    ~Connector();
    Connector(const Connector&) = delete;
    Connector& operator=(const Connector&) = delete;

    // Looks the host up and starts connecting to its first address.
    bool start(const std::string& host, uint16_t port, std::string& err);
    // Starts connecting to the first of endpoints that takes a socket; the list must outlive
    // the connector. False with err set when no address can even be tried.
    bool start(const std::vector<Endpoint>& endpoints, std::string& err);
    // Connects from this local address (numeric) instead of the one the system picks; set
    // before start().
    void setSource(std::string address) { m_source = std::move(address); }
    // The socket being connected (non-blocking); -1 once failed. Wait for it to be writable.
    int fd() const { return m_fd; }
    // Call when the socket is writable or reports an error: true when connected (take the
    // socket with release()); false with err empty while the next address is being tried (on
    // a new fd()); false with err set when every address failed.
    bool finish(std::string& err);
    // The same for a caller whose poll reported the socket writable with neither an error nor a
    // hang-up: Linux reports a handshake under way as neither, so that is a made connection and
    // nothing needs asking. Otherwise as above.
    bool finish(bool writableWithoutError, std::string& err);
    // Hands the connected socket over; the connector forgets it.
    int release();

private:
    bool tryNext(int& lastErrno);

    std::vector<Endpoint> m_own; // the looked-up list, when start() did the lookup
    const std::vector<Endpoint>* m_list = nullptr;
    std::size_t m_next = 0;
    int m_fd = -1;
    std::string m_source;
};

} // namespace Posix

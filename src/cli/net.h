// Opening the TCP connection without blocking: name lookup, then a non-blocking connect to
// each address in turn until one answers.
#pragma once

#include <netdb.h>
#include <string>

namespace Cli {

enum class NetFailure { none, refused, timedOut };

class Connector {
public:
    ~Connector();
    // Looks the host up and starts connecting to its first address. False (with `err` and
    // `kind` set) when the name does not resolve or no address can even be tried.
    bool start(const std::string& host, const std::string& port, std::string& err,
               NetFailure& kind);
    // Connects from this local address (numeric) instead of the one the system picks; set
    // before start().
    void setSource(std::string address) { m_source = std::move(address); }
    // The socket being connected (non-blocking); -1 once failed. Poll it for POLLOUT.
    int fd() const { return m_fd; }
    // Call when the socket is writable or reports an error: true when connected (take the
    // socket with release()); false with `err` empty while another address is being tried;
    // false with `err` set when every address failed.
    bool finish(std::string& err, NetFailure& kind);
    // Hands the connected socket over; the connector forgets it.
    int release();

private:
    bool tryNext(int& lastErrno);
    addrinfo* m_list = nullptr;
    addrinfo* m_next = nullptr;
    int m_fd = -1;
    std::string m_source;
};

// The failure text for a connect errno, in the words the window shows.
std::string connectErrorText(int err);
NetFailure connectErrorKind(int err);

} // namespace Cli

// A minimal host for the command-line client's benchmarks, without Qt: it runs the host's login
// core with a table that grants any service and any user whose password is --pass (the key delta
// goes under --key when one is given, --reply-gap ms after the service reply) and then floods
// --bytes of 80-column text through the session cipher, or in clear. The flood is encrypted once,
// ahead of time, in a piece whose length is a multiple of the session key's, so the host itself
// costs next to nothing and the client's speed is what is measured. One connection at a time;
// prints "port N" on standard output once listening.
//
// It also serves raw floods to netcat: with --raw the text goes out at once, no login.
#include "protocol/host_login.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <numeric>
#include <poll.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Every service, with the one key; every user, with the one password.
class AnyUser : public Protocol::HostUserTable {
public:
    AnyUser(std::string key, std::string password)
        : m_key(std::move(key)), m_password(std::move(password)) {}
    std::optional<std::string_view> serviceKey(std::string_view) const override { return m_key; }
    std::optional<std::string_view> password(std::string_view, std::string_view) const override {
        return m_password;
    }

private:
    std::string m_key, m_password;
};

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void randomBytes(unsigned char* out, size_t n) {
    static std::random_device source;
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(source());
}

// Runs the login on the connection; true once the session is open, with its cipher in c.
bool login(int fd, const AnyUser& users, int gapMs, Protocol::StreamCipher& c) {
    Protocol::HostLoginLimits limits;
    limits.replyGapMs = gapMs;
    Protocol::HostLogin host(users, limits, randomBytes, nowMs());
    char buf[4096];
    while (!host.sessionOpen()) {
        const std::string out = host.takeOutput();
        if (!sendAll(fd, out.data(), out.size()) || host.finished())
            return false;
        const std::optional<int64_t> due = host.deadline();
        const int wait = due ? int(std::max<int64_t>(0, *due - nowMs())) : -1;
        pollfd p{fd, short(host.holding() ? 0 : POLLIN), 0};
        if (::poll(&p, 1, wait) < 0)
            return false;
        if (p.revents != 0) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            host.received(std::string_view(buf, size_t(n)), nowMs());
        }
        host.tick(nowMs());
    }
    const std::string out = host.takeOutput();
    c = host.cipher();
    return sendAll(fd, out.data(), out.size());
}

std::string lineText(size_t size) {
    std::string t;
    t.reserve(size);
    for (long n = 0; t.size() < size; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "%08ld ", n);
        std::string l = line;
        while (l.size() < 78)
            l += char('A' + (l.size() + size_t(n)) % 26);
        t += l + "\r\n";
    }
    t.resize(size);
    return t;
}

void serve(int fd, const AnyUser& users, long long bytes, int gapMs, bool raw) {
    Protocol::StreamCipher c; // clear for --raw
    if (!raw && !login(fd, users, gapMs, c))
        return;
    const size_t keyLen = c.enabled() ? c.key().size() : 1;
    const size_t unit = std::lcm(keyLen, size_t(80));
    const size_t pieceLen = unit * std::max<size_t>(1, (256 * 1024) / unit);
    std::string piece = lineText(pieceLen);
    // The sending position comes back to where it started after each piece.
    c.encrypt(piece.data(), piece.size());
    for (long long left = bytes; left > 0;) {
        const size_t n = size_t(std::min<long long>(left, (long long)piece.size()));
        if (!sendAll(fd, piece.data(), n))
            return;
        left -= (long long)n;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string key, password = "x";
    long long bytes = 64LL * 1024 * 1024;
    int gapMs = 5;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (a == "--pass" && i + 1 < argc)
            password = argv[++i];
        else if (a == "--bytes" && i + 1 < argc)
            bytes = std::atoll(argv[++i]);
        else if (a == "--reply-gap" && i + 1 < argc)
            gapMs = std::atoi(argv[++i]);
        else if (a == "--raw")
            raw = true;
        else {
            std::fprintf(stderr, "usage: cli_flood_host [--key KEY] [--pass PASSWORD] "
                                 "[--bytes N] [--reply-gap MS] [--raw]\n");
            return 2;
        }
    }
    const int ls = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(ls, 8) != 0 ||
        ::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        std::perror("cli_flood_host");
        return 1;
    }
    const AnyUser users(key, password);
    std::printf("port %d\n", ntohs(sa.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        ::setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        serve(fd, users, bytes, gapMs, raw);
        ::close(fd);
    }
}

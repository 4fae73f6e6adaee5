// A minimal host for the command-line client's benchmarks, without Qt: it grants any service
// and login (sending the key delta under --key when one is given, --reply-gap ms after the
// service reply) and then floods --bytes of 80-column text through the session cipher, or in
// clear. The flood is encrypted once, ahead of time, in a piece whose length is a multiple of
// the session key's, so the host itself costs next to nothing and the client's speed is what is
// measured. One connection at a time; prints "port N" on standard output once listening.
//
// It also serves raw floods to netcat: with --raw the text goes out at once, no login.
#include "protocol/cipher.h"
#include "protocol/key_delta.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <numeric>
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

// Reads until `lines` CRs have come (decrypting with `c` when it is keyed).
bool readLines(int fd, Protocol::StreamCipher& c, int lines) {
    char ch;
    while (lines > 0) {
        if (::recv(fd, &ch, 1, 0) != 1)
            return false;
        c.decrypt(&ch, 1);
        if (ch == '\r')
            --lines;
    }
    return true;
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

void serve(int fd, const std::string& key, long long bytes, int gapMs, bool raw) {
    Protocol::StreamCipher c; // clear until the key delta
    std::string piece;
    if (!raw) {
        if (!readLines(fd, c, 1) || !sendAll(fd, "SUCCESS ready\r", 14))
            return;
        if (!key.empty()) {
            ::usleep(useconds_t(gapMs) * 1000);
            const std::string hex = "0123456789ABCDEF0123456789ABCDEF";
            c.setKey(key);
            const std::string line = c.encrypted("KEYDELTA " + hex + "\r");
            if (!sendAll(fd, line.data(), line.size()))
                return;
            c.setKey(Protocol::interleaveKey(Protocol::decodeKeyDelta(hex), key));
        }
        if (!readLines(fd, c, 2))
            return;
        const std::string ok = c.encrypted("SUCCESS Logged in\r");
        if (!sendAll(fd, ok.data(), ok.size()))
            return;
        // Text in the same read as the login reply is not the session's: leave a moment.
        ::usleep(useconds_t(gapMs) * 1000);
    }
    const size_t keyLen = c.enabled() ? c.key().size() : 1;
    const size_t unit = std::lcm(keyLen, size_t(80));
    const size_t pieceLen = unit * std::max<size_t>(1, (256 * 1024) / unit);
    piece = lineText(pieceLen);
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
    std::string key;
    long long bytes = 64LL * 1024 * 1024;
    int gapMs = 5;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--key" && i + 1 < argc)
            key = argv[++i];
        else if (a == "--bytes" && i + 1 < argc)
            bytes = std::atoll(argv[++i]);
        else if (a == "--reply-gap" && i + 1 < argc)
            gapMs = std::atoi(argv[++i]);
        else if (a == "--raw")
            raw = true;
        else {
            std::fprintf(stderr, "usage: cli_flood_host [--key KEY] [--bytes N] "
                                 "[--reply-gap MS] [--raw]\n");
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
    std::printf("port %d\n", ntohs(sa.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int fd = ::accept(ls, nullptr, nullptr);
        if (fd < 0)
            continue;
        ::setsockopt(fd, IPPROTO_TCP, 1 /* TCP_NODELAY */, &one, sizeof one);
        serve(fd, key, bytes, gapMs, raw);
        ::close(fd);
    }
}

// Saving the window's six settings into a large settings file: one rewrite for all six
// against six rewrites of one entry each (how the close used to save), and reading one entry.
// Usage: bench_settings [MiB of other lines, default 15]
#include "platform/profile_core.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Seconds on the steady clock since start, as a double, so the millisecond figures keep their
// fractions.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char* argv[]) {
    // The padding size in MiB; atof gives 0 for a non-numeric argument, which leaves only the
    // three section lines.
    const double mib = argc > 1 ? std::atof(argv[1]) : 15.0;
    // mkdtemp fills in the trailing XXXXXX of this writable array in place, so folder names the
    // created directory afterwards.
    char folder[] = "/tmp/bench_settings-XXXXXX";
    if (!::mkdtemp(folder))
        return 1;
    const std::string path = std::string(folder) + "/qtest.ini";

    std::string content = "[Transport]\nService=old\n[Other]\n";
    const std::string line = "Note=" + std::string(74, 'n') + "\n";
    // Each padding line is 80 bytes ("Note=", 74 n's, newline), so the default 15 MiB gives about
    // 196,600 lines.
    while (content.size() + line.size() < std::size_t(mib * 1024 * 1024))
        content += line;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed open or a short write ends the run with status 1.
    if (fd < 0 || ::write(fd, content.data(), content.size()) != ssize_t(content.size()))
        return 1;
    ::close(fd);

    // The third field is passed as the secret flag, set here only for the password and the key.
    const std::vector<ProfileCore::Entry> six = {
        {"Service", "echo", false},   {"TCPAddress", "127.0.0.1", false}, {"TCPPort", "23", false},
        {"TCPUserID", "user", false}, {"TCPPassword", "secret", true},    {"TCPKey", "key", true},
    };
    auto start = std::chrono::steady_clock::now();
    const bool ok1 = ProfileCore::writeStrings(path, "Transport", six).ok;
    const double one = secondsSince(start);
    start = std::chrono::steady_clock::now();
    bool ok6 = true;
    for (const auto& e : six)
        ok6 = ok6 && ProfileCore::writeString(path, "Transport", e.key, e.value, e.secret).ok;
    const double each = secondsSince(start);
    start = std::chrono::steady_clock::now();
    // Checked below against "key", the value written for TCPKey above.
    const std::string value = ProfileCore::readString(path, "Transport", "TCPKey", "");
    const double read = secondsSince(start);

    std::printf("settings file of %.1f MiB\n", double(content.size()) / (1024 * 1024));
    std::printf("  six entries in one rewrite:        %8.1f ms%s\n", one * 1e3, ok1 ? "" : " FAIL");
    std::printf("  six rewrites of one entry (peer):  %8.1f ms%s\n", each * 1e3,
                ok6 ? "" : " FAIL");
    std::printf("  reading one entry:                 %8.1f ms%s\n", read * 1e3,
                value == "key" ? "" : " WRONG");
    ::unlink(path.c_str());
    ::rmdir(folder);
    // A wrong value read back is printed but does not change the exit status.
    return ok1 && ok6 ? 0 : 1;
}

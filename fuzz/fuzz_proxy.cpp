// The relay's two cores on hostile input: the decoder following a connection whatever either
// side sends, and the faults of one direction on a clock that moves on.
// - The decoder gives each chunk back as long as it came, in clear and masked; the masked copy
//   differs only by '*'; without a key, and up to the end of the service request, the chunk in
//   clear is the chunk as it came.
// - The shaper delivers exactly the bytes pushed, in order (up to the cut when one is set), and
//   never holds more than it was given.
//
// Input: a settings byte, a key-length byte (0 to 15) and the key, then chunks, each a header
// byte (the top bit: from the host; the rest: the length) and its bytes.
#include "cli/proxy_decode.h"
#include "cli/proxy_faults.h"
#include "fuzz_check.h"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t settings = data[0];
    const std::size_t keyLen = std::min<std::size_t>(data[1] & 0x0f, size - 2);
    std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string key(rest.substr(0, keyLen));
    rest.remove_prefix(keyLen);

    Cli::FaultSettings f;
    f.split = settings & 0x03;
    f.splitGapUs = (settings & 0x04) ? 1000 : 0;
    f.latencyUs = (settings & 0x08) ? 5000 : 0;
    f.coalesce = (settings & 0x10) != 0;
    f.cutAfter = (settings & 0x20) ? int64_t(keyLen * 7) : -1;
    f.bytesPerSec = (settings & 0x40) ? 20000 : 0;
    Cli::FaultShaper shaper(f);
    Cli::ProxyDecoder decoder(key);

    std::string pushed, delivered;
    int64_t now = 0;
    bool requestEnded = false;
    const auto drain = [&] {
        for (std::string_view r = shaper.ready(now); !r.empty(); r = shaper.ready(now)) {
            const std::size_t n = (r.size() + 1) / 2; // a short write now and then
            delivered.append(r.substr(0, n));
            shaper.wrote(n, now);
        }
    };
    while (!rest.empty()) {
        const uint8_t head = uint8_t(rest[0]);
        rest.remove_prefix(1);
        const std::string_view wire = rest.substr(0, head & 0x7f);
        rest.remove_prefix(wire.size());
        const bool fromHost = (head & 0x80) != 0;
        const Cli::DecodedChunk d = fromHost ? decoder.fromHost(wire) : decoder.fromClient(wire);
        FUZZ_CHECK(d.plain.size() == wire.size());
        FUZZ_CHECK(d.masked.size() == wire.size());
        for (std::size_t i = 0; i < wire.size(); ++i)
            FUZZ_CHECK(d.masked[i] == d.plain[i] || d.masked[i] == '*');
        if (key.empty())
            FUZZ_CHECK(d.plain == wire);
        if (!fromHost && !requestEnded) {
            // The request goes in clear up to its CR; what follows it may be under the key.
            const std::size_t cr = wire.find('\r');
            const std::size_t clear = cr == std::string_view::npos ? wire.size() : cr + 1;
            FUZZ_CHECK(std::string_view(d.plain).substr(0, clear) == wire.substr(0, clear));
            requestEnded = cr != std::string_view::npos;
        }
        FUZZ_CHECK(d.sessionAt == std::string::npos || d.sessionAt <= d.plain.size());
        decoder.takeNotes();

        shaper.push(wire, now);
        pushed.append(wire);
        FUZZ_CHECK(shaper.buffered() <= pushed.size() - delivered.size());
        drain();
        now += 700;
    }
    shaper.sourceEnded();
    for (int i = 0; i < 100000 && !shaper.finished(); ++i) {
        if (const auto w = shaper.wakeUs(now))
            now = std::max(now, *w);
        drain();
    }
    FUZZ_CHECK(shaper.finished());
    if (f.cutAfter >= 0)
        FUZZ_CHECK(delivered == pushed.substr(0, std::size_t(f.cutAfter)) ||
                   delivered == pushed);
    else
        FUZZ_CHECK(delivered == pushed);
    return 0;
}

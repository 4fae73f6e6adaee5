// Transcript and wire-trace writers: MB/s on 80-column host text written to /dev/null, beside a
// stamping filter (mawk printing strftime before each line) fed the same text in the same run.
// Usage: bench_evidence [MiB]   (default 256)
#include "bench_common.h"
#include "evidence/transcript.h"
#include "evidence/wire_trace.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// MB/s of feeding total bytes of text, again and again, in pieces of chunk bytes to write;
// close ends the run and is timed with it.
template <class Write, class Close>
double feedRate(const QByteArray& text, std::size_t chunk, std::size_t total, Write write,
                Close close) {
    const std::string_view all(text.constData(), std::size_t(text.size()));
    const double t0 = bench::wallSeconds();
    std::size_t done = 0;
    while (done < total) {
        for (std::size_t at = 0; at < all.size() && done < total; at += chunk) {
            const std::string_view piece = all.substr(at, chunk);
            write(piece);
            done += piece.size();
        }
    }
    close();
    return double(done) / 1e6 / (bench::wallSeconds() - t0);
}

double transcriptRate(const QByteArray& text, std::size_t chunk, std::size_t total) {
    evidence::TranscriptWriter writer;
    std::string reason;
    if (!writer.open("/dev/null", reason)) {
        std::fprintf(stderr, "%s\n", reason.c_str());
        std::exit(1);
    }
    return feedRate(
        text, chunk, total, [&](std::string_view piece) { writer.write(piece); },
        [&] { writer.close(); });
}

double traceRate(const QByteArray& text, std::size_t chunk, std::size_t total) {
    evidence::WireTraceWriter writer;
    // The heavier of the two: with the secrets asked for, keyed chunks show both blocks.
    writer.setShowSecrets(true);
    std::string reason;
    writer.open("/dev/null", reason);
    return feedRate(
        text, chunk, total,
        [&](std::string_view piece) {
            writer.record(evidence::Direction::Received, piece, piece, piece, true);
        },
        [&] { writer.close(); });
}

// The same text through mawk stamping each line (mawk's own output buffering, not per line).
double mawkRate(const QByteArray& text, std::size_t total) {
    FILE* p = popen("mawk '{ print strftime(\"[%Y-%m-%d %H:%M:%S]\"), $0 }' >/dev/null", "w");
    if (!p)
        return 0;
    const double t0 = bench::wallSeconds();
    std::size_t done = 0;
    while (done < total) {
        const std::size_t n = std::min(total - done, std::size_t(text.size()));
        if (std::fwrite(text.constData(), 1, n, p) != n)
            break;
        done += n;
    }
    if (pclose(p) != 0)
        return 0;
    return double(done) / 1e6 / (bench::wallSeconds() - t0);
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::size_t(std::atoi(argv[1])) : 256;
    const std::size_t total = mib << 20;
    const QByteArray text = bench::hostText(8 << 20);
    const double cpu0 = bench::cpuSeconds();
    std::printf("transcript, 80-column text to /dev/null, %zu MiB\n", mib);
    for (const std::size_t chunk :
         {std::size_t(1) << 10, std::size_t(4) << 10, std::size_t(64) << 10, std::size_t(4) << 20})
        std::printf("  chunks of %7zu bytes: %8.1f MB/s\n", chunk,
                    transcriptRate(text, chunk, total));
    std::printf("  peer: mawk stamping lines: %8.1f MB/s\n", mawkRate(text, total / 4));
    std::printf("wire trace (keyed, secrets shown: two hex blocks), 64 KiB chunks: %8.1f MB/s\n",
                traceRate(text, std::size_t(64) << 10, total / 8));
    std::printf("resident memory: %.1f MiB, CPU %.2f s\n", bench::residentMiB(),
                bench::cpuSeconds() - cpu0);
    return 0;
}

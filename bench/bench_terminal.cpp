// How fast received text goes into the terminal, and how long a poll tick holds the window.
//
//   1. intake: cryptRcv then the ring's intake (what termPut does), 1 GiB of 80-column lines
//      under a session key, in the chunks a tick takes;
//   2. the same rule measuring the whole cursor line with QFontMetricsF before each character,
//      for comparison;
//   3. whole ticks of the real window (rcv, cryptRcv, termPut, updateTerm) with the socket
//      always holding more than a tick takes, and updateTerm on its own.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "bench_common.h"
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "platform/socket_control.h"
#include "platform/tick_source.h"
#include "terminal/line_ring.h"
#include "terminal/term_pane.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <vector>

namespace {

// Processor seconds of this thread: on a machine shared with other work the wall clock also
// counts the time others had the processor.
double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

constexpr qsizetype kMiB = 1024 * 1024;
constexpr qsizetype kChunk = 4 * kMiB;      // the most one tick takes in
const QByteArray kKey = "QuillonBenchKey!"; // 16 characters: the stream's key position
                                            // comes back to 0 every 64 MiB

QByteArray encrypted(QByteArray text) {
    int32_t pos = 0;
    TCPIP::cryptInPlace(kKey, pos, text.data(), text.size());
    return text;
}

// A socket control that always has the next part of an endless encrypted stream waiting, as
// the real one does during a flood (its read buffer holds up to 8 MiB).
class FloodSocket : public Platform::SocketControl {
public:
    explicit FloodSocket(const QByteArray& stream) : m_stream(stream) {}
    qint64 taken = 0;
    int16_t State() const override { return sckConnected; }
    int32_t BytesReceived() const override { return 8 * kMiB; }
    bool GetData(QByteArray& data, int32_t maxLen) override {
        const qsizetype n = maxLen > 0 ? qMin<qsizetype>(maxLen, 8 * kMiB) : 8 * kMiB;
        data.clear();
        data.reserve(n);
        while (data.size() < n) {
            const qsizetype part = qMin(n - data.size(), m_stream.size() - m_pos);
            data.append(m_stream.constData() + m_pos, part);
            m_pos = (m_pos + part) % m_stream.size();
        }
        taken += n;
        return true;
    }
    bool SendData(const QByteArray&) override { return true; }
    void setRemoteHost(const QByteArray&) override {}
    void setRemotePort(int32_t) override {}
    void setLocalPort(int32_t) override {}
    void Connect() override {}
    void Close() override {}
    void Abort() override {}

private:
    QByteArray m_stream;
    qsizetype m_pos = 0;
};

void benchIntake(const QByteArray& stream, const Terminal::CharWidths& widths) {
    Terminal::LineRing ring;
    ring.setup(15, widths);
    TCPIP::sessKey = kKey;
    TCPIP::keyIn = 0;
    const qsizetype total = 1024 * kMiB;
    double readSec = 0, intakeSec = 0, cryptSec = 0;
    const double cpu0 = threadCpuSeconds();
    double intakeCpu = 0;
    for (qsizetype done = 0; done < total; done += kChunk) {
        const double t0 = bench::wallSeconds();
        // What the socket read gives: a fresh copy of the next chunk.
        const QByteArray chunk = stream.mid(done % stream.size(), kChunk);
        const double c1 = threadCpuSeconds();
        const double t1 = bench::wallSeconds();
        const QByteArray text = TCPIP::cryptRcv(chunk);
        const double t2 = bench::wallSeconds();
        ring.put(text, 431);
        const double t3 = bench::wallSeconds();
        intakeCpu += threadCpuSeconds() - c1;
        readSec += t1 - t0;
        cryptSec += t2 - t1;
        intakeSec += t3 - t1;
    }
    const double cpuAll = threadCpuSeconds() - cpu0;
    const double mb = double(total) / 1e6;
    std::printf("intake (cryptRcv + termPut), 1 GiB of 80-column lines, key set: %.0f MB/s "
                "(target >= 150 MB/s); by processor time %.0f MB/s\n",
                mb / intakeSec, mb / intakeCpu);
    std::printf("  of which cryptRcv %.0f MB/s, termPut %.0f MB/s; with the copy out of the "
                "socket buffer %.0f MB/s (by processor time %.0f MB/s)\n",
                mb / cryptSec, mb / (intakeSec - cryptSec), mb / (intakeSec + readSec),
                mb / cpuAll);
    std::printf("  last line taken in: \"%s\"\n", ring.lines[size_t(ring.curLine)].constData());

    // Without the cipher: the ring alone.
    TCPIP::sessKey.clear();
    const QByteArray plain = bench::hostText(64 * kMiB);
    const double t0 = bench::wallSeconds(), c0 = threadCpuSeconds();
    for (qsizetype done = 0; done < 512 * kMiB; done += plain.size())
        ring.put(plain, 431);
    std::printf("  termPut alone, no key: %.0f MB/s (by processor time %.0f MB/s)\n",
                512.0 * kMiB / 1e6 / (bench::wallSeconds() - t0),
                512.0 * kMiB / 1e6 / (threadCpuSeconds() - c0));
}

// The rule as written, measuring the whole cursor line before each character.
void benchWholeLineMeasure(const QFont& font) {
    const QFontMetricsF fm(font);
    std::vector<QByteArray> lines(15);
    int cur = 0, top = 0;
    const QByteArray text = bench::hostText(kMiB / 2);
    const double t0 = bench::wallSeconds();
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == 8) {
            lines[size_t(cur)].chop(1);
        } else if (c == 13 || c >= 32) {
            if (c == 13 || fm.horizontalAdvance(QString::fromLatin1(lines[size_t(cur)])) >= 431) {
                cur = (cur + 1) % 15;
                if (cur == top)
                    top = (top + 1) % 15;
                lines[size_t(cur)].clear();
            }
            if (c != 13)
                lines[size_t(cur)].append(ch);
        }
    }
    std::printf("for comparison, measuring the whole cursor line before each character: "
                "%.2f MB/s\n",
                double(text.size()) / 1e6 / (bench::wallSeconds() - t0));
}

void benchTicks(const QByteArray& stream) {
    QTemporaryDir folder;
    Platform::setProgramFolder(folder.path());
    auto owned = std::make_unique<FloodSocket>(stream);
    FloodSocket* sock = owned.get();
    frmMain form(std::move(owned));
    form.Form_Load();
    form.show();
    form.timData->stop(); // ticks are driven by hand below
    QApplication::processEvents();
    TCPIP::sessKey = kKey;
    TCPIP::keyIn = 0;
    form.connected = true;
    form.timData_Timer(); // the first tick

    std::vector<double> ms, cpuMs;
    const double wall0 = bench::wallSeconds();
    const qint64 taken0 = sock->taken;
    for (int k = 0; k < 100; ++k) {
        const double t0 = bench::wallSeconds(), c0 = threadCpuSeconds();
        form.timData_Timer();
        ms.push_back((bench::wallSeconds() - t0) * 1000);
        cpuMs.push_back((threadCpuSeconds() - c0) * 1000);
        QApplication::processEvents(); // the pane's repaint from the backing image
    }
    const double wall = bench::wallSeconds() - wall0;
    std::sort(ms.begin(), ms.end());
    std::sort(cpuMs.begin(), cpuMs.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    const double perTick = double(sock->taken - taken0) / double(ms.size());
    std::printf("window tick with more waiting than a tick takes (%.1f MB per tick, in its "
                "%d ms budget): mean %.1f ms, median %.1f ms, longest %.1f ms (target: no tick "
                "over 50 ms); processor time median %.1f ms, longest %.1f ms\n",
                perTick / 1e6, form.tickBudgetMs, sum / double(ms.size()), ms[ms.size() / 2],
                ms.back(), cpuMs[cpuMs.size() / 2], cpuMs.back());
    std::printf("  back to back, ticks and repaints take in %.0f MB/s; at one tick per 100 ms "
                "a tick's budget allows up to %.0f MB/s\n",
                double(sock->taken - taken0) / 1e6 / wall, perTick * 10 / 1e6);

    // updateTerm on a full ring of 80-column text.
    const int reps = 2000;
    const double t0 = bench::wallSeconds();
    for (int k = 0; k < reps; ++k)
        form.updateTerm();
    std::printf("  updateTerm with all %d rows in use: %.0f us a call\n", form.ring.nLines,
                (bench::wallSeconds() - t0) * 1e6 / reps);
    form.connected = false;
}

} // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QFont font = Terminal::paneFontDefault();
    const Terminal::CharWidths widths = Terminal::CharWidths::measure(font);
    const QByteArray stream = encrypted(bench::hostText(64 * kMiB));
    benchIntake(stream, widths);
    benchWholeLineMeasure(font);
    benchTicks(stream);
    return 0;
}

// What the window costs while text trickles in, and while a long paste goes out, over real
// loopback TCP against a host process:
//
//   trickle: the host fills the rows, then sends a few bytes every 10 ms; prints the client's
//            processor time as a share of one core and the longest poll tick. Once with
//            ordinary 80-column text, once with rows full of soft hyphens (0xAD, which measure
//            nothing, so a row holds 32767 of them): the cost of a redraw must not depend on
//            what the rows hold;
//   paste:   1 MB of 80-column lines pasted to the host (which reads and drops it); prints how
//            long it took, the longest poll tick and the longest the event loop stood still.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise. An argument gives the
// trickle's length in seconds instead of 20.
#include "window_host.h"

#include <QApplication>
#include <QEventLoop>
#include <QTemporaryDir>

namespace {

using namespace bench;

void trickle(frmMain& form, const char* what, Host host, const HostPlan& plan, double seconds) {
    logIn(form, host);
    TickClock ticks(form.timData);
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit); // the rows fill
    loop.exec();
    const size_t tick0 = ticks.wallMs.size();
    const double t0 = wallSeconds(), cpu0 = cpuSeconds();
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double wall = wallSeconds() - t0, cpu = cpuSeconds() - cpu0;
    const std::vector<double> during(ticks.wallMs.begin() + long(tick0), ticks.wallMs.end());
    std::printf("trickle, %s, a piece every %d ms: %.2f s of processor time in %.1f s = %.1f%% "
                "of one core (target < 5%%); longest tick %.1f ms (target <= 20 ms), median "
                "%.2f ms\n",
                what, plan.everyMs, cpu, wall, 100 * cpu / wall, percentile(during, 1),
                percentile(during, 0.5));
    form.connected = false;
    form.sock->Abort();
    stopHost(host);
}

void paste(frmMain& form, Host host) {
    logIn(form, host);
    form.confirmPaste = [](const Terminal::PastePlan&) { return true; };
    QByteArray text = hostText(1000 * 1000);
    text.replace("\r\n", "\n");
    TickClock ticks(form.timData);
    LoopProbe probe;
    QEventLoop loop;
    form.paster.finished = [&](bool) { loop.quit(); };
    const double t0 = wallSeconds(), cpu0 = cpuSeconds();
    form.pasteText(QString::fromLatin1(text));
    loop.exec();
    const double wall = wallSeconds() - t0, cpu = cpuSeconds() - cpu0;
    std::printf("paste of 1 MB (%lld lines) to the host: sent in %.2f s, processor %.2f s; "
                "longest tick %.1f ms, longest the event loop stood still %.1f ms (target: "
                "none over 50 ms)\n",
                static_cast<long long>(text.count('\n')), wall, cpu, percentile(ticks.wallMs, 1),
                probe.longestGapMs());
    form.connected = false;
    form.sock->Abort();
    stopHost(host);
}

QByteArray rowsOf(const QByteArray& line, int rows) {
    QByteArray text;
    for (int r = 0; r < rows; ++r)
        text += line + "\r\n";
    return text;
}

} // namespace

int main(int argc, char* argv[]) {
    const double seconds = argc > 1 ? QByteArray(argv[1]).toDouble() : 20;
    HostPlan plain;
    plain.first = hostText(16 * 80);
    plain.piece = "x";
    plain.everyMs = 10;
    HostPlan hyphens;
    hyphens.first = rowsOf(QByteArray(32767, '\xad'), 16);
    hyphens.piece = QByteArray(8, '\xad');
    hyphens.everyMs = 10;
    // The hosts are forked before any Qt object exists in this process.
    const Host plainHost = startHost(plain);
    const Host hyphenHost = startHost(hyphens);
    const Host sink = startHost(HostPlan{});

    BenchWindow window(argc, argv, std::make_unique<Platform::QtSocketControl>());
    frmMain& form = window.form;

    trickle(form, "ordinary text", plainHost, plain, seconds);
    trickle(form, "rows full of soft hyphens", hyphenHost, hyphens, seconds);
    paste(form, sink);
    std::fflush(stdout);
    std::_Exit(0);
}

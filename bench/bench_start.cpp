// From start to a shown window: the time from starting the program file to the first paint
// of the window, and the resident memory then.
//
// The bench starts itself again and again as a child (one cold run, then warm runs). A child
// does what the program's own main does (QApplication, frmMain with the real socket control,
// Form_Load, show) and stops at the first paint of the terminal pane, the window's last
// control to be painted. The clock starts just before the child program is executed.
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise (under xvfb-run it
// measures a real X server).
#include "bench_common.h"
#include "main_window/frm_main.h"
#include "platform/qt_socket_control.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reports once the pane has been painted, after the paint has run.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(double startedAt) : m_startedAt(startedAt) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, [this] {
                std::printf("%.3f %.2f\n", (bench::wallSeconds() - m_startedAt) * 1000,
                            bench::residentMiB());
                std::fflush(stdout);
                std::_Exit(0); // no unload: it would write a settings file
            });
        }
        return false;
    }

private:
    double m_startedAt;
    bool m_seen = false;
};

int child(int argc, char* argv[], double startedAt) {
    QApplication app(argc, argv);
    frmMain form(std::make_unique<Platform::QtSocketControl>());
    FirstPaint firstPaint(startedAt);
    form.pic->installEventFilter(&firstPaint);
    form.Form_Load();
    form.show();
    return app.exec();
}

struct Run {
    double ms = 0, rssMiB = 0;
};

Run runChild(const char* self) {
    int fds[2];
    if (pipe(fds) != 0)
        std::abort();
    const double t0 = bench::wallSeconds();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        char started[64];
        std::snprintf(started, sizeof started, "%.9f", t0);
        execl(self, self, "--child", started, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, size_t(n));
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    Run run;
    if (std::sscanf(out.c_str(), "%lf %lf", &run.ms, &run.rssMiB) != 2) {
        std::printf("the child printed no figures: %s\n", out.c_str());
        std::exit(1);
    }
    return run;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 3 && std::strcmp(argv[1], "--child") == 0)
        return child(argc, argv, std::atof(argv[2]));

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const Run cold = runChild(argv[0]);
    std::vector<double> ms, rss;
    for (int k = 0; k < 15; ++k) {
        const Run run = runChild(argv[0]);
        ms.push_back(run.ms);
        rss.push_back(run.rssMiB);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start to the first paint of the window (%s platform): first run %.0f ms; warm "
                "runs median %.0f ms, slowest %.0f ms (target < 200 ms warm)\n",
                qgetenv("QT_QPA_PLATFORM").constData(), cold.ms, ms[ms.size() / 2], ms.back());
    std::printf(
        "  resident memory at the first paint: %.1f MiB, at most %.1f MiB (target < 45 MB)\n",
        cold.rssMiB, *std::max_element(rss.begin(), rss.end()));
    return 0;
}

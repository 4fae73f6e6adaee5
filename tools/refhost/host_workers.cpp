/*
 * Starts the worker threads, each with a context object moved into it, so that calls queued on
 * that context run on that thread's event loop. The per-worker session counts, changed by the
 * caller through adjust, steer leastBusy. stop runs a last call on each thread in turn, waiting
 * for it, then quits that thread, and joins them all at the end; it acts only once.
 */
#include "host_workers.h"

#include <QMetaObject>

namespace RefHost {

HostWorkers::HostWorkers(int n) {
    for (int i = 0; i < qMax(1, n); ++i) {
        auto w = std::make_unique<Worker>();
        w->thread.setObjectName(QStringLiteral("host-%1").arg(i));
        w->context = new QObject;
        w->context->moveToThread(&w->thread);
        QObject::connect(&w->thread, &QThread::finished, w->context, &QObject::deleteLater);
        w->thread.start();
        m_threads.push_back(std::move(w));
    }
}

HostWorkers::~HostWorkers() {
    stop([](int) {});
}

int HostWorkers::leastBusy() const {
    // Ties go to the lowest index: counts 2, 1, 1 pick worker 1.
    int best = 0;
    for (int i = 1; i < size(); ++i)
        if (sessions(i) < sessions(best))
            best = i;
    return best;
}

void HostWorkers::post(int i, std::function<void()> fn) {
    QMetaObject::invokeMethod(context(i), std::move(fn), Qt::QueuedConnection);
}

void HostWorkers::run(int i, const std::function<void()>& fn) {
    QMetaObject::invokeMethod(context(i), fn, Qt::BlockingQueuedConnection);
}

void HostWorkers::stop(const std::function<void(int)>& lastCall) {
    if (m_stopped)
        return;
    m_stopped = true;
    for (int i = 0; i < size(); ++i) {
        // run blocks until the call is done, so lastCall can be taken by reference.
        run(i, [&lastCall, i] { lastCall(i); });
        m_threads[std::size_t(i)]->thread.quit();
    }
    for (auto& w : m_threads)
        w->thread.wait();
}

} // namespace RefHost

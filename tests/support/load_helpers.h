// Running the load engine from a test: in a thread, while the test's own thread serves an
// in-process host (ScriptedHost) on its event loop; and the settings the tests start from.
#pragma once

#include "load/load_run.h"

#include <QtTest>

#include <atomic>
#include <string>
#include <thread>

namespace LoadTest {

// Runs a load in a thread while this thread's event loop serves the scripted host.
inline Load::LoadResult runAgainst(Load::LoadConfig cfg, const std::atomic<bool>* stop = nullptr) {
    Load::LoadResult result;
    std::atomic<bool> done{false};
    std::thread t([&] {
        result = Load::runLoad(cfg, nullptr, stop);
        done = true;
    });
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 60000);
    t.join();
    Q_ASSERT(ended);
    return result;
}

inline Load::LoadConfig baseConfig(quint16 port) {
    Load::LoadConfig cfg;
    cfg.fields.userId = "ann";
    cfg.fields.password = "ann-secret";
    cfg.fields.address = "127.0.0.1";
    cfg.fields.port = std::to_string(port);
    cfg.fields.service = "plain";
    cfg.concurrency = 1; // the scripted host serves one connection at a time
    cfg.rampSec = 0;
    cfg.count = 3;
    cfg.threads = 1;
    cfg.sessionTimeoutMs = 2000;
    return cfg;
}

} // namespace LoadTest

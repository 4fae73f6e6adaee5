/*
 * Gives each login step its report name, records one failure into a worker's stats, and folds
 * another worker's stats into this one. A failure raises the run's total, its step's count and its
 * kind's tally; the kind keeps at most kTextsPerKind distinct (step, text) pairs, so a text past
 * that cap still counts toward the kind. Merging sums counts and histograms, keeps the later of
 * each timestamp, and applies the same cap.
 */
#include "load/load_stats.h"

#include <algorithm>

namespace Load {

const char* stepName(Step step) {
    switch (step) {
    case Step::Connect:
        return "connect";
    case Step::Service:
        return "service";
    case Step::KeyDelta:
        return "keydelta";
    case Step::Login:
        return "login";
    case Step::Expect:
        return "expect";
    }
    // Reached only for a value outside the five enumerators.
    return "?";
}

void LoadStats::fail(Step step, const std::string& kind, const std::string& text) {
    ++failed;
    ++steps[std::size_t(step)].failures;
    FailureTally& t = failures[kind];
    ++t.count;
    // The same text under two steps is kept as two entries.
    const std::pair<int, std::string> key(int(step), text);
    const auto it = t.texts.find(key);
    if (it != t.texts.end())
        ++it->second;
    else if (t.texts.size() < kTextsPerKind)
        t.texts.emplace(key, 1);
}

void LoadStats::merge(const LoadStats& other) {
    for (int i = 0; i < kSteps; ++i) {
        steps[std::size_t(i)].times.merge(other.steps[std::size_t(i)].times);
        steps[std::size_t(i)].failures += other.steps[std::size_t(i)].failures;
        steps[std::size_t(i)].bytes += other.steps[std::size_t(i)].bytes;
    }
    for (const auto& [kind, tally] : other.failures) {
        FailureTally& t = failures[kind];
        t.count += tally.count;
        for (const auto& [text, n] : tally.texts) {
            const auto it = t.texts.find(text);
            if (it != t.texts.end())
                it->second += n;
            else if (t.texts.size() < kTextsPerKind)
                t.texts.emplace(text, n);
        }
    }
    started += other.started;
    loggedIn += other.loggedIn;
    completed += other.completed;
    failed += other.failed;
    cut += other.cut;
    hostBusy += other.hostBusy;
    // Both sides stamp from the same monotonic clock, so the larger value is the later event.
    lastStartUs = std::max(lastStartUs, other.lastStartUs);
    loopLag.merge(other.loopLag);
    lagP99PerSecond.merge(other.lagP99PerSecond);
    keyDeltaWithReply += other.keyDeltaWithReply;
    lastLoginUs = std::max(lastLoginUs, other.lastLoginUs);
}

} // namespace Load

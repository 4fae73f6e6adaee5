/*
 * Turns a finished run's LoadResult, with its config, into four texts: a summary for people, one
 * JSON object, and the Locust stats and failures CSV layouts. Each public function walks the same
 * LoadStats: the session counters, the failures grouped by kind with their texts per step, and the
 * per-step time histograms in microseconds, shown as milliseconds. Every rate is taken over
 * rateSpan, so the summary, the JSON and the CSV agree. The functions only read their inputs and
 * may be called in any order.
 */
#include "load/load_report.h"

#include "protocol/host_login.h"
#include "protocol/reply.h"
#include "protocol/safe_text.h"

#include <cstdio>
#include <iterator>

namespace Load {

namespace {

// The summary table's columns p50, p90, p99 and p99.9, in the order of its header row; max is
// printed separately.
constexpr double kPercentiles[] = {0.5, 0.9, 0.99, 0.999};
// The percentile columns Locust writes.
constexpr double kLocustPercentiles[] = {0.5,  0.66, 0.75,  0.8,    0.9, 0.95,
                                         0.98, 0.99, 0.999, 0.9999, 1.0};

// Formats one double through a printf format that must take exactly one double; output longer than
// 63 characters is cut short by snprintf.
std::string fmt(const char* f, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, f, v);
    return buf;
}

// Microseconds to milliseconds as a double, e.g. 1500 us gives 1.5.
double ms(uint64_t us) {
    return double(us) / 1000.0;
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c); // bytes read as Latin-1
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// Leaves a field bare unless it holds a comma, quote, CR or LF; otherwise it is wrapped in quotes
// with inner quotes doubled, e.g. a"b,c becomes "a""b,c".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

double perSecond(uint64_t n, double seconds) {
    // A span of zero or less yields 0 instead of dividing by it.
    return seconds > 0 ? double(n) / seconds : 0.0;
}

// The span the rates are taken over, in the summary and the CSV alike: while logins came, so
// that sessions that only run out their timeouts after the last login do not dilute them.
double rateSpan(const LoadResult& r) {
    // loginSeconds stays 0 when no login succeeded; the whole run's length is used then.
    return r.loginSeconds > 0 ? r.loginSeconds : r.seconds;
}

double loginRate(const LoadResult& r) {
    return perSecond(r.stats.loggedIn, rateSpan(r));
}

// The rate the logins started at, beside the rate asked: started, against those due by the
// latest start (a generator that falls behind starts them late or not at all).
double rateReached(const LoadConfig& cfg, const LoadResult& r) {
    // Scales the asked rate by started over due: asking 100/s with 500 due and 450 started reports
    // 90. With fewer than one login due, the asked rate is reported as is.
    const double due = arrivalsBy(cfg.rate, cfg.rampSec, r.startSeconds);
    return due >= 1 ? cfg.rate * double(r.stats.started) / due : cfg.rate;
}

// The generator's own lateness, and warnings when it spoils what it measures.
std::string generatorText(const LoadConfig& cfg, const LoadResult& r) {
    const LoadStats& s = r.stats;
    std::string out;
    if (cfg.rate > 0) {
        const double reached = rateReached(cfg, r);
        out += fmt("rate: %g logins/s asked", cfg.rate) + fmt(", %.1f reached\n", reached);
        // Warns below 95% of the asked rate: asking 200/s, a reached rate of 185 is under 190 and
        // warns.
        if (reached < 0.95 * cfg.rate)
            out += "warning: the generator fell behind the rate asked; each login is still timed "
                   "from when it was due (use more --threads or a lower -r)\n";
    }
    // The highest of the per-second p99 lags, that is, the p99 of the worst second.
    const uint64_t worst = s.lagP99PerSecond.max();
    out += fmt("event-loop lag (ms): p99 of the worst second %.3f", ms(worst)) +
           fmt(", of the median second %.3f\n", ms(s.lagP99PerSecond.percentile(0.5)));
    // The median Service step time; it is 0 when no service reply was timed, and the comparison is
    // then skipped.
    const uint64_t reply = s.steps[std::size_t(Step::Service)].times.percentile(0.5);
    if (reply > 0 && worst > reply)
        out += fmt("warning: the generator's loop lagged %.3f ms", ms(worst)) +
               ", more than the host's reply time it measures" +
               fmt(" (service p50 %.3f ms)", ms(reply)) +
               ": the figures are partly the generator's (use more --threads or fewer "
               "sessions)\n";
    return out;
}

// Describes the load shape: concurrency takes precedence over rate, and duration and count appear
// only when set, e.g. "50 concurrent, 30 s, 1000 logins, 4 threads".
std::string mode(const LoadConfig& cfg) {
    std::string m = cfg.concurrency > 0 ? std::to_string(cfg.concurrency) + " concurrent"
                                        : fmt("%g logins/s", cfg.rate);
    if (cfg.durationSec > 0)
        m += fmt(", %g s", cfg.durationSec);
    if (cfg.count)
        m += ", " + std::to_string(cfg.count) + " logins";
    return m + ", " + std::to_string(cfg.threads) + (cfg.threads == 1 ? " thread" : " threads");
}

} // namespace

std::string summaryText(const LoadConfig& cfg, const LoadResult& r) {
    const LoadStats& s = r.stats;
    std::string out = "quillon-cli load: " + cfg.fields.address + ":" + cfg.fields.port +
                      ", service '" + Protocol::safeText(cfg.fields.service) + "'" +
                      (cfg.fields.key.empty() ? "" : ", keyed") + "; " + mode(cfg) + "\n";
    // Counts go through %.0f as doubles; the cut count appears only when nonzero.
    out += fmt("sessions: %.0f started", double(s.started)) +
           fmt(", %.0f logged in", double(s.loggedIn)) +
           fmt(", %.0f completed", double(s.completed)) + fmt(", %.0f failed", double(s.failed)) +
           (s.cut ? fmt(", %.0f cut", double(s.cut)) : std::string()) +
           fmt(" in %.2f s\n", r.seconds);
    out += fmt("logins/s: %.1f\n", loginRate(r));
    out += generatorText(cfg, r);
    // The hazards block appears only when at least one was counted.
    if (s.keyDeltaWithReply)
        out += std::string("hazards (not failures):\n  ") + keyDeltaWithReplyName +
               fmt("%8.0f\n", double(s.keyDeltaWithReply)) + "    " + keyDeltaWithReplyText + "\n";
    if (s.hostBusy)
        out += fmt("host at its limit: %.0f logins answered \"", double(s.hostBusy)) +
               std::string(Protocol::cutAtCr(Protocol::hostBusyReply())) + "\"; " + hostBusyAdvice +
               "\n";
    if (!s.failures.empty()) {
        out += "failures by kind:\n";
        for (const auto& [kind, t] : s.failures) {
            // Pads each kind name to 16 columns; a longer name gets one space.
            out += "  " + kind + std::string(kind.size() < 16 ? 16 - kind.size() : 1, ' ') +
                   fmt("%8.0f\n", double(t.count));
            for (const auto& [where, n] : t.texts)
                out += fmt("    %8.0f  ", double(n)) + stepName(Step(where.first)) + ": " +
                       Protocol::safeText(where.second) + "\n";
        }
    }
    out += "latency (ms)       count       p50       p90       p99     p99.9       max\n";
    for (int i = 0; i < kSteps; ++i) {
        const StepTally& t = s.steps[std::size_t(i)];
        // Steps that neither timed anything nor failed are left out of the table.
        if (t.times.count() == 0 && t.failures == 0)
            continue;
        std::string name = stepName(Step(i));
        out += "  " + name + std::string(10 - name.size(), ' ') +
               fmt("%12.0f", double(t.times.count()));
        for (const double q : kPercentiles)
            out += fmt("%10.3f", ms(t.times.percentile(q)));
        out += fmt("%10.3f\n", ms(t.times.max()));
    }
    return out;
}

// Unlike the summary, every step appears here even when empty, and the hazards object is always
// present; rate_reached is written only in rate mode.
std::string summaryJson(const LoadConfig& cfg, const LoadResult& r) {
    const LoadStats& s = r.stats;
    std::string out = "{\"host\":" + jsonString(cfg.fields.address) +
                      ",\"port\":" + jsonString(cfg.fields.port) +
                      ",\"service\":" + jsonString(cfg.fields.service) +
                      ",\"keyed\":" + (cfg.fields.key.empty() ? "false" : "true") +
                      ",\"threads\":" + std::to_string(cfg.threads);
    if (cfg.concurrency > 0)
        out += ",\"concurrency\":" + std::to_string(cfg.concurrency);
    else
        out += ",\"rate\":" + fmt("%g", cfg.rate);
    // Counters go in as integers, while rates and times are fixed to one or three decimals.
    out += fmt(",\"seconds\":%.3f", r.seconds) + ",\"started\":" + std::to_string(s.started) +
           ",\"logged_in\":" + std::to_string(s.loggedIn) +
           ",\"completed\":" + std::to_string(s.completed) +
           ",\"failed\":" + std::to_string(s.failed) + ",\"cut\":" + std::to_string(s.cut) +
           ",\"host_busy\":" + std::to_string(s.hostBusy) +
           fmt(",\"logins_per_second\":%.1f", loginRate(r)) +
           (cfg.rate > 0 ? fmt(",\"rate_reached\":%.1f", rateReached(cfg, r)) : std::string()) +
           fmt(",\"loop_lag_p99_ms\":%.3f", ms(s.lagP99PerSecond.max())) + ",\"hazards\":{" +
           jsonString(keyDeltaWithReplyName) + ":" + std::to_string(s.keyDeltaWithReply) +
           "},\"failures\":{";
    // Tracks the first entry so that commas go only between entries.
    bool first = true;
    for (const auto& [kind, t] : s.failures) {
        out += std::string(first ? "" : ",") + jsonString(kind) +
               ":{\"count\":" + std::to_string(t.count) + ",\"texts\":{";
        bool firstText = true;
        for (const auto& [where, n] : t.texts) {
            out += std::string(firstText ? "" : ",") +
                   jsonString(std::string(stepName(Step(where.first))) + ": " + where.second) +
                   ":" + std::to_string(n);
            firstText = false;
        }
        out += "}}";
        first = false;
    }
    out += "},\"steps\":{";
    for (int i = 0; i < kSteps; ++i) {
        const StepTally& t = s.steps[std::size_t(i)];
        out += std::string(i ? "," : "") + jsonString(stepName(Step(i))) +
               ":{\"count\":" + std::to_string(t.times.count()) +
               ",\"failures\":" + std::to_string(t.failures) +
               fmt(",\"mean_ms\":%.3f", t.times.mean() / 1000) +
               fmt(",\"p50_ms\":%.3f", ms(t.times.percentile(0.5))) +
               fmt(",\"p90_ms\":%.3f", ms(t.times.percentile(0.9))) +
               fmt(",\"p99_ms\":%.3f", ms(t.times.percentile(0.99))) +
               fmt(",\"p99_9_ms\":%.3f", ms(t.times.percentile(0.999))) +
               fmt(",\"max_ms\":%.3f}", ms(t.times.max()));
    }
    // Closes the steps object and the outer object.
    return out + "}}";
}

// Writes one row per step that has data, an optional hazard row, then an Aggregated row over the
// merged step histograms. Request Count is the timed samples plus failures, so failures are
// counted without times. Median Response Time is rounded to whole ms like the percentile columns;
// average, min and max keep three decimals.
std::string locustStatsCsv(const LoadResult& r) {
    std::string out = "Type,Name,Request Count,Failure Count,Median Response Time,Average Response "
                      "Time,Min Response Time,Max Response Time,Average Content Size,Requests/s,"
                      "Failures/s,50%,66%,75%,80%,90%,95%,98%,99%,99.9%,99.99%,100%\n";
    Histogram all;
    uint64_t allFailures = 0, allBytes = 0;
    const auto row = [&](const std::string& type, const std::string& name, const Histogram& h,
                         uint64_t failures, uint64_t bytes) {
        const uint64_t requests = h.count() + failures;
        out += type + "," + name + "," + std::to_string(requests) + "," + std::to_string(failures) +
               "," + fmt("%.0f", ms(h.percentile(0.5))) + "," + fmt("%.3f", h.mean() / 1000) + "," +
               fmt("%.3f", ms(h.min())) + "," + fmt("%.3f", ms(h.max())) + "," +
               fmt("%.1f", requests ? double(bytes) / double(requests) : 0.0) + "," +
               fmt("%.3f", perSecond(requests, rateSpan(r))) + "," +
               fmt("%.3f", perSecond(failures, rateSpan(r)));
        for (const double q : kLocustPercentiles)
            out += requests && h.count() ? fmt(",%.0f", ms(h.percentile(q))) : std::string(",N/A");
        out += "\n";
    };
    for (int i = 0; i < kSteps; ++i) {
        const StepTally& t = r.stats.steps[std::size_t(i)];
        if (t.times.count() == 0 && t.failures == 0)
            continue;
        row("quillon", stepName(Step(i)), t.times, t.failures, t.bytes);
        // Only step rows feed the aggregate; the hazard row below is left out.
        all.merge(t.times);
        allFailures += t.failures;
        allBytes += t.bytes;
    }
    // A hazard is no request of its own: a row with its count, no failure and no times, kept
    // out of the aggregate.
    if (const uint64_t n = r.stats.keyDeltaWithReply) {
        out += std::string("hazard,") + keyDeltaWithReplyName + "," + std::to_string(n) +
               ",0,N/A,N/A,N/A,N/A,0.0," + fmt("%.3f", perSecond(n, rateSpan(r))) + ",0.000";
        for (std::size_t i = 0; i < std::size(kLocustPercentiles); ++i)
            out += ",N/A";
        out += "\n";
    }
    // The aggregate row has an empty Type.
    row("", "Aggregated", all, allFailures, allBytes);
    return out;
}

std::string locustFailuresCsv(const LoadResult& r) {
    // The error reads "kind: text", as the Locust user of this project reports it.
    std::string out = "Method,Name,Error,Occurrences\n";
    // One row per step and text within each kind, with the count of times that text came.
    for (const auto& [kind, t] : r.stats.failures)
        for (const auto& [where, n] : t.texts)
            out += std::string("quillon,") + stepName(Step(where.first)) + "," +
                   csvField(kind + ": " + Protocol::safeText(where.second)) + "," +
                   std::to_string(n) + "\n";
    return out;
}

} // namespace Load

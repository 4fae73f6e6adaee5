// Opening the trace and the transcript, and writing whole output files the same guarded way.
#include "cli/evidence_files.h"

#include "cli/secrets.h"

namespace Cli {

bool writeWholeFile(const std::string& path, const std::string& text, std::string& err,
                    std::string& notice) {
    evidence::Sink sink;
    if (!sink.open(path, evidence::OpenMode::Truncate, err))
        return false;
    // The notice is taken right after open, so the caller gets it even when the write then fails.
    notice = sink.notice();
    sink.put(text);
    sink.close();
    // put and close return nothing here. Failure is read once, at the end, from the sink.
    if (sink.failed()) {
        err = sink.error();
        return false;
    }
    return true;
}

bool EvidenceFiles::open(const Options& opt, std::vector<std::string> secrets, int64_t startUs,
                         std::string& err) {
    if (!opt.tracePath.empty()) {
        m_trace = std::make_unique<evidence::WireTraceWriter>();
        // The trace counts from the run's start, as the -v progress prefix does.
        m_trace->setStart(startUs * 1000);
        m_trace->setShowSecrets(opt.traceSecrets);
        m_trace->setSecrets(std::move(secrets));
        if (!m_trace->open(opt.tracePath, err)) {
            m_trace.reset();
            return false;
        }
        if (!m_trace->notice().empty())
            m_notices.push_back(m_trace->notice());
    }
    // With a trace, secrets was moved into the writer and this loop wipes the moved-from strings.
    // Without one, it wipes the copies the caller passed.
    for (std::string& s : secrets)
        wipe(s);
    if (!opt.transcriptPath.empty()) {
        m_transcript = std::make_unique<evidence::TranscriptWriter>();
        if (!m_transcript->open(opt.transcriptPath, err)) {
            m_transcript.reset();
            return false;
        }
        if (!m_transcript->notice().empty())
            m_notices.push_back(m_transcript->notice());
    }
    return true;
}

// When both files failed, the trace's error is the one returned.
std::string EvidenceFiles::error() const {
    if (m_trace && m_trace->failed())
        return m_trace->error();
    if (m_transcript && m_transcript->failed())
        return m_transcript->error();
    return {};
}

void EvidenceFiles::close() {
    if (m_trace)
        m_trace->close();
    if (m_transcript)
        m_transcript->close();
}

} // namespace Cli

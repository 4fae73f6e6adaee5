// The trace and transcript files a run was asked for (--trace, --transcript).
#pragma once

#include "cli/options.h"
#include "evidence/transcript.h"
#include "evidence/wire_trace.h"

#include <memory>
#include <string>
#include <vector>

namespace Cli {

// Writes text as the whole of the file at path, opened as transcripts and traces are (no
// symbolic link, FIFO or file of another user; created 0600). False with err set on failure;
// notice as EvidenceFiles::notices() gives it (empty when nothing to tell).
bool writeWholeFile(const std::string& path, const std::string& text, std::string& err,
                    std::string& notice);

class EvidenceFiles {
public:
    // Opens what the options name. `secrets` are masked in the trace unless --trace-secrets.
    // False with `err` set when a file cannot be opened.
    bool open(const Options& opt, std::vector<std::string> secrets, int64_t startUs,
              std::string& err);
    evidence::WireTraceWriter* trace() { return m_trace.get(); }
    evidence::TranscriptWriter* transcript() { return m_transcript.get(); }
    // What opening changed that the user should know of (a mode made private), one a line.
    const std::vector<std::string>& notices() const { return m_notices; }
    // The first write error of either file, empty when none.
    std::string error() const;
    void close();

private:
    std::unique_ptr<evidence::WireTraceWriter> m_trace;
    std::unique_ptr<evidence::TranscriptWriter> m_transcript;
    std::vector<std::string> m_notices;
};

} // namespace Cli

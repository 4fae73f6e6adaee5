// The end of a load run on paper: the summary people read, one JSON object for CI, and the
// statistics in the column layout Locust writes (PREFIX_stats.csv and PREFIX_failures.csv), so
// that charts made for Locust read them.
#pragma once

#include "load/load_config.h"
#include "load/load_run.h"

#include <string>

namespace Load {

std::string summaryText(const LoadConfig& cfg, const LoadResult& r);
std::string summaryJson(const LoadConfig& cfg, const LoadResult& r);
std::string locustStatsCsv(const LoadResult& r);
// Its PREFIX_failures.csv, the host's texts escaped (quillon-cli load writes both files through
// its guarded output files).
std::string locustFailuresCsv(const LoadResult& r);

} // namespace Load

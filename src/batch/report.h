#pragma once

// The results of kelvara-measure as a table, CSV or JSON.

#include "batch/batch.h"
#include "batch/options.h"

#include <QString>

#include <vector>

namespace kelvara {

QString format_results(const std::vector<MeasuredFile> &results, const BatchOptions &options);

} // namespace kelvara

#pragma once

// The command line of kelvara-measure.

#include "measure/scan.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara {

enum class OutputFormat { Table, Csv, Json };

struct BatchOptions {
    std::optional<int> threshold = START_THRESHOLD; // empty: Otsu's threshold per file
    std::optional<double> true_diameter;
    OutputFormat format = OutputFormat::Table;
    QString marks_folder;
    int jobs = 1;
    QStringList files;
    bool help = false;
    bool version = false;
};

// Parses the arguments after the program's name; on a usage error returns nothing and
// says what is wrong in *error.
std::optional<BatchOptions> parse_batch_arguments(const QStringList &arguments, QString *error);

QString batch_usage();

} // namespace kelvara

#include "batch/batch.h"
#include "batch/options.h"
#include "batch/report.h"

#include "view/image_file.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QString error;
    const auto options = kelvara::parse_batch_arguments(app.arguments().mid(1), &error);
    if (!options) {
        std::fprintf(stderr, "kelvara-measure: %s\n%s", qPrintable(error),
                     qPrintable(kelvara::batch_usage().section('\n', 0, 1) + '\n'));
        return 2;
    }
    if (options->help) {
        std::fputs(qPrintable(kelvara::batch_usage()), stdout);
        return 0;
    }
    if (options->version) {
        std::puts("kelvara-measure 2.0");
        return 0;
    }
    if (!options->marks_folder.isEmpty() && !QDir().mkpath(options->marks_folder)) {
        std::fprintf(stderr, "kelvara-measure: cannot make the folder %s for --marks\n",
                     qPrintable(options->marks_folder));
        return 1;
    }
    const bool show_progress = options->files.size() > 1 && isatty(fileno(stderr));
    const int total = int(options->files.size());
    const auto results =
        kelvara::measure_batch(*options, kelvara::available_memory_budget(), [&](int done) {
            if (show_progress)
                std::fprintf(stderr, "\rmeasured %d of %d", done, total);
        });
    if (show_progress)
        std::fputs("\r\033[K", stderr);
    int status = 0;
    for (const kelvara::MeasuredFile &r : results) {
        if (!r.error.isEmpty()) {
            std::fprintf(stderr, "kelvara-measure: %s: %s\n", qPrintable(r.file),
                         qPrintable(r.error));
            status = 1;
        }
        if (!r.marks_error.isEmpty()) {
            std::fprintf(stderr, "kelvara-measure: %s: %s\n", qPrintable(r.file),
                         qPrintable(r.marks_error));
            status = 1;
        }
    }
    const QByteArray text = kelvara::format_results(results, *options).toUtf8();
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    return status;
}

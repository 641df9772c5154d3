// Prints the volume errors of both methods, rows and object, on the accuracy set, by
// group, as a Markdown table; with --cases, one line per picture.

#include "core/scan.h"
#include "core/units.h"
#include "object/object_measure.h"
#include "picture/grey_copy.h"
#include "support/solids.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

using namespace kelvara;
using namespace kelvara::test;

namespace {

struct Errors {
    double rows = 0;
    double object = 0;
    bool flagged = false;
    QString notes;
};

Errors measure_case(const AccuracyCase &c) {
    const Rendered r = render_scene(c.scene);
    QString error;
    const QImage grey = make_grey_copy(r.image, &error);
    const GreyView view = grey_view(grey);
    Errors e;
    const ScanResult scan = scan_silhouette(
        view, START_THRESHOLD, 0, [](int, int) {}, [](int) {});
    const auto rows = to_real_units(scan.diameter, scan.height, scan.volume, r.diameter);
    e.rows = rows ? percent_error(rows->volume, r.volume) : -100;
    const ObjectMeasurement m = measure_object(view, ObjectOptions{});
    const auto real = object_real_units(m, r.diameter, std::nullopt);
    e.object = real ? percent_error(real->volume, r.volume) : -100;
    e.flagged = m.touched_edges != 0;
    e.notes = QStringLiteral("tilt %1, left out %2, diameter %3 %, height %4 %, area %5 %")
                  .arg(m.tilt_degrees, 0, 'f', 2)
                  .arg(m.parts_left_out)
                  .arg(percent_error(m.diameter, r.diameter), 0, 'f', 3)
                  .arg(real ? percent_error(real->height, r.height) : -100, 0, 'f', 3)
                  .arg(real ? percent_error(real->area, r.area) : -100, 0, 'f', 3);
    for (const std::string &w : m.warnings)
        e.notes += QStringLiteral("; ") + QString::fromStdString(w);
    return e;
}

QString range(double low, double high) {
    return low == high ? QStringLiteral("%1 %").arg(low, 0, 'f', 2)
                       : QStringLiteral("%1 … %2 %").arg(low, 0, 'f', 2).arg(high, 0, 'f', 2);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const bool each = argc > 1 && std::strcmp(argv[1], "--cases") == 0;
    // --save N FILE writes the picture of case N (counted from 0) to FILE.
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) {
        const auto cases = accuracy_cases();
        const auto index = std::size_t(std::atoi(argv[2]));
        if (index >= cases.size())
            return 1;
        return render_scene(cases[index].scene).image.save(argv[3]) ? 0 : 1;
    }
    struct Group {
        double rows_low = 1e9, rows_high = -1e9, object_low = 1e9, object_high = -1e9;
        int flagged = 0, count = 0;
        double target = 0;
    };
    std::vector<QString> order;
    std::map<QString, Group> groups;
    for (const AccuracyCase &c : accuracy_cases()) {
        const Errors e = measure_case(c);
        if (each)
            std::printf("%-44s rows %+8.2f %%  object %+7.3f %%  %s\n", qPrintable(c.name), e.rows,
                        e.object, qPrintable(e.notes));
        if (!groups.count(c.group))
            order.push_back(c.group);
        Group &g = groups[c.group];
        g.rows_low = std::min(g.rows_low, e.rows);
        g.rows_high = std::max(g.rows_high, e.rows);
        g.object_low = std::min(g.object_low, e.object);
        g.object_high = std::max(g.object_high, e.object);
        g.flagged += e.flagged;
        ++g.count;
        g.target = c.target_percent;
    }
    std::printf("\n| pictures | rows method | object method | target | flagged |\n"
                "|---|---|---|---|---|\n");
    for (const QString &name : order) {
        const Group &g = groups[name];
        std::printf("| %s | %s | %s | %s | %d of %d |\n", qPrintable(name),
                    qPrintable(range(g.rows_low, g.rows_high)),
                    qPrintable(range(g.object_low, g.object_high)),
                    g.target > 0 ? qPrintable(QStringLiteral("±%1 %").arg(g.target)) : "flagged",
                    g.flagged, g.count);
    }
    return 0;
}

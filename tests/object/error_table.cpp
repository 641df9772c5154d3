// Prints the volume errors of both methods, rows and object, on the accuracy set, by
// group, as a Markdown table; with --cases, one line per picture. With --rendered, the
// same for the rendered photographs of tests/data/rendered, measured by kelvara-measure.
// With --scenes SET (tuning, heldout or a folder with a truth.csv), the same for a set of
// scenes of tests/data/scenes, with how many meet their target; --measure PROGRAM measures
// with another kelvara-measure than the one built with it; --sharpen AMOUNT,RADIUS measures
// each picture sharpened by an unsharp mask first. With --intervals, how often the
// volume's 95 % interval holds the truth, on the rendered photographs (or the scenes of
// --scenes) and the synthetic solids.

#include "core/scan.h"
#include "core/units.h"
#include "object/object_measure.h"
#include "picture/grey_copy.h"
#include "support/rendered_set.h"
#include "support/solids.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using namespace kelvara;
using namespace kelvara::test;

namespace {

// Volume errors in percent of the truth for one synthetic picture, with the remaining findings as
// text for --cases.
struct Errors {
    double rows = 0;
    double object = 0;
    bool flagged = false;
    QString notes;
};

// Renders the scene once and gives the same grey picture to both methods. Each is scaled by the
// true diameter, so the errors compare the methods and not their scales.
Errors measure_case(const AccuracyCase &c) {
    const Rendered r = render_scene(c.scene);
    QString error;
    const QImage grey = make_grey_copy(r.image, &error);
    const GreyView view = grey_view(grey);
    Errors e;
    const ScanResult scan = scan_silhouette(
        view, START_THRESHOLD, 0, [](int, int) {}, [](int) {});
    const auto rows = to_real_units(scan.diameter, scan.height, scan.volume, r.diameter);
    // No result counts as -100 %, the error of a volume of zero, so that a failure widens the
    // group's range instead of vanishing from it.
    e.rows = rows ? percent_error(rows->volume, r.volume) : -100;
    const ObjectMeasurement m = measure_object(view, ObjectOptions{});
    const auto real = object_real_units(m, r.diameter, std::nullopt);
    e.object = real ? percent_error(real->volume, r.volume) : -100;
    e.flagged = m.touched_edges != 0;
    // The diameter is compared in pixels, because the real units were themselves scaled from the
    // true diameter. Height and area are compared after scaling.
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

// Equal ends, as in a group of one picture, give a single number. They are compared before
// rounding, so two close values can still print as a range with the same digits twice.
QString range(double low, double high) {
    return low == high ? QStringLiteral("%1 %").arg(low, 0, 'f', 2)
                       : QStringLiteral("%1 … %2 %").arg(low, 0, 'f', 2).arg(high, 0, 'f', 2);
}

QString range_of(const std::vector<double> &values) {
    // With no values there is no smallest or largest element to dereference below.
    if (values.empty())
        return QStringLiteral("none");
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return range(*low, *high);
}

// Pads the number to seven characters, the length of the text for a missing value.
QString signed_percent(const std::optional<double> &value) {
    return value ? QStringLiteral("%1 %").arg(*value, 7, 'f', 2) : QStringLiteral("   none");
}

// A missing error counts as off, so a picture without a result cannot pass as a good one.
bool off(const std::optional<double> &error, double percent) {
    return !error || std::abs(*error) > percent;
}

// The lists hold only the errors that exist, so they can be shorter than count, which includes
// every picture added.
struct RenderedGroup {
    std::vector<double> by_diameter, by_scale, rows;
    int count = 0, warned = 0, silent_misses = 0, edge_said = 0, met = 0, negative = 0;
};

void add_to(RenderedGroup &g, const RenderedPicture &p, const RenderedErrors &e) {
    // Pairs each optional error with its list, and skips those that are absent.
    for (const auto &[value, list] :
         {std::pair{e.volume, &g.by_diameter}, std::pair{e.scale_volume, &g.by_scale},
          std::pair{e.rows_volume, &g.rows}})
        if (value)
            list->push_back(*value);
    ++g.count;
    // The conditions here and below add 0 or 1 each.
    g.warned += !e.warnings.isEmpty();
    g.edge_said += !e.edges_touched.isEmpty();
    // Each way of scaling is judged with its own warning: a volume 3 % off by diameter counts even
    // if only the scale result was warned about. A picture counts once at most, even when both
    // ways miss.
    g.silent_misses +=
        (off(e.volume, 2) && !e.diameter_warned) || (off(e.scale_volume, 2) && !e.scale_warned);
    // An empty text from target_missed means that the target is met.
    g.met += target_missed(p, e).isEmpty();
    g.negative += e.negative_volume;
}

// A group without a percentage asks for a warning alone. With 2 and warned_instead the text is "±2
// % or warned": the first of the two percent signs in the pattern stays as it is, and the second
// belongs to the place marker %2.
QString target_text(PictureSet set, const QString &group) {
    const GroupTarget t = group_target(set, group);
    if (!t.percent)
        return QStringLiteral("warned");
    return QStringLiteral("±%1 %%2").arg(*t.percent).arg(t.warned_instead ? " or warned" : "");
}

void print_case(const RenderedPicture &p, const RenderedErrors &e) {
    // The temporaries behind qPrintable live until the end of the full expression, so they have to
    // be made inside the call and not kept as pointers.
    std::printf("%-30s diameter %s  height %s  volume %s  scale volume %s  rows %s  "
                "tilt %7.2f (true %g)  %s%s\n",
                qPrintable(p.file), qPrintable(signed_percent(e.scale_diameter)),
                qPrintable(signed_percent(e.height)), qPrintable(signed_percent(e.volume)),
                qPrintable(signed_percent(e.scale_volume)),
                qPrintable(signed_percent(e.rows_volume)), e.tilt, p.tilt, qPrintable(e.warnings),
                qPrintable(e.failure));
    // Only pictures of the scenes sets get a line saying which target they missed.
    if (p.set == PictureSet::Scenes)
        if (const QString missed = target_missed(p, e); !missed.isEmpty())
            std::printf("%-30s MISSED %s\n", qPrintable(p.file), qPrintable(missed));
}

// Measures the pictures one after the other, adding each to its group and to the total, then
// prints a row per group. The list must not be empty, since its first picture decides the set;
// print_set sees to that. The return value is the exit code.
int print_rendered_table(const std::vector<RenderedPicture> &pictures, const QString &program,
                         bool each) {
    // The map sorts its keys, so this list keeps the groups in the order in which they first
    // appear.
    std::vector<QString> order;
    std::map<QString, RenderedGroup> groups;
    RenderedGroup all;
    int failed = 0;
    for (const RenderedPicture &p : pictures) {
        const RenderedErrors e = measure_rendered(p, program);
        if (!e.failure.isEmpty())
            std::fprintf(stderr, "kelvara_error_table: %s: %s\n", qPrintable(p.file),
                         qPrintable(e.failure));
        // A failed run is still added to the groups below. It therefore raises their count, and
        // the exit code becomes 1 although the table is printed.
        failed += !e.failure.isEmpty();
        if (each)
            print_case(p, e);
        // Must come before groups[p.group] is used, which creates the entry; after that the group
        // would look known and never get its row.
        if (!groups.count(p.group))
            order.push_back(p.group);
        add_to(groups[p.group], p, e);
        add_to(all, p, e);
    }
    // The first picture's set stands for all of them, as print_set fills the list from a single
    // source.
    const PictureSet set = pictures.front().set;
    std::printf("\n| pictures | object, --diameter | object, --scale | rows method | target "
                "| within target | warned | over 2 %%, no warning | negative volume | said to "
                "touch an edge |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const QString &name : order) {
        const RenderedGroup &g = groups[name];
        std::printf("| %s | %s | %s | %s | %s | %d of %d | %d | %d | %d | %d |\n", qPrintable(name),
                    qPrintable(range_of(g.by_diameter)), qPrintable(range_of(g.by_scale)),
                    qPrintable(range_of(g.rows)), qPrintable(target_text(set, name)), g.met,
                    g.count, g.warned, g.silent_misses, g.negative, g.edge_said);
    }
    std::printf("\n%d of %d pictures meet their target; %d are off by more than 2 %% with no "
                "warning; %d have a negative volume; %d are said to touch an edge.\n",
                all.met, all.count, all.silent_misses, all.negative, all.edge_said);
    // A run that gave no result is no measurement: the table is not to be trusted.
    return failed == 0 ? 0 : 1;
}

// The value after the option, or an empty text.
QString option_value(const QStringList &arguments, const QString &option) {
    // The first occurrence counts. An option that is missing and one that is the last argument
    // both give an empty text.
    const qsizetype at = arguments.indexOf(option);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
}

// Each picture sharpened by an unsharp mask of "AMOUNT,RADIUS", as a phone's software
// does, and written losslessly into folder, which the pictures then name.
bool sharpen_all(std::vector<RenderedPicture> &pictures, const QString &mask,
                 const QString &folder) {
    // QStringList::value gives an empty text beyond the end, so a missing radius fails to convert
    // instead of reading out of range.
    const QStringList values = mask.split(',');
    bool amount_ok = false, radius_ok = false;
    const double amount = values.value(0).toDouble(&amount_ok);
    const double radius = values.value(1).toDouble(&radius_ok);
    // Written as !(x > 0) so that NaN, for which every comparison is false, is refused too.
    if (values.size() != 2 || !amount_ok || !radius_ok || !(amount > 0) || !(radius > 0)) {
        std::fprintf(stderr, "kelvara_error_table: --sharpen needs AMOUNT,RADIUS, both above 0\n");
        return false;
    }
    for (RenderedPicture &picture : pictures) {
        const QImage image(rendered_path(picture));
        const QString file = QFileInfo(picture.file).completeBaseName() + QStringLiteral(".png");
        if (image.isNull() || !sharpened(image, amount, radius).save(folder + '/' + file)) {
            std::fprintf(stderr, "kelvara_error_table: cannot sharpen %s into %s\n",
                         qPrintable(rendered_path(picture)), qPrintable(folder));
            return false;
        }
        // Changed only after the sharpened copy is written, since rendered_path reads these fields
        // to find the original. On a failure the earlier pictures already name the folder, and the
        // caller gives up on the whole list.
        picture.folder = folder;
        picture.file = file;
    }
    return true;
}

// Chooses the pictures, sharpens them if asked, and prints their table. --rendered takes
// precedence when --scenes is given as well.
int print_set(const QStringList &arguments, bool each) {
    QString error;
    const QString scenes = option_value(arguments, QStringLiteral("--scenes"));
    std::vector<RenderedPicture> pictures;
    if (arguments.contains(QStringLiteral("--rendered")))
        pictures = rendered_pictures(&error);
    else if (scenes.isEmpty())
        error = QStringLiteral("--scenes needs a set: tuning, heldout or a folder");
    else
        pictures = rendered_pictures(scenes.contains('/') ? scenes : scenes_folder(scenes),
                                     PictureSet::Scenes, &error);
    if (pictures.empty()) {
        std::fprintf(stderr, "kelvara_error_table: %s\n", qPrintable(error));
        return 1;
    }
    // Removed with its contents when this variable goes out of scope, so it has to live until the
    // table has measured the sharpened pictures in it.
    QTemporaryDir folder;
    const QString sharpen = option_value(arguments, QStringLiteral("--sharpen"));
    if (!sharpen.isEmpty() && !sharpen_all(pictures, sharpen, folder.path()))
        return 1;
    return print_rendered_table(pictures, option_value(arguments, QStringLiteral("--measure")),
                                each);
}

// Counts how often an error lies within its interval. Errors and half-widths must be in the same
// unit, here percent.
struct Coverage {
    int runs = 0, within = 0, within_two = 0;
    std::vector<double> widths;
    void add(double error, double u95) {
        ++runs;
        // The sign does not matter and the limit itself is within: an error of -3 with a
        // half-width of 2 is outside the interval, but within two.
        within += std::abs(error) <= u95;
        within_two += std::abs(error) <= 2 * u95;
        widths.push_back(u95);
    }
    QString row(const QString &name) {
        // Sorts the stored widths in place to find the median, which is why this method is not
        // const. For an even number it takes the upper of the two middle values: the third of
        // four.
        std::sort(widths.begin(), widths.end());
        return QStringLiteral("| %1 | %2 | %3 | %4 | ±%5 % |\n")
            .arg(name)
            .arg(runs)
            .arg(within)
            .arg(within_two)
            .arg(widths.empty() ? 0 : widths[widths.size() / 2], 0, 'f', 2);
    }
};

// The five columns have to match those that Coverage::row writes.
constexpr const char *COVERAGE_HEADER = "| pictures | runs | truth within the interval | "
                                        "within two | median half-width |\n|---|---|---|---|---|\n";

// The volume's 95 % interval against the truth, by group: on the rendered photographs
// with --diameter and with --scale (those taken with a lens with their camera given), and
// on the synthetic solids with the scale of their pixels.
int print_intervals(const QString &scenes) {
    QString error;
    const std::vector<RenderedPicture> pictures =
        scenes.isEmpty() ? rendered_pictures(&error)
                         : rendered_pictures(scenes.contains('/') ? scenes : scenes_folder(scenes),
                                             PictureSet::Scenes, &error);
    if (pictures.empty()) {
        std::fprintf(stderr, "kelvara_error_table: %s\n", qPrintable(error));
        return 1;
    }
    std::vector<QString> order;
    std::map<QString, Coverage> groups;
    Coverage all;
    QStringList outside;
    for (const RenderedPicture &p : pictures) {
        if (!groups.count(p.group)) {
            order.push_back(p.group);
            // Entered before any interval is known, so a group whose pictures gave none still gets
            // a row, with 0 runs.
            groups[p.group] = Coverage{};
        }
        // Each interval that exists is a run of its own, so one picture can add several and the
        // runs can outnumber the pictures.
        for (const auto &v : rendered_intervals(p))
            if (v) {
                groups[p.group].add(v->error, v->u95);
                all.add(v->error, v->u95);
                // The same limit as in Coverage::add, so the pictures listed are those the table
                // does not count as within.
                if (std::abs(v->error) > v->u95)
                    outside << QStringLiteral("%1 %2 ± %3 %%4")
                                   .arg(p.file)
                                   .arg(v->error, 0, 'f', 2)
                                   .arg(v->u95, 0, 'f', 2)
                                   .arg(v->warned ? QString() : QStringLiteral(", no warning"));
            }
    }
    QString table = QString::fromLatin1(COVERAGE_HEADER);
    for (const QString &name : order)
        table += groups[name].row(name);
    table += all.row(QStringLiteral("all"));
    std::printf("%s\nOutside their interval: %s\n\n", qPrintable(table),
                outside.isEmpty() ? "none" : qPrintable(outside.join(QStringLiteral("; "))));
    std::map<QString, Coverage> synthetic;
    // Used again for the synthetic groups, which would otherwise follow the names of the rendered
    // ones.
    order.clear();
    for (const AccuracyCase &c : accuracy_cases()) {
        if (c.touches_edge)
            continue;
        const Rendered r = render_scene(c.scene);
        const QImage grey = make_grey_copy(r.image, &error);
        const ObjectMeasurement m = measure_object(grey_view(grey), ObjectOptions{});
        // One unit per pixel, so the result compares directly with the rendered solid's volume.
        const auto real = object_real_units(m, std::nullopt, 1.0);
        if (!real || !real->u95.volume)
            continue;
        // Unlike above, a group enters only with its first usable interval, so one without any has
        // no row.
        if (!synthetic.count(c.group))
            order.push_back(c.group);
        // The interval comes in units of volume and is turned into percent of the measured volume:
        // 50 on 1000 becomes 5.
        synthetic[c.group].add(percent_error(real->volume, r.volume),
                               100 * *real->u95.volume / real->volume);
    }
    table = QString::fromLatin1(COVERAGE_HEADER);
    for (const QString &name : order)
        table += synthetic[name].row(name);
    // The table holds percent signs, which printf would read as conversions if it were the format
    // itself.
    std::printf("%s", qPrintable(table));
    return 0;
}

} // namespace

// Picks one job by its options: --intervals goes before the picture sets, those before --save, and
// without any of them the synthetic accuracy set is measured. The result of the job is the exit
// code.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool each = arguments.contains(QStringLiteral("--cases"));
    if (arguments.contains(QStringLiteral("--intervals")))
        return print_intervals(option_value(arguments, QStringLiteral("--scenes")));
    if (arguments.contains(QStringLiteral("--rendered")) ||
        arguments.contains(QStringLiteral("--scenes")))
        return print_set(arguments, each);
    // --save N FILE writes the picture of case N (counted from 0) to FILE.
    if (argc == 4 && std::strcmp(argv[1], "--save") == 0) {
        const auto cases = accuracy_cases();
        // A negative number becomes a huge unsigned one, so the single comparison below refuses it
        // too.
        const auto index = std::size_t(std::atoi(argv[2]));
        if (index >= cases.size())
            return 1;
        return render_scene(cases[index].scene).image.save(argv[3]) ? 0 : 1;
    }
    struct Group {
        // The limits start beyond any expected error, so the first picture of a group replaces all
        // four. A group is created only when it has a picture, so the starting values are not
        // printed.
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
        // As in print_rendered_table, this has to precede the access that creates the group.
        if (!groups.count(c.group))
            order.push_back(c.group);
        Group &g = groups[c.group];
        g.rows_low = std::min(g.rows_low, e.rows);
        g.rows_high = std::max(g.rows_high, e.rows);
        g.object_low = std::min(g.object_low, e.object);
        g.object_high = std::max(g.object_high, e.object);
        g.flagged += e.flagged;
        ++g.count;
        // The last case read sets the target shown for its whole group.
        g.target = c.target_percent;
    }
    std::printf("\n| pictures | rows method | object method | target | flagged |\n"
                "|---|---|---|---|---|\n");
    for (const QString &name : order) {
        const Group &g = groups[name];
        // A target of 0 means that no accuracy is asked for and the row shows "flagged" instead;
        // the last column then tells how many pictures touched an edge.
        std::printf("| %s | %s | %s | %s | %d of %d |\n", qPrintable(name),
                    qPrintable(range(g.rows_low, g.rows_high)),
                    qPrintable(range(g.object_low, g.object_high)),
                    g.target > 0 ? qPrintable(QStringLiteral("±%1 %").arg(g.target)) : "flagged",
                    g.flagged, g.count);
    }
    return 0;
}

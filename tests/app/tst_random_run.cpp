// A long run of random user actions, seeded and repeatable (KELVARA_SEED picks the
// seed). After every action the window must agree with a model of what the user has
// done and with the documented rules, written out plainly below, applied to the same
// picture, threshold and typed diameter.

#include "support/fixtures.h"

#include "core/whole_number.h"
#include "widgets/status_line.h"
#include "widgets/value_fields.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>
#include <random>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

constexpr int ACTIONS = 2000;

// Every third picture has transparency of its own.
QImage random_picture(std::mt19937 &random, bool transparent) {
    const int width = 1 + int(random() % 48);
    const int height = 1 + int(random() % 48);
    QImage picture(width, height, transparent ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    picture.fill(QColor(200 + int(random() % 56), 200 + int(random() % 56), 220));
    const int blobs = int(random() % 4);
    for (int b = 0; b < blobs; ++b) {
        const int level = int(random() % 256);
        const int alpha = transparent ? int(random() % 256) : 255;
        const int x0 = int(random() % width), y0 = int(random() % height);
        const int x1 = std::min(width, x0 + 1 + int(random() % width));
        const int y1 = std::min(height, y0 + 1 + int(random() % height));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                picture.setPixel(x, y, qRgba(level, level / 2, 255 - level, alpha));
    }
    return picture;
}

// The documented rules, pixel by pixel, as a user would work them out by hand.

// A pixel's colour laid over white, then (299 R + 587 G + 114 B + 500) / 1000.
int grey_level_of(QRgb pixel) {
    const int alpha = qAlpha(pixel);
    auto over_white = [alpha](int c) { return (c * alpha + 255 * (255 - alpha) + 127) / 255; };
    return (299 * over_white(qRed(pixel)) + 587 * over_white(qGreen(pixel)) +
            114 * over_white(qBlue(pixel)) + 500) /
           1000;
}

struct Measured {
    std::int64_t diameter = 0, height = 0, volume = 0;
    std::vector<QPoint> edges; // the leftmost and rightmost dark pixel of each row
};

// A pixel is dark below the threshold; a row's span is its rightmost dark pixel's column
// less its leftmost's; the diameter is the widest span, the height the last dark row less
// the first, the volume the sum of 3.1415926 x (span / 2)^2 rounded half to even.
Measured measured_by_hand(const QImage &picture, int threshold) {
    Measured m;
    int first_row = -1, last_row = -1;
    double volume = 0;
    for (int y = 0; y < picture.height(); ++y) {
        int left = -1, right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (grey_level_of(picture.pixel(x, y)) < threshold) {
                if (left < 0)
                    left = x;
                right = x;
            }
        }
        if (left < 0)
            continue;
        m.edges.insert(m.edges.end(), {QPoint(left, y), QPoint(right, y)});
        m.diameter = std::max<std::int64_t>(m.diameter, right - left);
        if (first_row < 0)
            first_row = y;
        last_row = y;
        volume += 3.1415926 * (double(right - left) / 2) * (double(right - left) / 2);
    }
    m.height = first_row < 0 ? 0 : last_row - first_row;
    m.volume = std::int64_t(std::nearbyint(volume)); // the default rounding: half to even
    return m;
}

// The mark of an edge pixel is the 3 x 3 square around it, cut off at the picture.
QImage marks_by_hand(const QImage &picture, const std::vector<QPoint> &edges) {
    QImage marks(picture.size(), QImage::Format_ARGB32);
    marks.fill(Qt::transparent);
    for (QPoint p : edges)
        for (int y = p.y() - 1; y <= p.y() + 1; ++y)
            for (int x = p.x() - 1; x <= p.x() + 1; ++x)
                if (marks.rect().contains(x, y))
                    marks.setPixel(x, y, qRgba(255, 0, 0, 255));
    return marks;
}

// White space around an optional sign, digits with at most one point and at least one
// digit, an optional exponent; "." whatever the locale. Beyond a double's range, the
// largest double of its sign; too small for it, 0. Anything else counts as 0.
double typed_diameter(const QString &text) {
    static const QRegularExpression grammar(
        QStringLiteral("^[ \\t\\n\\r\\f\\v]*[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?"
                       "[ \\t\\n\\r\\f\\v]*$"));
    if (!grammar.match(text).hasMatch())
        return 0;
    bool in_range = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &in_range);
    if (in_range)
        return value;
    return std::isinf(value) ? std::copysign(DBL_MAX, value) : 0.0;
}

// A real result shown to the nearest whole number, half to even, in plain digits.
QString whole_number_by_hand(double value) {
    const double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded))
        return whole_number_text(rounded); // how the window spells an infinite result
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", rounded);
    return QString::fromLatin1(digits);
}

struct Model {
    QImage image;
    int threshold = 128;
    bool measured = false;
    QString typed;
};

class RandomRun {
public:
    explicit RandomRun(unsigned seed)
        : seed_(seed)
        , random_(seed) {
        for (int i = 0; i < 6; ++i)
            good_.append(
                f_.write(random_picture(random_, i % 3 == 2), QStringLiteral("good%1.png").arg(i)));
        bad_.append(f_.write_bytes("not a picture\n", "notes.jpg"));
        bad_.append(f_.write_bytes(QByteArray(), "empty.png"));
    }

    bool step(int number);
    QString failure() const { return failure_; }

private:
    void act(int number);
    bool check(int number);
    int threshold_near_a_pixel();
    bool fail(int number, const QString &what) {
        failure_ = QStringLiteral("seed %1, action %2 (%3): %4")
                       .arg(seed_)
                       .arg(number)
                       .arg(last_action_, what);
        return false;
    }

    unsigned seed_;
    std::mt19937 random_;
    WindowFixture f_;
    QStringList good_;
    QStringList bad_;
    Model model_;
    QString last_action_;
    QString failure_;
    // Whether the last action changed the window's state.
    bool changed_ = false;
};

int RandomRun::threshold_near_a_pixel() {
    if (model_.image.isNull())
        return int(random_() % 256);
    const QImage &picture = model_.image;
    const int x = int(random_() % unsigned(picture.width()));
    const int y = int(random_() % unsigned(picture.height()));
    return std::min(255, grey_level_of(picture.pixel(x, y)) + int(random_() % 2));
}

bool RandomRun::step(int number) {
    act(number);
    return check(number);
}

void RandomRun::act(int) {
    Kelvara &w = f_.window();
    changed_ = false;
    QSlider *slider = w.findChild<QSlider *>("threshold_scale");
    switch (random_() % 7) {
    case 0: {
        const QString path = good_.at(int(random_() % good_.size()));
        last_action_ = "load " + path;
        f_.load(path);
        changed_ = true;
        model_.image = QImage(path);
        model_.threshold = 128;
        model_.measured = false;
        break;
    }
    case 1: {
        const QString path = bad_.at(int(random_() % bad_.size()));
        last_action_ = "load bad " + path;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Kelvara: cannot load "));
        f_.load(path);
        break;
    }
    case 2:
        last_action_ = "cancel";
        f_.load(QString());
        break;
    case 3: {
        int value = 0;
        switch (random_() % 3) {
        case 0:
            value = int(random_() % 256);
            break;
        case 1:
            value = std::clamp(slider->value() + (random_() % 2 ? 1 : -1), 0, 255);
            break;
        default:
            // A level that a pixel has, or one above, where a level off by one would
            // tell: a pixel is light at its own level and dark at the next.
            value = threshold_near_a_pixel();
        }
        last_action_ = QStringLiteral("slider to %1").arg(value);
        slider->setValue(value);
        if (value != model_.threshold)
            model_.measured = false;
        changed_ = value != model_.threshold;
        model_.threshold = value;
        break;
    }
    case 4:
        last_action_ = "measure";
        if (model_.image.isNull())
            QTest::ignoreMessage(QtWarningMsg, "Kelvara: cannot measure: no picture is loaded");
        w.measure();
        if (!model_.image.isNull())
            model_.measured = changed_ = true;
        break;
    case 5: {
        static const char *const texts[] = {"12", "0", "-3",   "abc",  "1e3",
                                            ".5", "",  "7.25", "1e400"};
        model_.typed = QString::fromLatin1(texts[random_() % std::size(texts)]);
        last_action_ = "type " + model_.typed;
        f_.type_real_diameter(model_.typed);
        break;
    }
    default:
        last_action_ = "about";
        QTimer::singleShot(0, [] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
                box->accept();
        });
        w.about();
        break;
    }
}

bool RandomRun::check(int number) {
    Kelvara &w = f_.window();
    const QString height = f_.text_of("height_pixels"), volume = f_.text_of("volume_pixels");
    if (w.model().diameter_pixels > 0) {
        bool height_whole = false, volume_whole = false;
        height.toLongLong(&height_whole);
        volume.toLongLong(&volume_whole);
        if (!height_whole || !volume_whole)
            return fail(number, "pixel Height or Volume empty while the diameter is above 0");
    } else if (!f_.text_of("height_units").isEmpty() || !f_.text_of("volume_units").isEmpty()) {
        return fail(number, "real results shown while the pixel diameter is 0");
    }
    if (f_.image_views() != 1)
        return fail(number, QStringLiteral("%1 image views").arg(f_.image_views()));
    if (w.model().threshold != model_.threshold)
        return fail(number, QStringLiteral("threshold %1, expected %2")
                                .arg(w.model().threshold)
                                .arg(model_.threshold));
    if (w.model().picture != model_.image)
        return fail(number, "not the picture last loaded");
    if (f_.text_of("diameter_units") != model_.typed)
        return fail(number, "the typed diameter changed");

    Measured by_hand;
    if (model_.measured)
        by_hand = measured_by_hand(model_.image, model_.threshold);
    const QStringList expected = model_.measured ? QStringList{QString::number(by_hand.diameter),
                                                               QString::number(by_hand.height),
                                                               QString::number(by_hand.volume)}
                                                 : QStringList{QString(), QString(), QString()};
    const QStringList shown{f_.text_of("diameter_pixels"), height, volume};
    if (shown != expected)
        return fail(number,
                    "pixel results " + shown.join(' ') + ", expected " + expected.join(' '));
    if (!model_.image.isNull() &&
        w.model().marks->to_image() != marks_by_hand(model_.image, by_hand.edges))
        return fail(number, "the marks shown are not those of the edge pixels");

    const double real = typed_diameter(model_.typed);
    QStringList real_expected{QString(), QString()};
    if (model_.measured && by_hand.diameter > 0 && real > 0) {
        const double scale = real / double(by_hand.diameter);
        real_expected = {whole_number_by_hand(double(by_hand.height) * scale),
                         whole_number_by_hand(double(by_hand.volume) * std::pow(scale, 3))};
    }
    const QStringList real_shown{f_.text_of("height_units"), f_.text_of("volume_units")};
    if (real_shown != real_expected)
        return fail(number, "real results " + real_shown.join(' ') + ", expected " +
                                real_expected.join(' '));
    if (part<StatusLine>(w, "status_line")->full_text() != w.model().status)
        return fail(number, "the status line is not the model's");
    // A load, a move of the slider or a Measure leaves no failure of before behind.
    if (changed_ && w.model().status.contains(QLatin1String("Kelvara: ")))
        return fail(number, "a stale failure in the status line: " + w.model().status);
    return true;
}

} // namespace

class RandomRunTest : public QObject {
    Q_OBJECT
private slots:
    void random_actions_keep_the_window_consistent();
};

void RandomRunTest::random_actions_keep_the_window_consistent() {
    bool ok = false;
    const unsigned seed = qEnvironmentVariableIsSet("KELVARA_SEED")
                              ? unsigned(qEnvironmentVariableIntValue("KELVARA_SEED", &ok))
                              : 20261218u;
    RandomRun run(seed);
    for (int number = 0; number < ACTIONS; ++number) {
        if (!run.step(number))
            QFAIL(qPrintable(run.failure()));
    }
}

QTEST_MAIN(RandomRunTest)
#include "tst_random_run.moc"

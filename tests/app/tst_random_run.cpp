// A long run of random user actions, seeded and repeatable (KELVARA_SEED picks the
// seed). After every action the window must agree with a model of what the user has
// done and with the scan core run on the same picture and threshold.

#include "support/fixtures.h"

#include "measure/grey_copy.h"
#include "measure/real_number.h"
#include "measure/scan.h"
#include "measure/whole_number.h"
#include "widgets/value_fields.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>

#include <cmath>
#include <random>

using namespace kelvara;
using kelvara::test::WindowFixture;

namespace {

constexpr int ACTIONS = 2000;

QImage random_picture(std::mt19937 &random) {
    const int width = 1 + int(random() % 48);
    const int height = 1 + int(random() % 48);
    QImage picture(width, height, QImage::Format_RGB32);
    picture.fill(QColor(200 + int(random() % 56), 200 + int(random() % 56), 220));
    const int blobs = int(random() % 4);
    for (int b = 0; b < blobs; ++b) {
        const int level = int(random() % 256);
        const int x0 = int(random() % width), y0 = int(random() % height);
        const int x1 = std::min(width, x0 + 1 + int(random() % width));
        const int y1 = std::min(height, y0 + 1 + int(random() % height));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                picture.setPixel(x, y, qRgb(level, level / 2, 255 - level));
    }
    return picture;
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
            good_.append(f_.write(random_picture(random_), QStringLiteral("good%1.png").arg(i)));
        bad_.append(f_.write_bytes("not a picture\n", "notes.jpg"));
        bad_.append(f_.write_bytes(QByteArray(), "empty.png"));
    }

    bool step(int number);
    QString failure() const { return failure_; }

private:
    void act(int number);
    bool check(int number);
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
};

bool RandomRun::step(int number) {
    act(number);
    return check(number);
}

void RandomRun::act(int) {
    Kelvara &w = f_.window();
    QSlider *slider = w.findChild<QSlider *>("threshold_scale");
    switch (random_() % 7) {
    case 0: {
        const QString path = good_.at(int(random_() % good_.size()));
        last_action_ = "load " + path;
        f_.load(path);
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
        const int value = random_() % 2
                              ? int(random_() % 256)
                              : std::clamp(slider->value() + (random_() % 2 ? 1 : -1), 0, 255);
        last_action_ = QStringLiteral("slider to %1").arg(value);
        slider->setValue(value);
        if (value != model_.threshold)
            model_.measured = false;
        model_.threshold = value;
        break;
    }
    case 4:
        last_action_ = "measure";
        w.measure();
        if (!model_.image.isNull())
            model_.measured = true;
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
    if (w.diameter_pixels_value > 0) {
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
    if (w.threshold_value != model_.threshold)
        return fail(number, QStringLiteral("threshold %1, expected %2")
                                .arg(w.threshold_value)
                                .arg(model_.threshold));
    if (w.image != model_.image)
        return fail(number, "not the picture last loaded");
    if (f_.text_of("diameter_units") != model_.typed)
        return fail(number, "the typed diameter changed");

    QStringList expected{QString(), QString(), QString()};
    std::int64_t diameter = 0;
    int marks = 0;
    if (model_.measured) {
        QString error;
        const QImage grey = make_grey_copy(model_.image, &error);
        const ScanResult r = scan_silhouette(
            grey_view(grey), model_.threshold, 210, [&](int, int) { ++marks; }, [](int) {});
        expected = {QString::number(r.diameter), QString::number(r.height),
                    QString::number(r.volume)};
        diameter = r.diameter;
    }
    const QStringList shown{f_.text_of("diameter_pixels"), height, volume};
    if (shown != expected)
        return fail(number,
                    "pixel results " + shown.join(' ') + ", expected " + expected.join(' '));
    if (!model_.image.isNull() && w.highlight_display->is_blank() != (marks == 0))
        return fail(number, QStringLiteral("marks shown: %1, expected %2")
                                .arg(!w.highlight_display->is_blank())
                                .arg(marks > 0));

    const QByteArray typed = model_.typed.toUtf8();
    const double real = parse_real_number(typed.toStdString()).value_or(0.0);
    QStringList real_expected{QString(), QString()};
    if (model_.measured && diameter > 0 && real > 0) {
        const double scale = real / double(diameter);
        real_expected = {whole_number_text(double(height.toLongLong()) * scale),
                         whole_number_text(double(volume.toLongLong()) * std::pow(scale, 3))};
    }
    const QStringList real_shown{f_.text_of("height_units"), f_.text_of("volume_units")};
    if (real_shown != real_expected)
        return fail(number, "real results " + real_shown.join(' ') + ", expected " +
                                real_expected.join(' '));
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

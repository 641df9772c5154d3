#include "batch/formats.h"
#include "batch/report.h"

#include <QTest>

using namespace kelvara;

namespace {

MeasuredFile measured(const QString &file, std::int64_t diameter) {
    MeasuredFile r;
    r.file = file;
    r.width = 40;
    r.height = 30;
    r.measurement.threshold = 128;
    r.measurement.pixels = {diameter, 20, diameter * 100};
    return r;
}

} // namespace

class OutputFormatsTest : public QObject {
    Q_OBJECT
private slots:
    void each_format_does_what_its_entry_says_data();
    void each_format_does_what_its_entry_says();
};

void OutputFormatsTest::each_format_does_what_its_entry_says_data() {
    QTest::addColumn<QString>("name");
    for (const OutputFormat &format : output_formats())
        QTest::newRow(format.name) << QString::fromLatin1(format.name);
}

// A format that streams gives, a file at a time, the text it gives for all of them at
// once; one that reads back gives --skip-done the files it holds, and no other does.
void OutputFormatsTest::each_format_does_what_its_entry_says() {
    QFETCH(QString, name);
    BatchOptions options;
    options.format = output_format_named(name);
    QVERIFY(options.format);
    MeasuredFile failed;
    failed.file = QStringLiteral("unreadable.png");
    failed.error = QStringLiteral("not a picture");
    const std::vector<MeasuredFile> results{measured("a, b.png", 12), failed, measured("c.png", 7)};
    const QString whole = format_results(results, options);
    QVERIFY(whole.contains(QLatin1String("c.png")) && !whole.contains(failed.file));
    QString one_at_a_time;
    for (const MeasuredFile &r : results)
        one_at_a_time += format_results({&r, 1}, options);
    QCOMPARE(one_at_a_time == whole, options.format->streams);

    QString error;
    const auto done = read_done_files(whole.toUtf8(), &error);
    QCOMPARE(done.has_value(), options.format->read_back);
    if (done)
        QCOMPARE(done->files, (QHash<QString, int>{{"a, b.png", 1}, {"c.png", 1}}));
}

QTEST_MAIN(OutputFormatsTest)
#include "tst_output_formats.moc"

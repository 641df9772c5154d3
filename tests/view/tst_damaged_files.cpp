// Damaged files and files that are not regular files, in the window and in the batch
// tool: each is refused with one line, or, where a decoder may leave pixels unwritten,
// gives the same picture whatever was loaded before.

#include "support/fixtures.h"
#include "support/pipe_unblocker.h"
#include "support/program_run.h"

#include "picture/image_file.h"
#include "widgets/value_fields.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <optional>

#include <zlib.h>

using namespace kelvara;
using kelvara::test::read_bytes;
using kelvara::test::WindowFixture;
#if defined(Q_OS_UNIX)
using kelvara::test::PipeUnblocker;
#endif

using kelvara::test::ProgramRun;
using kelvara::test::run_tool;

namespace {

QString form(const QString &name) {
    return QDir(QStringLiteral(KELVARA_TEST_DATA "/forms")).filePath(name);
}

// The batch tool on files that are all refused, with one good file among them: exit 1,
// one line for each refused file, naming it, and the good file measured; the same when
// the object method or the marks have the header read apart from the decode.
void expect_refused_by_batch(const QStringList &refused, const QString &good) {
    QTemporaryDir marks;
    QVERIFY(marks.isValid());
    const QStringList ways[] = {{}, {"--method", "object"}, {"--marks", marks.path()}};
    for (const QStringList &way : ways) {
        const ProgramRun run = run_tool(way + refused + QStringList{good});
        QVERIFY2(run.finished, "kelvara-measure did not finish");
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err_lines().size() == refused.size(),
                 qPrintable(way.join(' ') + '\n' + run.err_lines().join('\n')));
        for (const QString &path : refused) {
            const QStringList lines = run.err_lines().filter("kelvara-measure: " + path + ": ");
            QCOMPARE(lines.size(), 1);
            QVERIFY2(!lines[0].endsWith("Unable to read image data"), qPrintable(lines[0]));
            QVERIFY(!run.out.contains(path));
        }
        QVERIFY(run.out.contains(good));
    }
}

void measured_state(WindowFixture &f) {
    f.load(kelvara::test::picture_with_dark(40, 30, {{5, 5}, {30, 20}}, 230));
    f.window().threshold_changed(200);
    f.window().measure();
    f.type_real_diameter(QStringLiteral("12"));
}

void expect_refused_by_window(WindowFixture &f, const QString &path, const QString &why) {
    const kelvara::test::WindowSnapshot before = kelvara::test::snapshot(f);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("^Kelvara: cannot load \"" +
                                            QRegularExpression::escape(path) + "\": " + why));
    f.load(path);
    QVERIFY2(kelvara::test::snapshot(f) == before, qPrintable(path));
    QCOMPARE(f.image_views(), 1);
}

// A 32 x 16 BMP of 8-bit colour indexes, run-length coded: its first row light, then the
// end-of-picture code, which leaves the other rows to the decoder.
QByteArray rle_bmp_ending_early() {
    const QByteArray pixels("\x20\x01\x00\x00\x00\x01", 6); // 32 times index 1, end of row, end
    const int palette = 256 * 4, offset = 14 + 40 + palette;
    QByteArray bmp(offset, '\0');
    char *b = bmp.data();
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(offset + pixels.size(), b + 2);
    qToLittleEndian<quint32>(offset, b + 10);
    qToLittleEndian<quint32>(40, b + 14);
    qToLittleEndian<qint32>(32, b + 18);
    qToLittleEndian<qint32>(16, b + 22);
    qToLittleEndian<quint16>(1, b + 26);
    qToLittleEndian<quint16>(8, b + 28);
    qToLittleEndian<quint32>(1, b + 30); // run-length coded
    qToLittleEndian<quint32>(pixels.size(), b + 34);
    for (int i = 0; i < 256; ++i) // index i is grey level i
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = char(i == 1 ? 240 : i);
    return bmp + pixels;
}

// Sets the value of a tag of a little-endian TIFF's first directory.
QByteArray with_tiff_tag(QByteArray tiff, int tag, quint32 value) {
    char *bytes = tiff.data();
    const quint32 directory = qFromLittleEndian<quint32>(bytes + 4);
    const int count = qFromLittleEndian<quint16>(bytes + directory);
    for (int i = 0; i < count; ++i) {
        char *entry = bytes + directory + 2 + 12 * i;
        if (qFromLittleEndian<quint16>(entry) != tag)
            continue;
        const bool is_short = qFromLittleEndian<quint16>(entry + 2) == 3;
        qToLittleEndian<quint32>(is_short ? quint32(quint16(value)) : value, entry + 8);
        return tiff;
    }
    qFatal("no tag %d", tag);
}

QByteArray with_byte_flipped(QByteArray bytes, qsizetype at) {
    bytes[at] = char(bytes[at] ^ 0x5a);
    return bytes;
}

QByteArray png_chunk_of(const QByteArray &type, const QByteArray &data) {
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    out += type + data;
    const QByteArray summed = type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(
        quint32(crc32(0, reinterpret_cast<const Bytef *>(summed.data()), uInt(summed.size()))),
        crc.data());
    return out + crc;
}

// A PNG of 8 bits a sample whose pixel data is deflated, every checksum right.
QByteArray png_deflated(int width, int height, char colour_type, const QByteArray &deflated,
                        bool interlaced = false) {
    QByteArray header(13, '\0');
    qToBigEndian<quint32>(quint32(width), header.data());
    qToBigEndian<quint32>(quint32(height), header.data() + 4);
    header[8] = 8;
    header[9] = colour_type;
    header[12] = interlaced ? 1 : 0;
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + png_chunk_of("IHDR", header) +
           png_chunk_of("IDAT", deflated) + png_chunk_of("IEND", {});
}

// A PNG of 8 bits a sample whose pixel data, with each row's filter byte, is raw.
QByteArray png_of(int width, int height, char colour_type, const QByteArray &raw) {
    return png_deflated(width, height, colour_type, qCompress(raw).mid(4));
}

// The lines that the window, started with the file, writes to the error stream until it
// has said that it cannot load it; the headless platform's own notices left out.
QStringList window_error_lines(const QString &path, const QString &runtime_folder) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_folder);
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(KELVARA_BINARY), {path});
    if (!process.waitForStarted())
        return {QStringLiteral("kelvara did not start")};
    QString err;
    while (!err.contains("Kelvara:") && process.waitForReadyRead(20000))
        err += QString::fromLocal8Bit(process.readAllStandardError());
    process.waitForFinished(300);
    err += QString::fromLocal8Bit(process.readAllStandardError());
    process.kill();
    process.waitForFinished();
    QStringList lines = err.split('\n', Qt::SkipEmptyParts);
    lines.removeIf(
        [](const QString &line) { return line.startsWith("This plugin does not support"); });
    return lines;
}

qsizetype png_chunk(const QByteArray &png, const char *type) {
    return png.indexOf(type) - 4;
}

// A little-endian TIFF of 4 x 2 grey samples, each a 32-bit floating-point number.
QByteArray float_tiff() {
    const quint16 tags[][3] = {{256, 3, 4},   {257, 3, 2}, {258, 3, 32}, {259, 3, 1},  {262, 3, 1},
                               {273, 4, 134}, {277, 3, 1}, {278, 3, 2},  {279, 4, 32}, {339, 3, 3}};
    QByteArray tiff("II*\0\x08\0\0\0", 8);
    QByteArray directory(2 + 12 * 10 + 4, '\0');
    qToLittleEndian<quint16>(10, directory.data());
    for (int i = 0; i < 10; ++i) {
        char *entry = directory.data() + 2 + 12 * i;
        qToLittleEndian<quint16>(tags[i][0], entry);
        qToLittleEndian<quint16>(tags[i][1], entry + 2);
        qToLittleEndian<quint32>(1, entry + 4);
        qToLittleEndian<quint32>(tags[i][2], entry + 8);
    }
    QByteArray samples(32, '\0');
    for (int i = 0; i < 8; ++i)
        qToLittleEndian<float>(i < 4 ? 0.2f : 0.9f, samples.data() + 4 * i);
    return tiff + directory + samples;
}

// A 3 x 2 BMP of 24 bits a pixel: each row of 9 bytes is padded to 12.
QByteArray padded_bmp() {
    QByteArray bmp(54 + 24, '\x80');
    char *b = bmp.data();
    std::fill(b, b + 54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(quint32(bmp.size()), b + 2);
    qToLittleEndian<quint32>(54, b + 10);
    qToLittleEndian<quint32>(40, b + 14);
    qToLittleEndian<qint32>(3, b + 18);
    qToLittleEndian<qint32>(2, b + 22);
    qToLittleEndian<quint16>(1, b + 26);
    qToLittleEndian<quint16>(24, b + 28);
    return bmp;
}

// What the window, started with the file, writes when it cannot load it: its reason
// after the file's name.
QString window_reason(const QString &path, const QString &runtime_folder) {
    const QStringList lines = window_error_lines(path, runtime_folder);
    const QString start = "Kelvara: cannot load \"" + path + "\": ";
    if (lines.size() != 1 || !lines[0].startsWith(start))
        return "window: " + lines.join('\n');
    return lines[0].mid(start.size());
}

// The same of the batch tool.
QString batch_reason(const QString &path) {
    const ProgramRun run = run_tool({path});
    const QString start = "kelvara-measure: " + path + ": ";
    if (run.status != 1 || run.err_lines().size() != 1 || !run.err_lines()[0].startsWith(start))
        return "batch tool: " + run.err;
    return run.err_lines()[0].mid(start.size());
}

} // namespace

class DamagedFilesTest : public QObject {
    Q_OBJECT
private slots:
    void cut_short_files_are_refused_data();
    void cut_short_files_are_refused();
    void the_bmp_cut_after_40_rows_is_refused();
    void one_line_for_each_damaged_file_data();
    void one_line_for_each_damaged_file();
    void a_png_short_of_pixel_data_says_why();
    void damaged_png_pixel_data_gets_one_line_data();
    void damaged_png_pixel_data_gets_one_line();
    void warnings_about_a_measured_file_name_it_once();
    void texts_beyond_their_bound_are_left_out_data();
    void texts_beyond_their_bound_are_left_out();
    void too_large_reads_the_same_in_every_form_data();
    void too_large_reads_the_same_in_every_form();
    void same_damaged_file_same_outcome_after_any_picture_data();
    void same_damaged_file_same_outcome_after_any_picture();
    void files_that_are_not_regular_are_refused_at_once_data();
    void files_that_are_not_regular_are_refused_at_once();
    void both_programs_give_one_reason_data();
    void both_programs_give_one_reason();
};

void DamagedFilesTest::cut_short_files_are_refused_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("pixels_at");
    // Every committed form, with the place where its pixel data starts (a TIFF's
    // directory follows its pixels, at the end of the file).
    const std::pair<const char *, int> forms[] = {
        {"bmp.bmp", 54},
        {"gif.gif", 73},
        {"jpeg-baseline.jpg", 283},
        {"jpeg-cmyk.jpg", 288},
        {"jpeg-grey.jpg", 158},
        {"jpeg-progressive.jpg", 239},
        {"pgm.pgm", 13},
        {"png-grey-alpha.png", 118},
        {"png-grey16.png", 118},
        {"png-grey8.png", 118},
        {"png-palette.png", 166},
        {"png-rgb.png", 166},
        {"png-rgb16.png", 166},
        {"png-rgb16-trns.png", 184},
        {"png-rgba.png", 166},
        {"ppm.ppm", 13},
        {"tiff16.tif", 8},
        {"tiff8.tif", 8},
        {"webp-lossless.webp", 20},
        {"webp-lossy.webp", 20},
    };
    for (const auto &[file, pixels_at] : forms)
        QTest::newRow(file) << QString::fromLatin1(file) << pixels_at;
}

// Cut inside the header, just after it, after one byte of pixels, at half its length
// and one byte short, each form is refused by the window, which stays as it was, and by the batch
// tool, with one line for each file.
void DamagedFilesTest::cut_short_files_are_refused() {
    QFETCH(QString, file);
    QFETCH(int, pixels_at);
    const QByteArray whole = read_bytes(form(file));
    WindowFixture f;
    measured_state(f);
    QStringList cut_files;
    for (qsizetype length : {qsizetype(10), qsizetype(pixels_at), qsizetype(pixels_at + 1),
                             whole.size() / 2, whole.size() - 1}) {
        const QString path =
            f.write_bytes(whole.left(length), QStringLiteral("cut-%1-%2").arg(length).arg(file));
        expect_refused_by_window(f, path, QString());
        cut_files << path;
    }
    expect_refused_by_batch(cut_files, form(file));
}

// 300 x 200, 24 bits, a light ground with a dark 100 x 160 block: the first 36010 bytes
// hold the header and the bottom 40 rows.
void DamagedFilesTest::the_bmp_cut_after_40_rows_is_refused() {
    WindowFixture f;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(220, 220, 220));
    QPainter(&picture).fillRect(QRect(100, 20, 100, 160), QColor(30, 30, 30));
    const QByteArray whole = read_bytes(f.write(picture, "whole.bmp", "BMP"));
    QCOMPARE(whole.size(), 180054);
    const QString cut = f.write_bytes(whole.left(36010), "cut.bmp");
    const ProgramRun run = run_tool({cut});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err_lines(),
             QStringList("kelvara-measure: " + cut +
                         ": the file is cut short: its header announces 180054 bytes, the file "
                         "has 36010"));
    measured_state(f);
    expect_refused_by_window(f, cut, "the file is cut short");
}

void DamagedFilesTest::one_line_for_each_damaged_file_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    const QByteArray png = read_bytes(form("png-rgb.png"));
    const QByteArray tiff = read_bytes(form("tiff8.tif"));
    // libpng and libtiff would write lines of their own for these, in the header read
    // and again in the decode.
    QTest::newRow("PNG header checksum")
        << with_byte_flipped(png, png_chunk(png, "IHDR") + 10) << "header.png";
    QTest::newRow("PNG pixel data checksum")
        << with_byte_flipped(png, png_chunk(png, "IDAT") + 12) << "pixels.png";
    QTest::newRow("PNG chunk of no type")
        << with_byte_flipped(png, png_chunk(png, "IDAT") + 5) << "type.png";
    QTest::newRow("TIFF of an unknown compression") << with_tiff_tag(tiff, 259, 12345) << "z.tif";
    QTest::newRow("TIFF of 3 bits a sample") << with_tiff_tag(tiff, 258, 3) << "bits.tif";
    // Its length, and zeros where its last blocks and its trailer were.
    QByteArray gif = read_bytes(form("gif.gif"));
    gif.replace(gif.size() - 20, 20, QByteArray(20, '\0'));
    QTest::newRow("GIF whose tail is zeros") << gif << "zeros.gif";
    // libpng would stop at the end chunk itself, after the picture was read.
    QTest::newRow("PNG end chunk checksum") << with_byte_flipped(png, png.size() - 1) << "end.png";
    const QByteArray data(100, '\0');
    QTest::newRow("PNG of no width") << png_of(0, 10, 0, data) << "no-width.png";
    QTest::newRow("PNG of a palette it lacks") << png_of(10, 10, 3, data) << "no-palette.png";
    // Qt's decoder stops in the pixels and says nothing.
    QTest::newRow("GIF of damaged pixel data")
        << with_byte_flipped(read_bytes(form("gif.gif")), 72) << "pixels.gif";
}

// Its data holds 10 of its 64 rows: libpng's reason, which Qt's reader does not give.
void DamagedFilesTest::a_png_short_of_pixel_data_says_why() {
    WindowFixture f;
    const QByteArray row = '\0' + QByteArray(64, '\x40'); // no filter, 64 grey levels
    const QString path = f.write_bytes(png_of(64, 64, 0, row.repeated(10)), "few.png");
    measured_state(f);
    expect_refused_by_window(
        f, path, QRegularExpression::escape("Unable to read image data (Not enough image data)"));
    for (const QStringList &way : {QStringList(), QStringList{"--marks", f.folder()}}) {
        const ProgramRun run = run_tool(way + QStringList{path});
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err_lines().filter("kelvara-measure: " + path + ": "),
                 QStringList("kelvara-measure: " + path +
                             ": Unable to read image data (Not enough image data)"));
    }
}

void DamagedFilesTest::damaged_png_pixel_data_gets_one_line_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // 64 x 48 RGB: a dark disc on a light ground; every chunk's checksum right.
    QByteArray raw;
    for (int y = 0; y < 48; ++y) {
        raw += '\0';
        for (int x = 0; x < 64; ++x)
            raw += QByteArray(3, (x - 32) * (x - 32) + (y - 24) * (y - 24) < 300 ? '\x1e' : '\xc8');
    }
    QByteArray deflated = qCompress(raw).mid(4);
    for (qsizetype at = 10; at < 20; ++at)
        deflated[at] = char(deflated[at] ^ 0x5a);
    QTest::newRow("deflate stream damaged")
        << png_deflated(64, 48, 2, deflated) << "Unable to read image data (IDAT: ";
    // Interlaced, so that the object method decodes it whole too.
    QTest::newRow("deflate stream damaged, interlaced")
        << png_deflated(64, 48, 2, deflated, true) << "Unable to read image data (IDAT: ";
    QByteArray bad_filter = raw;
    bad_filter[5 * (1 + 64 * 3)] = 7;
    QTest::newRow("filter of no type")
        << png_of(64, 48, 2, bad_filter) << "Unable to read image data (bad adaptive filter value)";
}

// Pixel data whose chunks and checksums are whole but whose content libpng refuses: the
// program's own line, and libpng's not, wherever the picture is decoded.
void DamagedFilesTest::damaged_png_pixel_data_gets_one_line() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    WindowFixture f;
    const QString path = f.write_bytes(bytes, "damaged.png");
    const QStringList window = window_error_lines(path, f.folder());
    QVERIFY2(window.size() == 1, qPrintable(window.join('\n')));
    QVERIFY2(window[0].startsWith("Kelvara: cannot load \"" + path + "\": " + reason),
             qPrintable(window[0]));
    for (const QStringList &way :
         {QStringList(), QStringList{"--method", "object"}, QStringList{"--marks", f.folder()}}) {
        const ProgramRun run = run_tool(way + QStringList{path});
        QCOMPARE(run.status, 1);
        QVERIFY2(run.err_lines().size() == 1, qPrintable(way.join(' ') + '\n' + run.err));
        QVERIFY2(run.err_lines()[0].startsWith("kelvara-measure: " + path + ": " + reason),
                 qPrintable(run.err_lines()[0]));
    }
}

// A TIFF with a tag libtiff does not know, which it warns about and measures: the
// warning names the file, once, in both ways of loading the picture.
void DamagedFilesTest::warnings_about_a_measured_file_name_it_once() {
    QByteArray tiff = read_bytes(form("tiff8.tif"));
    QVERIFY(tiff.size() > 8);
    const quint32 directory = qFromLittleEndian<quint32>(tiff.mid(4, 4).constData());
    const int count = qFromLittleEndian<quint16>(tiff.constData() + directory);
    qToLittleEndian<quint16>(65000, tiff.data() + directory + 2 + 12 * (count - 1));
    WindowFixture f;
    const QString path = f.write_bytes(tiff, "unknown-tag.tif");
    const QString warning =
        path + ": TIFFReadDirectory: Warning, Unknown field with tag 65000 (0xfde8) encountered.";
    for (const QStringList &way : {QStringList(), QStringList{"--marks", f.folder()}}) {
        const ProgramRun run = run_tool(way + QStringList{path});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err_lines(), QStringList{warning});
    }
}

void DamagedFilesTest::texts_beyond_their_bound_are_left_out_data() {
    QTest::addColumn<int>("texts");
    QTest::addColumn<bool>("kept");
    // Each of 7 MiB, deflated to a few kB: libpng would inflate up to 1000 of them.
    QTest::newRow("14 MiB of texts") << 2 << true;
    QTest::newRow("21 MiB of texts") << 3 << false;
}

// A small PNG whose compressed texts inflate beyond 16 MiB opens without them, and says
// so once, naming the file; within the bound it keeps them, as Qt's reader does.
void DamagedFilesTest::texts_beyond_their_bound_are_left_out() {
    QFETCH(int, texts);
    QFETCH(bool, kept);
    const QByteArray png = read_bytes(form("png-rgb.png"));
    const QByteArray deflated = qCompress(QByteArray(7 << 20, 'a'), 9).mid(4);
    QByteArray chunks;
    for (int i = 0; i < texts; ++i)
        chunks += png_chunk_of("zTXt", "Comment" + QByteArray::number(i) + '\0' + '\0' + deflated);
    const qsizetype idat = png_chunk(png, "IDAT");
    WindowFixture f;
    const QString path = f.write_bytes(png.left(idat) + chunks + png.mid(idat), "texts.png");
    const QString warning = path + ": its texts hold more than 16 MiB; they are left out";
    if (!kept)
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const ImageFile opened = read_image_file(path, available_memory_budget());
    QVERIFY2(!opened.image.isNull(), qPrintable(opened.error));
    const qsizetype own_texts =
        read_image_data(png, available_memory_budget()).image.textKeys().size();
    QCOMPARE(opened.image.textKeys().size(), kept ? own_texts + texts : 0);
    const ProgramRun run = run_tool({"--marks", f.folder(), path});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.err_lines(), kept ? QStringList() : QStringList{warning});
}

// The same line for every picture too large for memory, grey or colour, before any of
// its memory is taken.
void DamagedFilesTest::too_large_reads_the_same_in_every_form_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("side");
    // Squares whose pixels alone take more than the free memory: a grey one of a byte a
    // pixel, and a colour one whose grey levels alone take half of it. Only the header
    // and a little data.
    const double budget = double(available_memory_budget());
    const int grey_side = int(std::sqrt(budget * 1.1)), colour_side = int(std::sqrt(budget / 2));
    const QByteArray data(1000, '\0');
    QTest::newRow("grey PNG") << png_of(grey_side, grey_side, 0, data) << grey_side;
    QTest::newRow("RGB PNG") << png_of(colour_side, colour_side, 2, data) << colour_side;
}

void DamagedFilesTest::too_large_reads_the_same_in_every_form() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, side);
    WindowFixture f;
    const QString path = f.write_bytes(bytes, "huge.png");
    const QString line =
        QStringLiteral("a %1 x %1 picture needs \\d+ MiB of memory, \\d+ MiB are free").arg(side);
    measured_state(f);
    expect_refused_by_window(f, path, line + '$');
    const ProgramRun run = run_tool({"--marks", f.folder(), path});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.err_lines().size(), 1);
    QVERIFY2(QRegularExpression(
                 '^' + QRegularExpression::escape("kelvara-measure: " + path + ": ") + line + '$')
                 .match(run.err_lines()[0])
                 .hasMatch(),
             qPrintable(run.err_lines()[0]));
}

void DamagedFilesTest::one_line_for_each_damaged_file() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    WindowFixture f;
    const QString path = f.write_bytes(bytes, name);
    measured_state(f);
    expect_refused_by_window(f, path, QString());
    expect_refused_by_batch({path}, form("png-grey8.png"));
}

void DamagedFilesTest::same_damaged_file_same_outcome_after_any_picture_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("refused");
    // The pictures loaded before it: a file form, and the pixel form they decode to,
    // the damaged file's own, so that its picture may take their memory.
    QTest::addColumn<QByteArray>("before_form");
    QTest::addColumn<int>("before_pixels");
    const QByteArray bmp = read_bytes(form("bmp.bmp"));
    QTest::newRow("BMP cut short")
        << bmp.left(bmp.size() / 2) << true << QByteArray("BMP") << int(QImage::Format_RGB32);
    QTest::newRow("BMP whose pixels end early")
        << rle_bmp_ending_early() << false << QByteArray("BMP") << int(QImage::Format_RGB32);
    // Qt's own reader scrambles the rows of such a picture, and leaves their ends unset.
    QTest::newRow("PNG of 16-bit colour with a transparent colour")
        << read_bytes(QStringLiteral(KELVARA_TEST_DATA "/png-rgb16-transparent-colour.png"))
        << false << QByteArray("PNG") << int(QImage::Format_RGBA64);
}

// Pictures of the same size loaded before, dark or light, leave their memory free for
// the damaged file's picture: nothing of them may show through it.
void DamagedFilesTest::same_damaged_file_same_outcome_after_any_picture() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, refused);
    QFETCH(QByteArray, before_form);
    QFETCH(int, before_pixels);
    WindowFixture f;
    const QString damaged = f.write_bytes(bytes, "damaged." + before_form.toLower());
    QStringList before;
    std::vector<QImage> shown;
    QStringList measured;
    for (int level : {0, 255}) {
        QImage picture(32, 16, QImage::Format(before_pixels));
        picture.fill(QColor(level, level, level));
        before << f.write(picture,
                          QStringLiteral("level%1.%2").arg(level).arg(before_form.toLower()),
                          before_form.constData());
        f.load(before.back());
        f.load(kelvara::test::picture_with_dark(7, 5, {}));
        const QImage previous = f.window().model().picture;
        if (refused)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Kelvara: cannot load "));
        f.load(damaged);
        QCOMPARE(f.window().model().picture == previous, refused);
        shown.push_back(f.window().model().picture);
        f.window().measure();
        measured << f.text_of("diameter_pixels") + ' ' + f.text_of("height_pixels") + ' ' +
                        f.text_of("volume_pixels");
    }
    if (!refused) {
        QCOMPARE(shown[0], shown[1]);
        QCOMPARE(measured[0], measured[1]);
        // The bottom row, the only one the file sets.
        if (before_form == "BMP")
            QCOMPARE(shown[0].pixelColor(5, 15), QColor(240, 240, 240));
    }

    const ProgramRun run =
        run_tool({"--jobs", "1", "--format", "csv", before[0], damaged, before[1], damaged});
    QCOMPARE(run.status, refused ? 1 : 0);
    const QStringList rows = run.out.split("\r\n", Qt::SkipEmptyParts).filter(damaged);
    if (refused) {
        QCOMPARE(rows.size(), 0);
        QCOMPARE(run.err_lines().size(), 2);
        QCOMPARE(run.err_lines()[0], run.err_lines()[1]);
    } else {
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0], rows[1]);
    }
}

void DamagedFilesTest::files_that_are_not_regular_are_refused_at_once_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("folder") << "folder"
                            << "it is a folder, not a file";
#if defined(Q_OS_UNIX)
    QTest::newRow("named pipe") << "fifo"
                                << "it is a named pipe, not a file";
    QTest::newRow("socket") << "socket"
                            << "it is a socket, not a file";
    QTest::newRow("device that never ends") << "device"
                                            << "it is a device, not a file";
#endif
}

// Refused before they are opened: a named pipe would wait for a writer and a device
// such as /dev/zero would never end.
void DamagedFilesTest::files_that_are_not_regular_are_refused_at_once() {
    QFETCH(QString, kind);
    QFETCH(QString, why);
    WindowFixture f;
    QString path = QDir(f.folder()).filePath(kind);
#if defined(Q_OS_UNIX)
    std::optional<kelvara::test::BoundSocket> socket;
    if (kind == "fifo") {
        QVERIFY(kelvara::test::make_named_pipe(path));
    } else if (kind == "socket") {
        socket.emplace(path);
        QVERIFY(socket->bound());
    } else if (kind == "device") {
        path = QStringLiteral("/dev/zero");
    }
    PipeUnblocker unblocker(path);
#endif
    if (kind == "folder")
        path = f.folder();
    measured_state(f);
    QElapsedTimer clock;
    clock.start();
    expect_refused_by_window(f, path, QRegularExpression::escape(why) + '$');
    QVERIFY2(clock.elapsed() < 3000, "the window waited on the file");
    expect_refused_by_batch({path}, form("png-grey8.png"));
    QVERIFY2(clock.elapsed() < 3000, "the batch tool waited on the file");
}

void DamagedFilesTest::both_programs_give_one_reason_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason"); // empty: any, the same in both
    QTest::newRow("empty") << QByteArray() << "empty.png"
                           << "the file is empty";
    QTest::newRow("empty, of no form") << QByteArray() << "empty"
                                       << "the file is empty";
    QTest::newRow("TIFF of floating-point samples")
        << float_tiff() << "float.tif"
        << "its samples are 32-bit floating-point numbers, which the program does not read: it "
           "reads whole-number samples of up to 16 bits";
    const QByteArray bmp = padded_bmp();
    QTest::newRow("BMP short of its last row's padding")
        << bmp.left(bmp.size() - 3) << "padding.bmp"
        << "the file is cut short: its header announces 78 bytes, the file has 75";
    QTest::newRow("BMP short of one padding byte")
        << bmp.left(bmp.size() - 1) << "padding1.bmp"
        << "the file is cut short: its header announces 78 bytes, the file has 77";
    for (const QString &file : QDir(KELVARA_TEST_DATA "/forms").entryList(QDir::Files)) {
        const QByteArray whole = read_bytes(form(file));
        QTest::addRow("%s, cut at half", qPrintable(file))
            << whole.left(whole.size() / 2) << "half-" + file << QString();
    }
    const QByteArray png = read_bytes(form("png-rgb.png"));
    QTest::newRow("PNG header checksum")
        << with_byte_flipped(png, png_chunk(png, "IHDR") + 10) << "header.png" << QString();
    QTest::newRow("PNG of a palette it lacks")
        << png_of(10, 10, 3, QByteArray(100, '\0')) << "no-palette.png" << QString();
    const QByteArray tiff = read_bytes(form("tiff8.tif"));
    QTest::newRow("TIFF of an unknown compression")
        << with_tiff_tag(tiff, 259, 12345) << "z.tif" << QString();
    QTest::newRow("TIFF of 3 bits a sample")
        << with_tiff_tag(tiff, 258, 3) << "bits.tif" << QString();
    QTest::newRow("GIF of damaged pixel data")
        << with_byte_flipped(read_bytes(form("gif.gif")), 72) << "pixels.gif" << QString();
    QTest::newRow("no picture") << QByteArray("a line of text\n") << "text.png" << QString();
}

// The window and the batch tool refuse each damaged file with the same reason, in the
// program's own words where it has them.
void DamagedFilesTest::both_programs_give_one_reason() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    WindowFixture f;
    const QString path = f.write_bytes(bytes, name);
    const QString from_window = window_reason(path, f.folder());
    QCOMPARE(from_window, batch_reason(path));
    if (!reason.isEmpty())
        QCOMPARE(from_window, reason);
    QVERIFY2(!from_window.contains("foo"), qPrintable(from_window));
}

QTEST_MAIN(DamagedFilesTest)
#include "tst_damaged_files.moc"

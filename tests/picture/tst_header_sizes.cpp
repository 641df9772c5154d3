// Sizes that a file declares beyond reason: headers that announce more pixel data than
// 64 bits can count are refused as cut short without the check's products overflowing,
// and a chunk that declares 2 GiB costs the row reader no memory.

#include "picture/cut_short.h"
#include "picture/row_reader.h"
#include "platform/memory.h"

#include <QBuffer>
#include <QTest>
#include <QtEndian>

namespace {

// A 54-byte header for uncompressed 32-bit pixels, then 16 zero bytes, 70 in all, whatever size is
// declared. Fields not set here stay zero, among them the compression, where zero means none.
QByteArray bmp_header(qint32 width, qint32 height) {
    QByteArray bmp(54 + 16, '\0');
    char *b = bmp.data();
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(quint32(bmp.size()), b + 2);
    qToLittleEndian<quint32>(54, b + 10);
    qToLittleEndian<quint32>(40, b + 14);
    qToLittleEndian<qint32>(width, b + 18);
    qToLittleEndian<qint32>(height, b + 22);
    qToLittleEndian<quint16>(1, b + 26);
    qToLittleEndian<quint16>(32, b + 28);
    return bmp;
}

// A 32 x 16 PNG whose zTXt chunk, before its pixels, declares almost 2 GiB and holds 53
// bytes.
QByteArray png_with_huge_chunk() {
    return QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAACAAAAAQCAQAAADdCbXSf/AAAHpUWHRrAAB4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eH"
        "h4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eA==");
}

} // namespace

class HeaderSizesTest : public QObject {
    Q_OBJECT

private slots:
    void sizes_beyond_64_bits_are_cut_short_data();
    void sizes_beyond_64_bits_are_cut_short();
    void a_huge_chunk_costs_the_row_reader_no_memory();
};

void HeaderSizesTest::sizes_beyond_64_bits_are_cut_short_data() {
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // The start of the message for sizes past the limit; each row appends the true length of its
    // own file, 70 for the BMPs.
    const QString beyond =
        "the file is cut short: its header announces over 2^63 bytes, the file has ";
    // At 4 bytes a pixel this declares 4 x (2^31 - 1)^2 bytes, just under 2^64 and so past what a
    // signed 64-bit count holds.
    const QByteArray bmp = bmp_header(0x7fffffff, 0x7fffffff);
    QTest::newRow("BMP") << QByteArray("bmp") << bmp << beyond + QString::number(bmp.size());
    // A negative height marks rows stored from the top; its magnitude is what counts, so the
    // message must be the same.
    QTest::newRow("BMP, rows top-down") << QByteArray("bmp") << bmp_header(0x7fffffff, -0x7fffffff)
                                        << beyond + QString::number(bmp.size());
    // A maximum of 65535 takes two bytes a sample, so a pixel takes 6 bytes and the total passes
    // even 2^64.
    const QByteArray ppm = "P6\n2147483647 2147483647\n65535\n" + QByteArray(12, '\0');
    QTest::newRow("PPM, 16 bits") << QByteArray("ppm") << ppm
                                  << beyond + QString::number(ppm.size());
    const QByteArray pbm = "P4\n2147483647 2147483647\n" + QByteArray(12, '\0');
    // One bit a pixel, rows rounded up to whole bytes: 2147483647 / 8 + 1 = 268435456 bytes a row.
    // With the 25 bytes of header the total is near 2^59, so the message must give the exact
    // number.
    QTest::newRow("PBM, large but within 64 bits")
        << QByteArray("pbm") << pbm
        << QStringLiteral("the file is cut short: its header announces %1 "
                          "bytes, the file has %2")
               .arg(25 + qint64(0x7fffffff) * (0x7fffffff / 8 + 1))
               .arg(pbm.size());
    // The width is 2^63 - 1, so even adding 7 to round it up to bytes would overflow. The 2 at the
    // end counts the values in the braces, not the file's length.
    QTest::newRow("XBM")
        << QByteArray("xbm")
        << QByteArray("#define x_width 9223372036854775807\n#define x_height 16\n"
                      "static char x_bits[] = { 0x00, 0x01 };\n")
        << "the file is cut short: its header announces over 2^63 bytes of pixels, the file "
           "holds 2";
}

void HeaderSizesTest::sizes_beyond_64_bits_are_cut_short() {
    QFETCH(QByteArray, format);
    QFETCH(QByteArray, bytes);
    QBuffer file(&bytes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QTEST(kelvara::cut_short_reason(file, format), "reason");
}

void HeaderSizesTest::a_huge_chunk_costs_the_row_reader_no_memory() {
    const QByteArray png = png_with_huge_chunk();
    // 8 bytes of signature, 25 of header chunk, 8 of length and type, and the 53 bytes held make
    // 94.
    QCOMPARE(png.size(), 94);
    // The peak is reset before the starting level is read, or memory used by earlier tests could
    // count against the reader.
    kelvara::platform::reset_peak_resident();
    const long long before = kelvara::platform::resident_kib();
    kelvara::RowReader reader;
    QVERIFY(!reader.open(png));
    const long long peak = kelvara::platform::peak_resident_kib();
    // The limit is 64 MiB, in KiB; a buffer of the declared size, once filled, would add about
    // 2097152 KiB.
    QVERIFY2(peak - before < 64 * 1024, qPrintable(QString::number(peak - before) + " KiB"));
}

QTEST_GUILESS_MAIN(HeaderSizesTest)
#include "tst_header_sizes.moc"

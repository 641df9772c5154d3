#include "picture/cut_short.h"

#include "picture/picture_forms.h"
#include "structure_checks.h"
#include "tiff_fields.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

namespace kelvara {

namespace {

// The checks read a file in pieces of this size. Small enough that, with a picture
// measured on every core, each piece comes and goes in the thread's own heap: a piece of
// a megabyte was handed back to the system after every file and faulted in anew.
constexpr std::size_t CHECK_BUFFER_BYTES = 64 * 1024;

// Reads of a few bytes at given places.
class Bytes {
public:
    explicit Bytes(QIODevice &file)
        : file_(file)
        , size_(file.size()) {}

    qint64 size() const { return size_; }

    // The count bytes at pos, or an empty array when the file ends before them.
    QByteArray at(qint64 pos, qint64 count) const {
        if (pos < 0 || count <= 0 || pos > size_ - count || !file_.seek(pos))
            return {};
        QByteArray bytes = file_.read(count);
        return bytes.size() == count ? bytes : QByteArray();
    }

private:
    QIODevice &file_;
    qint64 size_;
};

// Reads straight through, for the forms whose structure is found by walking the file.
class Stream {
public:
    Stream(QIODevice &file, qint64 start)
        : file_(file)
        , size_(file.size())
        , begin_(start) {
        file_.seek(start);
    }

    qint64 pos() const { return begin_ + index_; }

    // The next byte, or -1 at the end of the file.
    int next() {
        if (index_ == length_ && !fill())
            return -1;
        return std::uint8_t(buffer_[std::size_t(index_++)]);
    }

    // The next count bytes, or an empty array when the file ends first.
    QByteArray read(int count) {
        QByteArray bytes(count, Qt::Uninitialized);
        for (char &c : bytes) {
            const int b = next();
            if (b < 0)
                return {};
            c = char(b);
        }
        return bytes;
    }

    // False when the file ends first. Long skips seek rather than read.
    bool skip(qint64 count) {
        if (count > length_ - index_) {
            const qint64 target = pos() + count;
            if (target > size_ || !file_.seek(target))
                return false;
            begin_ = target;
            index_ = length_ = 0;
            return true;
        }
        index_ += count;
        return true;
    }

    // Moves past the next 0xFF byte; false when there is none.
    bool skip_past_ff() {
        for (;;) {
            if (index_ == length_ && !fill())
                return false;
            const char *from = buffer_.data() + index_;
            const void *found = std::memchr(from, 0xFF, std::size_t(length_ - index_));
            if (found) {
                index_ += static_cast<const char *>(found) - from + 1;
                return true;
            }
            index_ = length_;
        }
    }

private:
    bool fill() {
        begin_ += length_;
        index_ = 0;
        length_ = std::max<qint64>(0, file_.read(buffer_.data(), qint64(buffer_.size())));
        return length_ > 0;
    }

    QIODevice &file_;
    const qint64 size_;
    std::vector<char> buffer_ = std::vector<char>(CHECK_BUFFER_BYTES);
    qint64 begin_; // the file position of buffer_[0]
    qint64 index_ = 0;
    qint64 length_ = 0;
};

// A number of the given byte order at a place in bytes; 0 where bytes end first.
template <typename T> T read_number(const QByteArray &bytes, qsizetype at, bool little_endian) {
    if (at < 0 || at > bytes.size() - qsizetype(sizeof(T)))
        return 0;
    const char *from = bytes.constData() + at;
    return little_endian ? qFromLittleEndian<T>(from) : qFromBigEndian<T>(from);
}

quint16 le16(const QByteArray &b, qsizetype at) {
    return read_number<quint16>(b, at, true);
}
quint32 le32(const QByteArray &b, qsizetype at) {
    return read_number<quint32>(b, at, true);
}
quint32 be32(const QByteArray &b, qsizetype at) {
    return read_number<quint32>(b, at, false);
}

// Sizes that a header announces are worked out in 64 bits and stop at this one, which
// stands for any that do not fit: a made-up header's product would overflow.
constexpr qint64 BEYOND_64_BITS = std::numeric_limits<qint64>::max();

qint64 size_product(qint64 a, qint64 b) {
    return b != 0 && a > BEYOND_64_BITS / b ? BEYOND_64_BITS : a * b;
}

qint64 size_sum(qint64 a, qint64 b) {
    return a > BEYOND_64_BITS - b ? BEYOND_64_BITS : a + b;
}

QString byte_count(qint64 bytes) {
    return bytes == BEYOND_64_BITS ? QStringLiteral("over 2^63") : QString::number(bytes);
}

QString announced(qint64 needed, qint64 size) {
    return QStringLiteral("the file is cut short: its header announces %1 bytes, the file has %2")
        .arg(byte_count(needed))
        .arg(size);
}

QString size_check(qint64 needed, qint64 size) {
    return needed > size ? announced(needed, size) : QString();
}

QString bmp(const Bytes &file) {
    const QString cut_in_header =
        QStringLiteral("the file is cut short: it ends inside its header");
    const QByteArray core = file.at(0, 26);
    if (core.isEmpty())
        return file.at(0, 2) == "BM" ? cut_in_header : QString();
    if (!core.startsWith("BM"))
        return {};
    const qint64 offset = le32(core, 10);
    const quint32 info_size = le32(core, 14);
    qint64 width = 0, height = 0, bits = 0, image_size = 0;
    quint32 compression = 0;
    if (info_size == 12) {
        width = le16(core, 18);
        height = le16(core, 20);
        bits = le16(core, 24);
    } else if (info_size >= 40) {
        const QByteArray info = file.at(0, 38);
        if (info.isEmpty())
            return cut_in_header;
        width = qint32(le32(info, 18));
        height = std::abs(qint64(qint32(le32(info, 22)))); // negative for top-down rows
        bits = le16(info, 28);
        compression = le32(info, 30);
        image_size = le32(info, 34);
    } else {
        return {};
    }
    if (width <= 0 || height <= 0 || bits <= 0 || bits > 32)
        return {};
    enum { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHABITFIELDS = 6 };
    if (compression == RGB || compression == BITFIELDS || compression == ALPHABITFIELDS) {
        const qint64 stride = (width * bits + 31) / 32 * 4;
        return size_check(size_sum(offset, size_product(height, stride)), file.size());
    }
    if (compression == RLE8 || compression == RLE4)
        return size_check(offset + image_size, file.size());
    return {};
}

bool is_pnm_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The binary forms P4, P5 and P6; the decoder of the text forms reads number after
// number and refuses a file that runs out of them.
QString pnm(const Bytes &file) {
    const QByteArray head = file.at(0, std::min<qint64>(file.size(), 4096));
    if (head.size() < 2 || head[0] != 'P' || head[1] < '4' || head[1] > '6')
        return {};
    const char kind = head[1];
    qint64 values[3] = {};
    const int count = kind == '4' ? 2 : 3;
    int pos = 2;
    for (int i = 0; i < count; ++i) {
        while (pos < head.size() && (is_pnm_space(head[pos]) || head[pos] == '#')) {
            if (head[pos] == '#') {
                while (pos < head.size() && head[pos] != '\n' && head[pos] != '\r')
                    ++pos;
            } else {
                ++pos;
            }
        }
        if (pos == head.size())
            return head.size() == file.size()
                       ? QStringLiteral("the file is cut short: it ends inside its header")
                       : QString();
        if (head[pos] < '0' || head[pos] > '9')
            return {};
        for (; pos < head.size() && head[pos] >= '0' && head[pos] <= '9'; ++pos) {
            values[i] = values[i] * 10 + (head[pos] - '0');
            if (values[i] > 0x7fffffff)
                return {};
        }
    }
    if (pos == head.size() && head.size() < file.size())
        return {};
    const qint64 header = pos + 1; // one white-space byte ends the header
    const qint64 width = values[0], height = values[1];
    qint64 payload = size_product(height, (width + 7) / 8);
    if (kind != '4')
        payload = size_product(size_product(width, height),
                               (values[2] > 255 ? 2 : 1) * (kind == '6' ? 3 : 1));
    return size_check(size_sum(header, payload), file.size());
}

QString riff(const Bytes &file) {
    const QByteArray head = file.at(0, 12);
    if (head.isEmpty() || !head.startsWith("RIFF") || head.mid(8, 4) != "WEBP")
        return {};
    return size_check(8 + qint64(le32(head, 4)), file.size());
}

QString icns(const Bytes &file) {
    const QByteArray head = file.at(0, 8);
    if (head.isEmpty() || !head.startsWith("icns"))
        return {};
    return size_check(be32(head, 4), file.size());
}

bool is_chunk_type(const QByteArray &type) {
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// PNG and MNG: chunks of length, type, data and checksum up to the closing chunk.
QString chunks(QIODevice &device, const QByteArray &signature, const QByteArray &last) {
    Stream in(device, 0);
    if (in.read(int(signature.size())) != signature)
        return {};
    const qint64 size = device.size();
    for (;;) {
        const qint64 pos = in.pos();
        const QByteArray head = in.read(8);
        if (head.isEmpty())
            return QStringLiteral("the file is cut short: it ends before its %1 chunk")
                .arg(QString::fromLatin1(last));
        const qint64 length = be32(head, 0);
        const QByteArray type = head.mid(4, 4);
        if (length > 0x7fffffff || !is_chunk_type(type))
            return {}; // damaged rather than cut short: the decoder says so
        if (!in.skip(length + 4))
            return QStringLiteral(
                       "the file is cut short: its %1 chunk at byte %2 needs %3 bytes, %4 are left")
                .arg(QString::fromLatin1(type))
                .arg(pos)
                .arg(12 + length)
                .arg(size - pos);
        if (type == last)
            return {};
    }
}

// Segments up to the end-of-image marker; after a start-of-scan segment the coded data
// runs up to the next marker, 0xFF followed by anything but a stuffed 0 or a restart.
QString jpeg(QIODevice &device) {
    const QString cut =
        QStringLiteral("the file is cut short: it ends before its end-of-image marker");
    Stream in(device, 0);
    if (in.next() != 0xFF || in.next() != 0xD8)
        return {};
    int marker = -1;
    for (;;) {
        if (marker < 0) {
            if (!in.skip_past_ff())
                return cut;
            do
                marker = in.next();
            while (marker == 0xFF);
            if (marker < 0)
                return cut;
        }
        const int current = marker;
        marker = -1;
        if (current == 0xD9)
            return {};
        if (current == 0x00 || current == 0x01 || (current >= 0xD0 && current <= 0xD7))
            continue; // no length follows
        const int high = in.next(), low = in.next();
        if (low < 0)
            return cut;
        const int length = high << 8 | low;
        if (length < 2)
            return {};
        if (!in.skip(length - 2))
            return cut;
        if (current != 0xDA)
            continue;
        while (marker < 0) {
            if (!in.skip_past_ff())
                return cut;
            int next = in.next();
            while (next == 0xFF)
                next = in.next();
            if (next < 0)
                return cut;
            if (next != 0x00 && (next < 0xD0 || next > 0xD7))
                marker = next;
        }
    }
}

// Blocks of sub-blocks, each led by its length, up to the trailer; anything else where
// a block should start is refused.
QString gif(QIODevice &device) {
    const QString cut = QStringLiteral("the file is cut short: it ends before its trailer");
    Stream in(device, 0);
    const QByteArray signature = in.read(6);
    if (signature != "GIF87a" && signature != "GIF89a")
        return {};
    const QByteArray head = in.read(7);
    if (head.isEmpty())
        return cut;
    auto colour_table = [](int packed) { return packed & 0x80 ? 3 << ((packed & 7) + 1) : 0; };
    if (!in.skip(colour_table(std::uint8_t(head[4]))))
        return cut;
    auto sub_blocks = [&] {
        for (;;) {
            const int length = in.next();
            if (length <= 0)
                return length == 0;
            if (!in.skip(length))
                return false;
        }
    };
    for (;;) {
        const int block = in.next();
        if (block == 0x3B)
            return {};
        if (block == 0x21) {
            if (in.next() < 0 || !sub_blocks())
                return cut;
        } else if (block == 0x2C) {
            if (!in.skip(8))
                return cut;
            const int packed = in.next();
            // The colour table, then the code size before the data.
            if (packed < 0 || !in.skip(colour_table(packed) + 1) || !sub_blocks())
                return cut;
        } else if (block < 0) {
            return cut;
        } else {
            // Qt's decoder keeps the picture it has and stops without a word.
            return QStringLiteral("the file is damaged: byte %1 starts no block, before its "
                                  "trailer")
                .arg(in.pos() - 1);
        }
    }
}

bool is_xbm_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The number of the first two #define lines, as the decoder reads them, then one byte
// of pixels per "0x" and two hexadecimal digits.
QString xbm(QIODevice &device) {
    device.seek(0);
    const QByteArray text = device.readAll();
    auto defined = [&](qsizetype &pos) -> qint64 {
        const qsizetype end = text.indexOf('\n', pos);
        const QByteArray line = text.mid(pos, end < 0 ? -1 : end - pos).simplified();
        pos = end < 0 ? text.size() : end + 1;
        if (!line.startsWith("#define"))
            return -1;
        bool ok = false;
        const qint64 value = line.mid(line.lastIndexOf(' ') + 1).toLongLong(&ok);
        return ok ? value : -1;
    };
    qsizetype pos = 0;
    const qint64 width = defined(pos), height = defined(pos);
    if (width <= 0 || height <= 0)
        return {};
    const qint64 needed = size_product(height, width / 8 + (width % 8 != 0));
    qint64 held = 0;
    for (pos = text.indexOf("0x", pos); pos >= 0 && held < needed; pos = text.indexOf("0x", pos)) {
        pos += 2;
        if (pos + 1 < text.size() && is_xbm_hex(text[pos]) && is_xbm_hex(text[pos + 1]))
            ++held;
    }
    if (held >= needed)
        return {};
    return QStringLiteral(
               "the file is cut short: its header announces %1 bytes of pixels, the file holds %2")
        .arg(byte_count(needed))
        .arg(held);
}

// The directories of a TIFF, each with its entries and the data they point at, and the
// strips or tiles that hold the pixels.
class Tiff {
public:
    explicit Tiff(const Bytes &file)
        : file_(file) {}

    QString check() {
        const QByteArray head = file_.at(0, 16);
        const QByteArray start = file_.at(0, 8);
        if (start.isEmpty())
            return {};
        if (start.startsWith("II"))
            little_ = true;
        else if (!start.startsWith("MM"))
            return {};
        const quint16 magic = u16(start, 2);
        if (magic == 43) {
            if (head.isEmpty())
                return QStringLiteral("the file is cut short: it ends inside its header");
            big_ = true;
        } else if (magic != 42) {
            return {};
        }
        std::set<quint64> seen;
        for (quint64 ifd = big_ ? u64(head, 8) : u32(start, 4); ifd != 0;) {
            if (!seen.insert(ifd).second || seen.size() > 4096)
                return {}; // a loop: damaged, which the decoder reports
            QString fault;
            ifd = directory(ifd, &fault);
            if (!fault.isEmpty())
                return fault;
        }
        return {};
    }

private:
    quint16 u16(const QByteArray &b, qsizetype at) const {
        return read_number<quint16>(b, at, little_);
    }
    quint32 u32(const QByteArray &b, qsizetype at) const {
        return read_number<quint32>(b, at, little_);
    }
    quint64 u64(const QByteArray &b, qsizetype at) const {
        return read_number<quint64>(b, at, little_);
    }

    // Bytes per value of each field type: byte, text, short, long, rational, signed
    // byte, undefined, signed short, signed long, signed rational, float, double,
    // directory, then BigTIFF's long, signed long and directory of 8 bytes.
    static int type_size(int type) {
        static constexpr int SIZES[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
        return type >= 0 && type < int(std::size(SIZES)) ? SIZES[type] : 0;
    }

    // Returns the next directory's place, or 0; a directory or data past the end of the
    // file sets fault.
    quint64 directory(quint64 ifd, QString *fault) {
        const int count_size = big_ ? 8 : 2, entry_size = big_ ? 20 : 12, next_size = big_ ? 8 : 4;
        const QString past_end =
            QStringLiteral("the file is cut short: its directory at byte %1 ends past its end")
                .arg(ifd);
        const QByteArray count_bytes =
            ifd < quint64(file_.size()) ? file_.at(qint64(ifd), count_size) : QByteArray();
        if (count_bytes.isEmpty()) {
            *fault = past_end;
            return 0;
        }
        const quint64 count = big_ ? u64(count_bytes, 0) : u16(count_bytes, 0);
        const QByteArray entries =
            count > 1'000'000
                ? QByteArray()
                : file_.at(qint64(ifd) + count_size, qint64(count) * entry_size + next_size);
        if (entries.isEmpty()) {
            *fault = past_end;
            return 0;
        }
        std::vector<quint64> offsets, counts;
        for (quint64 i = 0; i < count && fault->isEmpty(); ++i)
            entry(entries, int(i) * entry_size, offsets, counts, fault);
        for (std::size_t i = 0; i < offsets.size() && fault->isEmpty(); ++i) {
            const quint64 length = i < counts.size() ? counts[i] : 1;
            const quint64 end = offsets[i] + length;
            if (offsets[i] > quint64(file_.size()) || length > quint64(file_.size()) - offsets[i])
                *fault = QStringLiteral(
                             "the file is cut short: its strip %1 ends at byte %2, the file has %3")
                             .arg(i + 1)
                             .arg(end)
                             .arg(file_.size());
        }
        const int next_at = int(count) * entry_size;
        return big_ ? u64(entries, next_at) : u32(entries, next_at);
    }

    void entry(const QByteArray &entries, int at, std::vector<quint64> &offsets,
               std::vector<quint64> &counts, QString *fault) {
        const int tag = u16(entries, at), type = u16(entries, at + 2), size = type_size(type);
        const quint64 count = big_ ? u64(entries, at + 4) : u32(entries, at + 4);
        const int field_at = at + (big_ ? 12 : 8), field_size = big_ ? 8 : 4;
        const quint64 file_size = quint64(file_.size());
        if (size == 0 || count > file_size)
            return;
        const qint64 bytes = qint64(count) * size;
        std::vector<quint64> *values = tag == STRIP_OFFSETS || tag == TILE_OFFSETS ? &offsets
                                       : tag == STRIP_COUNTS || tag == TILE_COUNTS ? &counts
                                                                                   : nullptr;
        QByteArray data = entries.mid(field_at, field_size);
        if (bytes > field_size) {
            const quint64 place = big_ ? u64(entries, field_at) : u32(entries, field_at);
            if (place > file_size || quint64(bytes) > file_size - place) {
                *fault = QStringLiteral(
                             "the file is cut short: the data of its tag %1 ends past its end")
                             .arg(tag);
                return;
            }
            data = values ? file_.at(qint64(place), bytes) : QByteArray();
        }
        // Places and sizes are shorts, longs or BigTIFF's longs of 8 bytes.
        if (!values || (type != 3 && type != 4 && type != 16) || data.size() < bytes)
            return;
        for (qsizetype p = 0; p < bytes; p += size)
            values->push_back(type == 3   ? u16(data, int(p))
                              : type == 4 ? u32(data, int(p))
                                          : u64(data, int(p)));
    }

    static constexpr int STRIP_OFFSETS = 273, STRIP_COUNTS = 279, TILE_OFFSETS = 324,
                         TILE_COUNTS = 325;
    const Bytes &file_;
    bool little_ = false;
    bool big_ = false;
};

// The first directory of a TIFF, with a header that points at it, read apart from the
// rest of the file; empty when the file is no TIFF, or its directory lies past its end.
QByteArray tiff_first_directory(const Bytes &file) {
    QByteArray head = file.at(0, 8);
    if (head.isEmpty() || !(head.startsWith("II") || head.startsWith("MM")))
        return {};
    const bool little = head.startsWith("II");
    const qint64 place = read_number<quint32>(head, 4, little);
    const QByteArray count = file.at(place, 2);
    if (count.isEmpty())
        return {};
    const QByteArray entries =
        file.at(place + 2, qint64(read_number<quint16>(count, 0, little)) * 12);
    const char eight[4] = {little ? '\x08' : '\0', '\0', '\0', little ? '\0' : '\x08'};
    return head.left(4) + QByteArray(eight, 4) + count + entries;
}

// libtiff's own reason for samples it cannot turn into levels names none of the file, and
// comes after a name it was given for it: the program says it first, in its words.
QString tiff_samples(const Bytes &file) {
    constexpr int BITS_PER_SAMPLE = 258, SAMPLE_FORMAT = 339, IEEE_FLOAT = 3, COMPLEX_FLOAT = 6;
    const QByteArray directory = tiff_first_directory(file);
    const auto format = tiff::first_directory_value(directory.constData(),
                                                    std::size_t(directory.size()), SAMPLE_FORMAT);
    if (!format || (*format != IEEE_FLOAT && *format != COMPLEX_FLOAT))
        return {};
    const auto bits = tiff::first_directory_value(directory.constData(),
                                                  std::size_t(directory.size()), BITS_PER_SAMPLE);
    return QStringLiteral("its samples are %1floating-point numbers, which the program does not "
                          "read: it reads whole-number samples of up to 16 bits")
        .arg(bits ? QStringLiteral("%1-bit ").arg(*bits) : QString());
}

} // namespace

namespace structure {

QString bmp(QIODevice &file) {
    return kelvara::bmp(Bytes(file));
}
QString pnm(QIODevice &file) {
    return kelvara::pnm(Bytes(file));
}
QString webp(QIODevice &file) {
    return riff(Bytes(file));
}
QString icns(QIODevice &file) {
    return kelvara::icns(Bytes(file));
}
QString png(QIODevice &file) {
    return chunks(file, QByteArray("\x89PNG\r\n\x1a\n", 8), "IEND");
}
QString mng(QIODevice &file) {
    return chunks(file, QByteArray("\x8aMNG\r\n\x1a\n", 8), "MEND");
}
QString jpeg(QIODevice &file) {
    return kelvara::jpeg(file);
}
QString gif(QIODevice &file) {
    return kelvara::gif(file);
}
QString xbm(QIODevice &file) {
    return kelvara::xbm(file);
}
QString tiff(QIODevice &file) {
    return Tiff(Bytes(file)).check();
}
QString tiff_samples(QIODevice &file) {
    return kelvara::tiff_samples(Bytes(file));
}

} // namespace structure

namespace {

QString cut_short_reason(QIODevice &file, const PictureForm *form) {
    if (!form)
        return {};
    const qint64 position = file.pos();
    QString reason = form->cut_short(file);
    file.seek(position);
    return reason;
}

} // namespace

QString cut_short_reason(QIODevice &file, const QByteArray &format) {
    return cut_short_reason(file, form_named(format));
}

QString cut_short_reason(const QByteArray &bytes) {
    QBuffer file;
    file.setData(bytes);
    file.open(QIODevice::ReadOnly);
    return cut_short_reason(file, form_starting(bytes));
}

namespace {

bool is_critical_png_chunk(const QByteArray &type) {
    return type[0] >= 'A' && type[0] <= 'Z';
}

} // namespace

QString png_damage_reason(QIODevice &file) {
    const qint64 position = file.pos();
    std::vector<char> block(CHECK_BUFFER_BYTES);
    QString fault;
    for (qint64 pos = 8; fault.isEmpty() && file.seek(pos);) {
        char head[8];
        if (file.read(head, 8) < 8)
            break;
        const qint64 length = qFromBigEndian<quint32>(head);
        const QByteArray type(head + 4, 4);
        if (!is_chunk_type(type)) {
            fault = QStringLiteral("the file is damaged: at byte %1 it holds no chunk").arg(pos);
            break;
        }
        if (length > 0x7fffffff)
            break;
        pos += 12 + length;
        if (!is_critical_png_chunk(type))
            continue;
        std::uint32_t crc = libdeflate_crc32(0, type.constData(), 4);
        if (const auto *held = qobject_cast<const QBuffer *>(&file);
            held && file.pos() + length <= held->data().size()) {
            // The bytes in memory are summed where they lie.
            crc = libdeflate_crc32(crc, held->data().constData() + file.pos(), std::size_t(length));
            file.seek(file.pos() + length);
        } else {
            for (qint64 left = length; left > 0;) {
                const qint64 got =
                    file.read(block.data(), std::min<qint64>(left, qint64(block.size())));
                if (got <= 0)
                    break;
                crc = libdeflate_crc32(crc, block.data(), std::size_t(got));
                left -= got;
            }
        }
        char stored[4];
        if (file.read(stored, 4) == 4 && qFromBigEndian<quint32>(stored) != crc)
            fault =
                QStringLiteral("the file is damaged: its %1 chunk at byte %2 fails its checksum")
                    .arg(QString::fromLatin1(type))
                    .arg(pos - 12 - length);
        // A file that lacks only the end chunk's checksum opens, as Qt's reader has it.
        if (type == "IEND")
            break;
    }
    file.seek(position);
    return fault;
}

} // namespace kelvara

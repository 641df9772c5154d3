/*
 * Lets a QString carry a file name whose bytes are not all valid UTF-8. file_name_from_bytes()
 * keeps each byte outside a valid sequence as a lone low surrogate, 0xDC00 plus the byte, and
 * file_name_bytes() turns it back into that byte. For display, shown_file_name() writes such a
 * byte as \x and two hex digits, which file_name_from_shown() reads back.
 */
#include "platform/file_names.h"

#include <QCoreApplication>

namespace kelvara::platform {

namespace {

constexpr char16_t HELD_BYTE = 0xDC00;

// Whether name[i] holds a byte: a low surrogate of that range that is not the second
// half of a pair.
bool holds_byte(QStringView name, qsizetype i) {
    // Bytes below 0x80 are valid UTF-8 by themselves, so the range starts at 0xDC80. In the pair
    // 0xD83D 0xDC80 the second unit belongs to a character and holds no byte.
    const char16_t unit = name[i].unicode();
    return unit >= HELD_BYTE + 0x80 && unit <= HELD_BYTE + 0xFF &&
           !(i > 0 && name[i - 1].isHighSurrogate());
}

bool continues(QByteArrayView bytes, qsizetype at) {
    return at < bytes.size() && (std::uint8_t(bytes[at]) & 0xC0) == 0x80;
}

// The length of the valid UTF-8 sequence at bytes[at]; 0 when none starts there
// (overlong forms, surrogates and code points beyond U+10FFFF are not valid).
int valid_sequence(QByteArrayView bytes, qsizetype at) {
    const std::uint8_t lead = std::uint8_t(bytes[at]);
    int length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 only values beyond
    // U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        if (!continues(bytes, at + i))
            return 0;
        value = value << 6 | (std::uint8_t(bytes[at + i]) & 0x3F);
    }
    // The lead byte does not rule out everything: E0 80 80 gives 0, below its least value 0x800,
    // and ED A0 80 gives the surrogate 0xD800.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    return length;
}

QChar char_at(QStringView text, qsizetype i) {
    return i < text.size() ? text[i] : QChar();
}

// Takes lower case only, the form shown_file_name() writes.
int hex_digit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

QString file_name_from_bytes(QByteArrayView bytes) {
    QString name;
    qsizetype start = 0; // of the valid UTF-8 since the last byte held
    // Runs once more at the end of bytes to add the last valid run. For 61 FF 62, "a" and 0xDCFF
    // are added at the FF, and "b" at the end.
    for (qsizetype at = 0; at <= bytes.size();) {
        const int length = at < bytes.size() ? valid_sequence(bytes, at) : 0;
        if (length > 0) {
            at += length;
            continue;
        }
        name += QString::fromUtf8(bytes.sliced(start, at - start));
        if (at < bytes.size())
            name += QChar(char16_t(HELD_BYTE + std::uint8_t(bytes[at])));
        start = ++at;
    }
    return name;
}

QByteArray file_name_bytes(const QString &name) {
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype start = 0; // of the text since the last held byte
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !holds_byte(name, i))
            continue;
        // Text between held bytes is converted as one run, so surrogate pairs stay together.
        bytes += QStringView(name).sliced(start, i - start).toUtf8();
        if (i < name.size())
            bytes += char(name.at(i).unicode() - HELD_BYTE);
        start = i + 1;
    }
    return bytes;
}

int byte_held_at(QStringView name, qsizetype i) {
    return holds_byte(name, i) ? name[i].unicode() - HELD_BYTE : -1;
}

QStringList program_arguments(int argc, char *argv[]) {
#ifdef Q_OS_WIN
    // Qt's own list is used once the application object exists; before that, argv is decoded here.
    // Both ways leave out the program's name.
    if (QCoreApplication::instance())
        return QCoreApplication::arguments().mid(1);
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
#else
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << file_name_from_bytes(argv[i]);
    return arguments;
#endif
}

QString local_file_of(const QUrl &url) {
    if (!url.isLocalFile())
        return {};
#ifdef Q_OS_WIN
    return url.toLocalFile();
#else
    // Percent-decoding to bytes rather than text lets %FF arrive as the byte FF, which
    // file_name_from_bytes() can hold.
    const QByteArray path =
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    // A host goes in front as //host, so the server's name is not lost from the path.
    const QString host = url.host();
    return (host.isEmpty() ? QString() : QStringLiteral("//") + host) + file_name_from_bytes(path);
#endif
}

QString shown_file_name(const QString &name) {
    QString shown;
    shown.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        // Doubling a real backslash keeps a name that contains the four characters \xff apart from
        // one that holds the byte FF.
        if (c == QLatin1Char('\\'))
            shown += QLatin1String("\\\\");
        else if (holds_byte(name, i))
            shown += QStringLiteral("\\x%1").arg(c.unicode() - HELD_BYTE, 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

std::optional<QString> file_name_from_shown(const QString &text) {
    QString name;
    name.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // The shown form writes held bytes as escapes, so a raw one in the text is refused.
        if (holds_byte(text, i))
            return std::nullopt;
        if (c != QLatin1Char('\\')) {
            name += c;
            continue;
        }
        if (char_at(text, i + 1) == QLatin1Char('\\')) {
            name += c;
            ++i;
            continue;
        }
        const int high =
            char_at(text, i + 1) == QLatin1Char('x') ? hex_digit(char_at(text, i + 2)) : -1;
        const int low = hex_digit(char_at(text, i + 3));
        // Past the end char_at() gives a null character, which is no digit, so a cut-off escape
        // fails here. A high digit below 8 would be a byte that is never held. For \xe9, 14 * 16 +
        // 9 = 233 gives 0xDCE9.
        if (high < 8 || low < 0)
            return std::nullopt;
        name += QChar(char16_t(HELD_BYTE + high * 16 + low));
        i += 3;
    }
    return name;
}

} // namespace kelvara::platform

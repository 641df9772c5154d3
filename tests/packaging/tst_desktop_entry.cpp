/*
 * Compares two sets of MIME types in both directions: those on the MimeType line of the packaged
 * desktop entry, read from the source tree, and those of the rows with a decoder in the table of
 * forms. Differences are reported by name, so a failure tells which side lacks what.
 */
#include "picture/picture_forms.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <iterator>
#include <set>

namespace {

// The value of key in the [Desktop Entry] group.
QString entry_value(const QString &key) {
    QFile file(QStringLiteral(KELVARA_SOURCE_DIR "/packaging/kelvara.desktop"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        qFatal("cannot read %s", KELVARA_SOURCE_DIR "/packaging/kelvara.desktop");
    // A key counts only while the last group header read was [Desktop Entry]; the same key in
    // another group is passed over.
    bool in_entry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('[')))
            in_entry = line == QLatin1String("[Desktop Entry]");
        else if (in_entry && line.startsWith(key + QLatin1Char('=')))
            return line.mid(key.size() + 1);
    }
    return {};
}

} // namespace

class DesktopEntryTest : public QObject {
    Q_OBJECT
private slots:
    void offers_the_forms_the_loader_reads();
};

// The desktop entry offers exactly the forms that the program's decoders open; a form
// added to the table of forms or dropped from it shows here.
void DesktopEntryTest::offers_the_forms_the_loader_reads() {
    // Sets, because std::set_difference needs both ranges sorted, and because a failed insert
    // reveals a type listed twice.
    std::set<QString> offered, read;
    for (const QString &type :
         entry_value(QStringLiteral("MimeType")).split(QLatin1Char(';'), Qt::SkipEmptyParts))
        QVERIFY2(offered.insert(type).second, qPrintable(type + " is listed twice"));
    // A row without a decoder is left out, so offering its type counts as extra unless another row
    // decodes it.
    for (const kelvara::PictureForm &form : kelvara::picture_forms())
        if (form.decode)
            read.insert(QString::fromLatin1(form.mime));
    QStringList missing, extra;
    std::set_difference(read.begin(), read.end(), offered.begin(), offered.end(),
                        std::back_inserter(missing));
    std::set_difference(offered.begin(), offered.end(), read.begin(), read.end(),
                        std::back_inserter(extra));
    QVERIFY2(missing.isEmpty(), qPrintable("read but not offered: " + missing.join(' ')));
    QVERIFY2(extra.isEmpty(), qPrintable("offered but not read: " + extra.join(' ')));
}

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "tst_desktop_entry.moc"

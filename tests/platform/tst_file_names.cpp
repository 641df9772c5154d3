// File names as bytes: held losslessly and shown in one spelling that reads back.

#include "platform/file_names.h"
#include "platform/saved_file.h"

#include "support/special_files.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace kelvara::platform;

// Qt Test runs each _data slot first, then the slot it is named after once per row. The URL test
// has no table and runs once.
class FileNamesTest : public QObject {
    Q_OBJECT
private slots:
    void names_read_back_to_their_bytes_data();
    void names_read_back_to_their_bytes();
    void other_spellings_are_refused_data();
    void other_spellings_are_refused();
    void file_urls_keep_their_bytes();
    void names_as_qt_shows_them_find_their_files_data();
    void names_as_qt_shows_them_find_their_files();
};

void FileNamesTest::names_read_back_to_their_bytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("scans/p1.png") << "scans/p1.png";
    QTest::newRow("UTF-8") << QByteArray("\xc3\xa9t\xc3\xa9.png") << QString::fromUtf8("été.png");
    QTest::newRow("beyond the BMP") << QByteArray("\xf0\x9f\x98\x80") << QString::fromUtf8("😀");
    // U+10080: the second half of its surrogate pair lies where held bytes lie.
    QTest::newRow("pair ending in DC80") << QByteArray("\xf0\x90\x82\x80") << "\U00010080";
    // The literal is split because \x takes every hexadecimal digit that follows, and the b would
    // be read as part of the escape.
    QTest::newRow("byte 0xFF") << QByteArray("a\xff"
                                             "b.png")
                               << "a\\xffb.png";
    // E9 opens a three-byte sequence in UTF-8, but the dot cannot continue it, so the byte is held
    // and escaped.
    QTest::newRow("Latin-1 name") << QByteArray("caf\xe9.png") << "caf\\xe9.png";
    // Each byte of a broken sequence gets its own escape, so none is lost.
    QTest::newRow("lead without its end") << QByteArray("\xe2\x82.png") << "\\xe2\\x82.png";
    // A lax decoder would take C0 AF as 2F, a slash, and change the path.
    QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << "\\xc0\\xaf";
    // ED A0 80 would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << "\\xed\\xa0\\x80";
    // These bytes would decode to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << "\\xf4\\x90\\x80\\x80";
    QTest::newRow("backslash") << QByteArray("a\\b") << "a\\\\b";
    // The name is four plain characters here. Doubling its backslash keeps it apart from the
    // single byte FF, which is shown as \xff.
    QTest::newRow("text that looks escaped") << QByteArray("\\xff") << "\\\\xff";
    // U+10080 is D800 DC80 in UTF-16. That DC80 belongs to its pair and stays, while the stray 80
    // after it must still be escaped.
    QTest::newRow("held byte after a pair")
        << QByteArray("\xf0\x90\x82\x80\x80") << "\U00010080\\x80";
}

void FileNamesTest::names_read_back_to_their_bytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = file_name_from_bytes(bytes);
    QCOMPARE(file_name_bytes(name), bytes);
    QCOMPARE(shown_file_name(name), shown);
    // The shown spelling is valid UTF-8, so it passes through any text output whole.
    QCOMPARE(QString::fromUtf8(shown.toUtf8()), shown);
    // Starts again from the shown text alone, so the bytes must survive the spelling itself and
    // not just the held name.
    const std::optional<QString> read_back = file_name_from_shown(shown);
    QVERIFY(read_back);
    QCOMPARE(file_name_bytes(*read_back), bytes);
}

void FileNamesTest::other_spellings_are_refused_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("lone backslash at the end") << "a\\";
    QTest::newRow("unknown escape") << "a\\n";
    QTest::newRow("one hexadecimal digit") << "\\xf";
    // Escapes are written in lower case; taking FF as well would give one name two spellings.
    QTest::newRow("upper-case digits") << "\\xFF";
    // A byte that is valid UTF-8 is never escaped, so its escape is no spelling of it.
    QTest::newRow("escaped ASCII") << "\\x41";
}

void FileNamesTest::other_spellings_are_refused() {
    QFETCH(QString, text);
    // A refusal is an empty optional, which differs from an accepted name that is empty.
    QVERIFY(!file_name_from_shown(text));
}

void FileNamesTest::file_urls_keep_their_bytes() {
    // %FF is not valid UTF-8 and must come back as the byte FF, while %20 becomes an ordinary
    // space.
    const QUrl url = QUrl::fromEncoded("file:///tmp/a%FF%20b.png");
    QCOMPARE(file_name_bytes(local_file_of(url)), QByteArray("/tmp/a\xff b.png"));
    QCOMPARE(local_file_of(QUrl::fromLocalFile(QString::fromUtf8("/tmp/été.png"))),
             QString::fromUtf8("/tmp/été.png"));
    QVERIFY(local_file_of(QUrl("https://example.org/a.png")).isEmpty());
}

void FileNamesTest::names_as_qt_shows_them_find_their_files_data() {
    QTest::addColumn<QString>("shown");   // under the folder, as Qt decodes names
    QTest::addColumn<QByteArray>("file"); // under the folder: what it stands for
    const QString unknown(QChar::ReplacementCharacter);
    QTest::newRow("Latin-1 name") << "caf" + unknown + ".png" << QByteArray("caf\xe9.png");
    QTest::newRow("in a folder so named") << "d" + unknown + "/x.png" << QByteArray("d\xff/x.png");
    // Two names that Qt shows alike stand for neither.
    QTest::newRow("two alike") << "a" + unknown << QByteArray("a\xef\xbf\xbd");
    // A name that holds U+FFFD itself names that file.
    QTest::newRow("U+FFFD itself") << "z" + unknown << QByteArray("z\xef\xbf\xbd");
    // With no match the text is taken as it stands, and U+FFFD encodes to EF BF BD.
    QTest::newRow("nothing so shown") << "none" + unknown << QByteArray("none\xef\xbf\xbd");
    // No such file is made below: a name without U+FFFD comes back unchanged whether or not it
    // exists.
    QTest::newRow("valid UTF-8") << QString::fromUtf8("é.png") << QByteArray("\xc3\xa9.png");
}

void FileNamesTest::names_as_qt_shows_them_find_their_files() {
    QFETCH(QString, shown);
    QFETCH(QByteArray, file);
    QTemporaryDir folder;
    // Paths are joined as bytes, since the raw names below would not survive decoding to a
    // QString.
    const QByteArray root = QFile::encodeName(folder.path()) + '/';
    // The folder d\xff comes before the file inside it. a\xe9 and a\xe8 are the two names shown
    // alike; z\xe9 is shown like the real z\xef\xbf\xbd, which must win.
    const QList<QByteArray> made{"caf\xe9.png", "d\xff", "d\xff/x.png",  "a\xe9",
                                 "a\xe8",       "z\xe9", "z\xef\xbf\xbd"};
    // Set up before anything is made, so a failed check that returns early still cleans up. Going
    // backwards empties d\xff before removing it, and folder, declared earlier, is destroyed only
    // after this has run.
    const auto remove = qScopeGuard([&] {
        for (auto name = made.crbegin(); name != made.crend(); ++name)
            std::remove((root + *name).constData());
    });
    for (const QByteArray &name : made) {
        QString error;
        if (name == "d\xff")
            QVERIFY2(make_folders(file_name_from_bytes(root + name), &error), qPrintable(error));
        else
            QVERIFY(kelvara::test::write_file_at(root + name, name));
    }
    const QString found = file_shown_by_qt(folder.path() + '/' + shown);
    QCOMPARE(file_name_bytes(found), root + file);
}

QTEST_GUILESS_MAIN(FileNamesTest)
#include "tst_file_names.moc"

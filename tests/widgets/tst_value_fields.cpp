/*
 * Checks the labelled fields that show or take a value. Each test builds its own field on its own
 * parent widget, writes to it by set, reset, data_string or simulated keys, and compares the text
 * held in data_string with the text in data_item. Writes from code must reach data_item, and
 * typing must reach data_string only where the field is editable. No state is shared, so the tests
 * can run in any order.
 */
#include "widgets/appearance.h"
#include "widgets/value_fields.h"

#include <QTest>

using namespace kelvara;

// Qt Test runs each private slot as a test, except that one ending in _data fills the table of
// rows for the slot it is named after, which then runs once per row.
class ValueFieldsTest : public QObject {
    Q_OBJECT
private slots:
    void new_field_is_empty_and_zero_is_not();
    void whole_numbers_show_every_digit();
    void too_wide_numbers_show_their_first_digits_data();
    void too_wide_numbers_show_their_first_digits();
    void real_numbers_round_half_to_even_data();
    void real_numbers_round_half_to_even();
    void watchers_run_on_every_write();
    void read_only_field_ignores_typing();
    void editable_field_takes_every_edit();
    void colours_tell_editable_from_read_only();
};

void ValueFieldsTest::new_field_is_empty_and_zero_is_not() {
    QWidget parent;
    // Declared after its parent, so destroyed first: the parent then has no child on the stack
    // left to delete.
    IntItem field(&parent, QStringLiteral("Diameter"));
    QCOMPARE(field.data_string.get(), QString());
    QCOMPARE(field.data_item->text(), QString());
    field.set(0);
    QCOMPARE(field.data_string.get(), QStringLiteral("0"));
    QCOMPARE(field.data_item->text(), QStringLiteral("0"));
    field.reset();
    QCOMPARE(field.data_item->text(), QString());
}

void ValueFieldsTest::whole_numbers_show_every_digit() {
    QWidget parent;
    IntItem field(&parent, QStringLiteral("Volume"));
    // Above 4'294'967'295, so a value cut to 32 bits anywhere on the way would show other digits.
    field.set(std::int64_t(5'377'354'826'123));
    QCOMPARE(field.data_item->text(), QStringLiteral("5377354826123"));
    // More digits than a built-in integer holds, so this goes in as text, past set.
    const QString long_text = QString(300, QLatin1Char('9'));
    field.data_string.set(long_text);
    QCOMPARE(field.data_item->text(), long_text);
}

void ValueFieldsTest::too_wide_numbers_show_their_first_digits_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::newRow("fits") << "123456" << true;
    QTest::newRow("too wide") << "1182024250000000" << false;
}

// Cut short at its end, with an ellipsis, and whole in the tooltip and the text.
void ValueFieldsTest::too_wide_numbers_show_their_first_digits() {
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QWidget parent;
    IntItem field(&parent, QStringLiteral("Volume"));
    // Leaves data_item about its preferred width, enough for 6 digits but not for 16.
    field.setFixedWidth(LABEL_WIDTH + field.data_item->sizeHint().width());
    parent.show();
    // What is shown depends on the laid-out width, so the window has to be up before the text is
    // written.
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    field.data_string.set(text);
    QCOMPARE(field.data_item->text(), text);
    const QString shown = field.data_item->shown_text();
    if (fits) {
        QCOMPARE(shown, text);
        QCOMPARE(field.data_item->toolTip(), QString());
        return;
    }
    // At least two digits and the ellipsis, which is a single character; chopped(1) below removes
    // just that.
    QVERIFY2(shown.size() > 2 && shown.endsWith(QChar(0x2026)), qPrintable(shown));
    QVERIFY2(text.startsWith(shown.chopped(1)), qPrintable(shown));
    QCOMPARE(field.data_item->toolTip(), text);
    // Wide enough again: whole, and no tooltip.
    field.setFixedWidth(LABEL_WIDTH + 40 * field.fontMetrics().horizontalAdvance('0'));
    // The new width may reach data_item only through the event loop, so this retries until the
    // text is whole.
    QTRY_COMPARE(field.data_item->shown_text(), text);
    QCOMPARE(field.data_item->toolTip(), QString());
}

void ValueFieldsTest::real_numbers_round_half_to_even_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    // Ties go to the even neighbour: 2.5 gives 2 but 3.5 gives 4, where rounding half up would
    // give 3 and 4.
    QTest::newRow("2.5") << 2.5 << "2";
    QTest::newRow("3.5") << 3.5 << "4";
    QTest::newRow("0.5") << 0.5 << "0";
    QTest::newRow("1.5") << 1.5 << "2";
    QTest::newRow("0.49") << 0.49 << "0";
    QTest::newRow("10.0001") << 10.0001 << "10";
    QTest::newRow("1e20") << 1e20 << "100000000000000000000";
    // The next double after 2^64, so a detour through a 64-bit integer would fail here.
    QTest::newRow("2^64 + 4096") << 18446744073709555712.0 << "18446744073709555712";
    QTest::newRow("largest double")
        << 1.7976931348623157e308
        << "17976931348623157081452742373170435679807056752584499659891747680315726078002853"
           "87605895586327668781715404589535143824642343213268894641827684675467035375169860"
           "49910576551282076245490090389328944075868508455133942304583236903222948165808559"
           "332123348274797826204144723168738177180919299881250404026184124858368";
    QTest::newRow("beyond doubles") << std::numeric_limits<double>::infinity() << "inf";
}

void ValueFieldsTest::real_numbers_round_half_to_even() {
    QFETCH(double, value);
    QWidget parent;
    FloatItem field(&parent, QStringLiteral("Height"));
    field.set(value);
    // QTEST fetches the expected text from the "shown" column itself.
    QTEST(field.data_item->text(), "shown");
}

void ValueFieldsTest::watchers_run_on_every_write() {
    QWidget parent;
    IntItem field(&parent, QStringLiteral("Diameter"));
    QStringList seen;
    field.data_string.watch([&] { seen << field.data_string.get(); });
    field.reset();
    field.reset();
    field.set(7);
    field.set(7);
    // Resetting an empty field and setting 7 again both count: watchers run per write, not per
    // change. The extra parentheses keep the commas from splitting the macro's arguments.
    QCOMPARE(seen, (QStringList{"", "", "7", "7"}));
}

void ValueFieldsTest::read_only_field_ignores_typing() {
    QWidget parent;
    FloatItem field(&parent, QStringLiteral("Height"));
    int writes = 0;
    field.data_string.watch([&] { ++writes; });
    field.set(12.0);
    QTest::keyClicks(field.data_item, QStringLiteral("34"));
    QTest::keyClick(field.data_item, Qt::Key_Backspace);
    QCOMPARE(field.data_string.get(), QStringLiteral("12"));
    QCOMPARE(field.data_item->text(), QStringLiteral("12"));
    // The one write is set itself; a keystroke that wrote the same text back would also be caught.
    QCOMPARE(writes, 1);
}

void ValueFieldsTest::editable_field_takes_every_edit() {
    QWidget parent;
    EntryItem field(&parent, QStringLiteral("Diameter"));
    QStringList seen;
    field.data_string.watch([&] { seen << field.data_string.get(); });
    QTest::keyClicks(field.data_item, QStringLiteral("1.5"));
    QTest::keyClick(field.data_item, Qt::Key_Backspace);
    // One write per keystroke, with unfinished text such as "1." passed on as typed.
    QCOMPARE(seen, (QStringList{"1", "1.", "1.5", "1."}));
    QCOMPARE(field.data_string.get(), QStringLiteral("1."));
}

void ValueFieldsTest::colours_tell_editable_from_read_only() {
    QWidget parent;
    IntItem read_only(&parent, QStringLiteral("Height"));
    EntryItem editable(&parent, QStringLiteral("Diameter"));
    QVERIFY(read_only.data_item->isReadOnly());
    QVERIFY(!editable.data_item->isReadOnly());
    QCOMPARE(read_only.data_item->palette().color(QPalette::Base), QColor("#ffffff"));
    QCOMPARE(read_only.data_item->palette().color(QPalette::Text), QColor("#000000"));
    QCOMPARE(editable.data_item->palette().color(QPalette::Base), QColor("#d0d0d0"));
    // The mask drops the vertical flags, so only the horizontal alignment is compared.
    QCOMPARE(read_only.data_item->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

QTEST_MAIN(ValueFieldsTest)
#include "tst_value_fields.moc"

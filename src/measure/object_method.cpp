// The choice of method, and the Measure button's work when it finds the object.

#include "app/kelvara.h"

#include "core/rounding.h"
#include "core/units.h"
#include "picture/grey_copy.h"
#include "picture/light_curve.h"
#include "widgets/appearance.h"
#include "widgets/data_frame.h"
#include "widgets/style.h"
#include "widgets/value_fields.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kelvara {

namespace {

// The object method's results, rounded as the fields round their numbers.
std::int64_t whole_pixels(double value) {
    return std::int64_t(round_half_even_real(value));
}

// A value with its interval, rounded to the half-width's second digit.
QString interval_text(double value, const std::optional<double> &u95, const QString &unit) {
    if (!u95)
        return QStringLiteral("No 95 % interval could be computed for it: see the warnings");
    // Two significant digits of the half-width: 0.034 has a logarithm with floor -2 and gets 3
    // decimals, 12.3 gets 0. For 250 the formula gives -1, which the clamp raises to 0.
    const int decimals = std::clamp(1 - int(std::floor(std::log10(*u95))), 0, 12);
    const QString range =
        QStringLiteral("%1 ± %2").arg(value, 0, 'f', decimals).arg(*u95, 0, 'f', decimals);
    return (unit.isEmpty() ? range : range + ' ' + unit) + QStringLiteral(", a 95 % interval");
}

// A measurement of a large picture takes a moment with no bar to show.
class BusyCursor {
public:
    // Qt keeps override cursors on a stack, so each one set here needs exactly one restore, which
    // the destructor gives on every way out of the scope.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
    // A copy would restore the cursor a second time.
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

} // namespace

void Kelvara::build_method_choice() {
    object_method_box = new QCheckBox(QStringLiteral("&Find the object"), this);
    object_method_box->setObjectName(QStringLiteral("object_method_box"));
    object_method_box->setFont(QFont(NORMAL_FONT, NORMAL_SIZE));
    set_background(object_method_box, MAIN_BG);
    // The box of the indicator and its tick, as the read-only fields are drawn.
    QPalette palette = object_method_box->palette();
    palette.setColor(QPalette::Base, QColor(DISABLED_BG));
    palette.setColor(QPalette::Text, QColor(TEXT_FG));
    object_method_box->setPalette(palette);
    object_method_box->setToolTip(
        QStringLiteral("Measure the main object along its own axis, with sub-pixel edges, on "
                       "a picture evened for uneven light"));
    // Below the Real units group, where the column is empty: no block above it moves.
    main_grid->addWidget(object_method_box, 5, 0, Qt::AlignTop | Qt::AlignLeft);
    connect(object_method_box, &QCheckBox::toggled, this, &Kelvara::method_changed);
    // Comes last because it takes the finished check box out of the grid and connects to it.
    build_camera_fields();
}

// Under the check box, and only with it: the rows method has no use for them.
void Kelvara::build_camera_fields() {
    // The fields sit inside this frame, so showing or hiding it is enough to switch both.
    camera_frame = new DataFrame(this, QStringLiteral("Camera"));
    camera_frame->setObjectName(QStringLiteral("camera_frame"));
    camera_frame->grid()->setContentsMargins(2 * WIDE_PADDING, 2 * PADDING, 2 * WIDE_PADDING,
                                             2 * PADDING);
    camera_frame->grid()->setVerticalSpacing(2 * PADDING);
    camera_distance = new EntryItem(camera_frame, QStringLiteral("Distance"));
    camera_distance->setObjectName(QStringLiteral("camera_distance"));
    camera_distance->setToolTip(
        QStringLiteral("For a picture taken close up: from the lens to the point of the "
                       "object's axis it aims at, in the unit of the diameter; the picture's "
                       "centre is on the lens's axis. Empty: seen side-on"));
    camera_pitch = new EntryItem(camera_frame, QStringLiteral("Pitch"));
    camera_pitch->setObjectName(QStringLiteral("camera_pitch"));
    camera_pitch->setToolTip(
        QStringLiteral("How far the camera looks down onto the object, in degrees; empty: 0"));
    camera_frame->grid()->addWidget(camera_distance, 0, 0);
    camera_frame->grid()->addWidget(camera_pitch, 1, 0);
    // Both fields share one handler, since whether a pitch is usable depends on the distance too.
    for (EntryItem *field : {camera_distance, camera_pitch})
        field->data_string.watch([this] { camera_changed(); });
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2 * WIDE_PADDING);
    // The box leaves the grid before it joins the column, as a widget belongs in one layout only.
    // The column then takes over the same cell, with the frame under the box.
    main_grid->removeWidget(object_method_box);
    column->addWidget(object_method_box, 0, Qt::AlignLeft);
    column->addWidget(camera_frame);
    // Takes up the spare height, so that box and frame stay together at the top of the cell.
    column->addStretch(1);
    main_grid->addLayout(column, 5, 0);
    // Its room is kept while it is hidden, so that showing it never makes the window grow.
    QSizePolicy policy = camera_frame->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    camera_frame->setSizePolicy(policy);
    // Matches the check box, which starts unchecked; from then on its toggled signal decides.
    camera_frame->hide();
    connect(object_method_box, &QCheckBox::toggled, camera_frame, &QWidget::setVisible);
}

// Reads the two fields and has three outcomes: a geometry, no geometry with *failure untouched
// when both fields are empty, or no geometry with a reason in *failure. Callers need the reason to
// tell "no camera" from "a camera that cannot be used".
std::optional<CameraGeometry> Kelvara::camera_geometry(QString *failure) const {
    const QString distance_text = camera_distance->data_string.get().trimmed();
    const QString pitch_text = camera_pitch->data_string.get().trimmed();
    if (distance_text.isEmpty()) {
        if (!pitch_text.isEmpty())
            *failure = QStringLiteral("the camera's pitch needs its distance too");
        return std::nullopt;
    }
    const auto distance = parse_true_diameter(distance_text);
    // Written as "not above 0" so that NaN is refused as well; infinity passes that comparison and
    // needs the test of its own.
    if (!distance || !(*distance > 0) || !std::isfinite(*distance)) {
        *failure = QStringLiteral("the camera's distance is not a number above 0: \"%1\"")
                       .arg(distance_text);
        return std::nullopt;
    }
    const auto pitch =
        pitch_text.isEmpty() ? std::optional<double>(0) : parse_true_diameter(pitch_text);
    // The negated comparison refuses NaN and infinity along with 90 and beyond: 89.9 passes, -90
    // does not.
    if (!pitch || !(std::abs(*pitch) < 90)) {
        *failure = QStringLiteral("the camera's pitch is not a number of degrees above -90 and "
                                  "below 90: \"%1\"")
                       .arg(pitch_text);
        return std::nullopt;
    }
    return CameraGeometry{*distance, *pitch};
}

// Camera and problem are replaced together, so a corrected entry also clears the old problem. Both
// must be in the model before the real results are worked out again: update_results() drops the
// object's real results while a problem is set.
void Kelvara::camera_changed() {
    QString problem;
    model_.camera = camera_geometry(&problem);
    model_.camera_problem = problem;
    update_units_dimensions();
}

void Kelvara::show_intervals() {
    // All five notes are cleared before any return below, so that no interval of an earlier
    // measurement stays beside a new number. The casts give the list one element type.
    for (IntItem *field :
         {static_cast<IntItem *>(diameter_pixels), static_cast<IntItem *>(height_pixels),
          static_cast<IntItem *>(volume_pixels), static_cast<IntItem *>(height_units),
          static_cast<IntItem *>(volume_units)})
        field->data_item->set_note(QString());
    const std::optional<Measurement> &m = model_.results;
    // The rows method has no intervals, and without a pixel diameter there is nothing to annotate.
    if (!m || !m->object || diameter_pixels_value <= 0)
        return;
    const ObjectMeasurement &object = *m->object;
    diameter_pixels->data_item->set_note(
        interval_text(object.diameter, object.u95.diameter, QStringLiteral("pixels")));
    height_pixels->data_item->set_note(
        interval_text(object.height, object.u95.height, QStringLiteral("pixels")));
    volume_pixels->data_item->set_note(
        interval_text(object.volume, object.u95.volume, QStringLiteral("cubic pixels")));
    // The real fields get a note only with a true diameter typed and a real volume above 0; the
    // pixel notes set above stay either way.
    if (diameter_units_value <= 0 || !m->object_real || !(m->object_real->volume > 0))
        return;
    // In the unit of the true diameter, as the fields are.
    height_units->data_item->set_note(
        interval_text(m->object_real->height, m->object_real->u95.height, QString()));
    volume_units->data_item->set_note(
        interval_text(m->object_real->volume, m->object_real->u95.volume, QString()));
}

void Kelvara::method_changed(bool object) {
    const Method method = object ? Method::Object : Method::Rows;
    // Setting the method already in use must not throw away a measurement that still holds.
    if (method == model_.method)
        return;
    model_.method = method;
    measure_invalid();
}

// measure() calls this once the grey copy exists. The measurement is made in pixels alone, and
// update_results() derives the real units from it, so a new diameter or camera needs no new scan
// of the picture.
void Kelvara::measure_by_object() {
    const MeasureOptions options = measure_options(false);
    QString error;
    std::optional<Measurement> result;
    {
        // The inner scope ends before a failure is reported, so the normal cursor is back by then.
        const BusyCursor busy;
        result = measure_grey(grey_view(grey_image), options, &error);
    }
    if (!result) {
        report_failure(QStringLiteral("Kelvara: cannot measure: %1").arg(error));
        return;
    }
    // The marks are moved into a shared constant object rather than copied. Resetting them
    // afterwards leaves the measurement with empty marks, not moved-from ones, before
    // update_results() works from it.
    object_marks = std::make_shared<const MeasurementMarks>(std::move(result->marks));
    result->marks = {};
    measured = std::move(result);
    // Has to come before the fields are set, because the diameter's watcher works with these
    // results.
    update_results();
    set_highlight();
    const ObjectMeasurement &object = *measured->object;
    // Diameter last: its watcher converts this measurement's results into real units.
    height_pixels->set(whole_pixels(object.height));
    volume_pixels->set(whole_pixels(object.volume));
    diameter_pixels->set(whole_pixels(object.diameter));
    // Runs after the fields are set, as it returns early while the pixel diameter is not above 0.
    show_intervals();
    refresh_status();
}

} // namespace kelvara

#pragma once

#include "analysis/measurement.h"
#include "app/window_model.h"
#include "core/scan.h"
#include "picture/mark_overlay.h"
#include "widgets/appearance.h"
#include "widgets/bound_value.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QGraphicsItem;
class QGridLayout;
class QMenuBar;
class QPushButton;
class QScrollBar;

namespace kelvara {

class Canvas;
class DataFrame;
class EntryItem;
class FloatItem;
class IntItem;
class StatusLine;

// The main window: the column of controls beside the image view, and all the
// program's state for the whole run, held as values in its model.
class Kelvara : public QWidget {
    Q_OBJECT
public:
    // Shows an open-file dialog and returns the chosen path, or an empty text when the
    // user cancels.
    using FileChooser = std::function<QString(QWidget *parent)>;

    Kelvara();

    // The state that the handlers below change and the controls show.
    const WindowModel &model() const { return model_; }

    // The system's open-file dialog unless replaced.
    void set_file_chooser(FileChooser chooser) { choose_file = std::move(chooser); }

public slots:
    void load_image();
    // Opens the picture at path as Load image does once its dialog has returned.
    void load_image_file(const QString &path);
    void make_main_canvas(int width, int height);
    void measure();
    void highlight(MarkOverlay &draw, int x, int y);
    void reset_highlight();
    void set_highlight();
    void threshold_changed(int value);
    void diameter_pixels_changed();
    void diameter_units_changed();
    void update_units_dimensions();
    void measure_invalid();
    void about();
    // The method check box: measuring by rows, as the threshold says, or by finding the
    // object.
    void method_changed(bool object);
    // Puts the results on the clipboard: a line of column names, then one of values,
    // tab-separated.
    void copy_results();
    // The Camera fields' watcher: the camera they describe, or why there is none.
    void camera_changed();

public:
    // The picture last loaded; null until one has loaded.
    const QImage &loaded_image() const { return image; }

private:
    WindowModel model_;

    QMenuBar *main_menu = nullptr;
    QImage &image = model_.picture;
    QImage &grey_image = model_.grey;
    std::optional<MarkOverlay> highlight_image;
    QImage image_display;
    // The picture that the last load replaced, until the new one is first shown.
    QImage replaced_picture;
    std::shared_ptr<const MarkOverlay> &highlight_display = model_.marks;
    Canvas *main_canvas = nullptr;
    QScrollBar *scrollX = nullptr;
    QScrollBar *scrollY = nullptr;
    QGraphicsItem *image_id = nullptr;
    QGraphicsItem *highlight_id = nullptr;
    QImage threshold_gradient_image;
    QPixmap threshold_gradient_display;
    BoundValue threshold_variable;
    int &threshold_value = model_.threshold;
    QPushButton *measure_button = nullptr;
    IntItem *diameter_pixels = nullptr;
    IntItem *height_pixels = nullptr;
    IntItem *volume_pixels = nullptr;
    EntryItem *diameter_units = nullptr;
    FloatItem *height_units = nullptr;
    FloatItem *volume_units = nullptr;
    std::int64_t &diameter_pixels_value = model_.diameter_pixels;
    double &diameter_units_value = model_.diameter_units;
    QCheckBox *object_method_box = nullptr;
    // The last Measure's results without real units, from which those of every true
    // diameter and camera typed after it are made; cleared with the results.
    std::optional<Measurement> measured;
    std::shared_ptr<const MeasurementMarks> &object_marks = model_.object_marks;
    // For the object method, where the camera stood when the picture was taken close up
    // or from above: shown with the method, empty at start, kept for the run.
    DataFrame *camera_frame = nullptr;
    EntryItem *camera_distance = nullptr;
    EntryItem *camera_pitch = nullptr;
    StatusLine *status_line = nullptr;

protected:
    // A picture file dropped on the window is loaded; anything else is refused.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void make_menu();
    // Shortcuts of the whole window, so they work wherever the focus is.
    void make_zoom_keys();
    QPushButton *make_button(const QString &text, void (Kelvara::*action)());
    void build_threshold_group();
    DataFrame *make_value_group(const QString &title, int row);
    void show_progress_now(QWidget *progress_canvas);
    bool make_grey_image();
    void measure_by_rows();
    void measure_by_object();
    void build_method_choice();
    void build_status_line();
    void build_copy_action();
    // Makes the status line's text anew from the model and shows it.
    void refresh_status();
    // Why there are no real results, while a camera typed cannot be used for them.
    QString camera_failure_line() const;
    // One line to the error stream and the status line: what failed and why. It stays
    // in the status line until the next change.
    void report_failure(const QString &line);
    // The options of the measurement, as the batch tool gives them: the method, the
    // threshold, and with real units the true diameter and the camera.
    MeasureOptions measure_options(bool real_units) const;
    // The model's results from the last Measure's, for the true diameter and camera typed.
    void update_results();
    void show_results();
    // The copied results: a line of column names, then one of values.
    QString results_line() const;
    // The results' fields tell their 95 % intervals in their tooltips, after the object
    // method; none after the rows method.
    void show_intervals();
    void build_camera_fields();
    // The camera typed for the object method; none while its distance is empty.
    std::optional<CameraGeometry> camera_geometry(QString *failure) const;

    QGridLayout *main_grid = nullptr;
    FileChooser choose_file;
};

} // namespace kelvara

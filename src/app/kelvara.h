#pragma once

#include "app/appearance.h"
#include "core/scan.h"
#include "measurement/measurement.h"
#include "picture/mark_overlay.h"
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
class QLabel;
class QMenuBar;
class QPushButton;
class QScrollBar;

namespace kelvara {

class Canvas;
class DataFrame;
class EntryItem;
class FloatItem;
class IntItem;

namespace test {
class WindowInternals;
}

// The main window: the column of controls beside the image view, and all the
// program's state for the whole run.
class Kelvara : public QWidget {
    Q_OBJECT
public:
    // Shows an open-file dialog and returns the chosen path, or an empty text when the
    // user cancels.
    using FileChooser = std::function<QString(QWidget *parent)>;

    Kelvara();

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
    // Puts a tab-separated line of the results on the clipboard.
    void copy_results();

    // The system's open-file dialog unless replaced.
    void set_file_chooser(FileChooser chooser) { choose_file = std::move(chooser); }

    // The picture last loaded; null until one has loaded.
    const QImage &loaded_image() const { return image; }

private:
    // The tests read and drive the state below through this one class.
    friend class test::WindowInternals;

    QMenuBar *main_menu = nullptr;
    QImage image;
    // The grey copy of image, made by the first Measure after a load and kept until the
    // next one, so that measuring again at another threshold is only the scan.
    QImage grey_image;
    std::optional<MarkOverlay> highlight_image;
    QImage image_display;
    std::shared_ptr<const MarkOverlay> highlight_display;
    Canvas *main_canvas = nullptr;
    QScrollBar *scrollX = nullptr;
    QScrollBar *scrollY = nullptr;
    QGraphicsItem *image_id = nullptr;
    QGraphicsItem *highlight_id = nullptr;
    QImage threshold_gradient_image;
    QPixmap threshold_gradient_display;
    BoundValue threshold_variable;
    int threshold_value = START_THRESHOLD;
    QPushButton *measure_button = nullptr;
    IntItem *diameter_pixels = nullptr;
    IntItem *height_pixels = nullptr;
    IntItem *volume_pixels = nullptr;
    EntryItem *diameter_units = nullptr;
    FloatItem *height_units = nullptr;
    FloatItem *volume_units = nullptr;
    std::int64_t diameter_pixels_value = 0;
    double diameter_units_value = 0;
    // The path that the picture was loaded from.
    QString image_path;
    QCheckBox *object_method_box = nullptr;
    Method measure_method = Method::Rows;
    // Whether the user has moved the slider since the load: until then the object method
    // finds its own threshold.
    bool threshold_moved = false;
    // The object method's last measurement, in full precision, and its marks; cleared
    // with the results.
    std::optional<Measurement> object_measured;
    std::shared_ptr<const MeasurementMarks> object_marks;
    // For the object method, where the camera stood when the picture was taken close up
    // or from above: shown with the method, empty at start, kept for the run.
    DataFrame *camera_frame = nullptr;
    EntryItem *camera_distance = nullptr;
    EntryItem *camera_pitch = nullptr;
    QLabel *status_line = nullptr;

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
    // Shows text in the status line at the window's foot; an empty text hides it.
    void show_status(const QString &text);
    // One line to the error stream and the status line: what failed and why.
    void report_failure(const QString &line);
    QString results_line() const;
    // The real height and volume; only while both diameters are above 0. Nothing, with
    // the reason in *failure, when the camera typed cannot be used.
    std::optional<RealResults> real_results(QString *failure) const;
    // The object method's real results, with their intervals; zeros when it has none.
    std::optional<ObjectRealResults> object_real_results(QString *failure) const;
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

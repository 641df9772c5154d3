#pragma once

// The rendered photographs of solids with known volume: the studio set of
// tests/data/rendered and the random scenes of tests/data/scenes (a tuning set and a
// held-out one), their truths, and what a kelvara-measure makes of each.

#include <QString>

#include <optional>
#include <vector>

namespace kelvara::test {

// Which set a picture belongs to: its groups have targets of their own, and the scenes
// taken with a lens are measured with the camera's place given.
enum class PictureSet { Studio, Scenes };

struct RenderedPicture {
    QString file; // inside folder
    QString folder;
    PictureSet set = PictureSet::Studio;
    QString group;
    QString solid;
    double volume = 0;
    double diameter = 0;
    double height = 0;
    double scale = 0; // pixels per unit at the object's axis
    double tilt = 0;  // degrees from upright
    // A camera with a lens: from the lens to the point of the axis it aims at, in the
    // unit of the truths, and how far it looks down; 0 for a parallel (side-on) view.
    double camera_distance = 0;
    double camera_pitch = 0;
    QString pipeline; // "clean", or the camera's pipeline the scene's render went through
};

// The real-unit volume error a group must keep within, in percent, with --diameter and
// with --scale alike; nothing for a group that must be warned of instead.
struct GroupTarget {
    std::optional<double> percent;
    bool warned_instead = false; // within the target, or else warned
};
GroupTarget group_target(PictureSet set, const QString &group);

// Every picture of the folder's truth.csv, in its order; empty, with the reason in
// *error, when the file cannot be read.
std::vector<RenderedPicture> rendered_pictures(const QString &folder, PictureSet set,
                                               QString *error);
// The studio set.
std::vector<RenderedPicture> rendered_pictures(QString *error);
// The folder of a set of scenes: "tuning" or "heldout".
QString scenes_folder(const QString &name);
QString rendered_path(const RenderedPicture &picture);

// Percent errors of the real-unit results; nothing for a result that was not had.
struct RenderedErrors {
    std::optional<double> height; // object method with --diameter
    std::optional<double> volume;
    std::optional<double> scale_diameter; // object method with --scale
    std::optional<double> scale_volume;
    std::optional<double> rows_volume; // rows method with --diameter
    bool negative_volume = false;      // the object method's, in pixels or in the unit
    double tilt = 0;                   // the object method's tilt_deg
    bool diameter_warned = false;      // the object method warned, with --diameter
    bool scale_warned = false;         // with --scale
    QString warnings;                  // the object method's, both ways
    QString edges_touched;             // the picture edges it says the object touches
    QString failure;                   // a run that did not give a result: why
};

// Measured by the kelvara-measure at program, or by the one built with the tests when
// program is empty.
RenderedErrors measure_rendered(const RenderedPicture &picture, const QString &program = {});

// Whether the errors meet the picture's group target, and off by more than 2 % only with
// a warning, with no volume negative: empty when they do, or else what missed.
QString target_missed(const RenderedPicture &picture, const RenderedErrors &errors);

// The object method's volume in the unit against the truth, in its interval's half-widths,
// with --diameter and with --scale; a picture taken with a lens is measured with its
// camera given. Nothing for a run without a volume or without an interval.
struct VolumeInterval {
    double error = 0; // percent
    double u95 = 0;   // percent of the volume
    bool warned = false;
};
std::vector<std::optional<VolumeInterval>> rendered_intervals(const RenderedPicture &picture);

} // namespace kelvara::test

#pragma once

// The rendered photographs of solids with known volume (tests/data/rendered), their
// truths, and what the built kelvara-measure makes of each.

#include <QString>

#include <optional>
#include <vector>

namespace kelvara::test {

struct RenderedPicture {
    QString file; // inside the rendered folder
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
};

// The real-unit volume error a group must keep within, in percent, with --diameter and
// with --scale alike; nothing for a group that must be warned of instead.
struct GroupTarget {
    std::optional<double> percent;
    bool warned_instead = false; // within the target, or else warned
};
GroupTarget group_target(const QString &group);

// Every picture of truth.csv, in its order; empty, with the reason in *error, when the
// file cannot be read.
std::vector<RenderedPicture> rendered_pictures(QString *error);
QString rendered_path(const RenderedPicture &picture);

// Percent errors of the real-unit results; nothing for a result that was not had.
struct RenderedErrors {
    std::optional<double> height; // object method with --diameter
    std::optional<double> volume;
    std::optional<double> scale_diameter; // object method with --scale
    std::optional<double> scale_volume;
    std::optional<double> rows_volume; // rows method with --diameter
    double tilt = 0;                   // the object method's tilt_deg
    QString warnings;                  // the object method's
    QString edges_touched;             // the picture edges it says the object touches
    QString failure;                   // a run that did not give a result: why
};

RenderedErrors measure_rendered(const RenderedPicture &picture);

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

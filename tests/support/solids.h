#pragma once

// Realistic side-on pictures of solids of revolution whose volumes are known exactly:
// shaded, area-sampled at their edges in light and written in sRGB as a camera writes
// them, and optionally blurred, noisy, JPEG-compressed, vignetted, shadowed (softly round
// the base or cast hard to one side), dirty, tilted, light-coloured, on a dark ground or
// cut by the picture's edge.

#include <QImage>
#include <QString>

#include <vector>

namespace kelvara::test {

enum class Solid { Sphere, Cylinder, Cone, Egg, Bottle, Goblet };

struct Scene {
    Solid solid = Solid::Sphere;
    double diameter = 200;   // pixels across at the widest
    double tilt_degrees = 0; // the axis's top leans right when positive
    double blur = 0;         // sigma of a Gaussian lens blur, pixels
    double noise = 0;        // sigma of the sensor noise, grey levels
    int jpeg_quality = 0;    // 0: no JPEG
    double vignetting = 0;   // how much darker the corners are, 0 to 1
    double shadow = 0;       // darkening at the core of a soft floor shadow, 0 to 1
    // Darkening of a hard shadow cast to the right on the backdrop, down to the floor
    // at the object's base, where it joins the object, 0 to 1.
    double cast_shadow = 0;
    bool dirt = false; // dust specks and a hair in the background
    bool light_object = false;
    // A grey object under a hard light from the left: its lit side hardly darker than the
    // backdrop, its shaded side nearly black.
    bool side_lit = false;
    // A clear object, as glass is: the ground seen through its middle, the share clear
    // of its level; its rims darker by the share clear_rim of that. 0: opaque.
    double clear = 0;
    double clear_rim = 0.8;
    bool dark_ground = false; // a dark backdrop in place of the light one
    double ground = 0;        // the backdrop's grey level, 0 to 255; 0: as above
    double cut = 0;           // part of the object's width beyond the picture's right edge
    bool cut_on_left = false; // the cut, or the object's touch, on the left edge instead
    unsigned seed = 1;
};

struct Rendered {
    QImage image; // RGB, as the loader gives it back
    // The true solid, in pixels.
    double diameter = 0;
    double height = 0;
    double volume = 0;
    double area = 0;
};

Rendered render_scene(const Scene &scene);

// The picture sharpened as a camera's or a phone's software does, in its own levels: an
// unsharp mask of this amount and radius (the blur's sigma, pixels). RGB.
QImage sharpened(const QImage &picture, double amount, double radius);

// The pictures on which the object method's accuracy is judged, by group.
struct AccuracyCase {
    QString group;
    QString name;
    Scene scene;
    double target_percent = 0; // the largest volume error allowed; 0: none set
    bool touches_edge = false; // the picture must be flagged
};

std::vector<AccuracyCase> accuracy_cases();

// The error of a measured value against the true one, in per cent.
inline double percent_error(double measured, double truth) {
    return 100 * (measured - truth) / truth;
}

} // namespace kelvara::test

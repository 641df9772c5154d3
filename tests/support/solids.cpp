/*
 * Draws solids of revolution as a camera would see them side-on, next to their true size, volume
 * and area in pixels. shape_of turns a solid and a diameter into a Shape, whose radius and slope
 * functions drive both the outline and the shading. render_scene places that shape, draws it with
 * its coverage, lays it over a ground darkened by dirt and shadows, then applies the lens, the
 * sensor noise and JPEG in that order. Mixing is done in linear light and noise is added in sRGB
 * levels. accuracy_cases lists scenes by group with numbered seeds, and sharpened works on a
 * finished picture.
 */
#include "support/solids.h"

#include "picture/image_file.h"

#include <QBuffer>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>

namespace kelvara::test {

namespace {

constexpr double PI = std::numbers::pi;
constexpr int SUBSAMPLES = 8; // per side, on pixels the outline crosses
constexpr double EGG_SKEW = 0.2;

// A body of revolution: radius and its slope along the axis, v from 0 (top) to height.
struct Shape {
    double height = 0;
    // Meaningful only for v from 0 to height; inside checks the range before it calls this.
    std::function<double(double)> radius;
    // The change of radius per unit of v, positive where the solid widens downwards. It gives
    // object_colour the tilt of the surface normal along the axis.
    std::function<double(double)> slope;
    double volume = 0;
    // The whole surface, flat ends included, not the side alone.
    double area = 0;
};

Shape sphere(double r) {
    Shape s;
    s.height = 2 * r;
    s.radius = [r](double v) { return std::sqrt(std::max(0.0, r * r - (v - r) * (v - r))); };
    s.slope = [r](double v) {
        // At the poles the true slope is infinite. The floor of 1e-12 under the root keeps w at
        // 1e-6 or more, so the slope stays finite and the normal can still be normalised.
        const double w = std::sqrt(std::max(1e-12, r * r - (v - r) * (v - r)));
        return -(v - r) / w;
    };
    s.volume = 4.0 / 3.0 * PI * r * r * r;
    s.area = 4 * PI * r * r;
    return s;
}

Shape cylinder(double r) {
    Shape s;
    s.height = 2.4 * r;
    s.radius = [r](double) { return r; };
    s.slope = [](double) { return 0.0; };
    s.volume = PI * r * r * s.height;
    s.area = 2 * PI * r * r + 2 * PI * r * s.height;
    return s;
}

// Apex at the top.
Shape cone(double r) {
    Shape s;
    const double h = 2.2 * r;
    s.height = h;
    s.radius = [r, h](double v) { return r * v / h; };
    s.slope = [r, h](double) { return r / h; };
    s.volume = PI * r * r * h / 3;
    s.area = PI * r * r + PI * r * std::hypot(r, h);
    return s;
}

// r^2 = a^2 (1 - z^2)(1 + k z) for z from -1 (top) to 1: fuller at the bottom.
Shape egg(double r) {
    Shape s;
    const double half = 1.3 * r;
    const double k = EGG_SKEW;
    // The root of 3kz^2 + 2z - k = 0, where the derivative of (1 - z^2)(1 + kz) vanishes. With k =
    // 0.2 it is about 0.097, a little below the middle.
    const double widest = (-2 + std::sqrt(4 + 12 * k * k)) / (6 * k);
    // Scales the profile so that its radius at the widest point is exactly r; a2 comes to about
    // 0.990 r^2. Without this the egg would be wider than the diameter asked for.
    const double a2 = r * r / ((1 - widest * widest) * (1 + k * widest));
    s.height = 2 * half;
    auto squared = [=](double z) { return std::max(0.0, a2 * (1 - z * z) * (1 + k * z)); };
    s.radius = [=](double v) { return std::sqrt(squared(v / half - 1)); };
    s.slope = [=](double v) {
        const double z = v / half - 1;
        // The derivative of the squared radius by z. Dividing by twice the radius gives the
        // radius's own slope, and by half turns a step in z into a step in v.
        const double derivative = a2 * (-2 * z * (1 + k * z) + k * (1 - z * z));
        return derivative / (2 * std::sqrt(std::max(1e-12, squared(z)))) / half;
    };
    s.volume = PI * half * a2 * 4.0 / 3.0; // the odd term integrates to 0
    // The area by Simpson's rule over z = -cos(t), smooth at both poles.
    const int steps = 20000;
    double area = 0;
    for (int i = 0; i <= steps; ++i) {
        const double t = PI * i / steps;
        const double z = -std::cos(t);
        const double dz = std::sin(t);
        const double rad = std::sqrt(squared(z));
        // At a pole the quotient would be 0/0, so its limit is used. The term is multiplied by rad
        // = 0 anyway, but a NaN there would spoil the whole sum.
        const double dr = rad > 0 ? a2 * (-2 * z * (1 + k * z) + k * (1 - z * z)) / (2 * rad) * dz
                                  : std::sqrt(a2 * (1 + k * z));
        // Simpson's weights 1, 4, 2, 4, ..., 4, 1, which need an even number of steps.
        const double weight = (i == 0 || i == steps) ? 1 : (i % 2 ? 4 : 2);
        area += weight * 2 * PI * rad * std::hypot(dr, half * dz);
    }
    s.area = area * (PI / steps) / 3;
    return s;
}

// A neck, a straight shoulder and a body.
Shape bottle(double r) {
    Shape s;
    // The three heights add up to 3.5 r, so a bottle of diameter 200 is 350 pixels tall.
    const double neck = 0.35 * r, neck_h = 1.0 * r, shoulder_h = 0.7 * r, body_h = 1.8 * r;
    s.height = neck_h + shoulder_h + body_h;
    s.radius = [=](double v) {
        if (v < neck_h)
            return neck;
        if (v < neck_h + shoulder_h)
            return neck + (r - neck) * (v - neck_h) / shoulder_h;
        return r;
    };
    s.slope = [=](double v) {
        return v >= neck_h && v < neck_h + shoulder_h ? (r - neck) / shoulder_h : 0.0;
    };
    // The neck and the body are cylinders and the shoulder is a cone's frustum between their
    // radii.
    s.volume = PI * neck * neck * neck_h + PI * shoulder_h * (r * r + r * neck + neck * neck) / 3 +
               PI * r * r * body_h;
    s.area = PI * neck * neck + 2 * PI * neck * neck_h +
             PI * (r + neck) * std::hypot(shoulder_h, r - neck) + 2 * PI * r * body_h + PI * r * r;
    return s;
}

// A round bowl on a thin stem and a flat foot, a little less tall than wide: its second
// moments are alike in every direction, its outline mirror-symmetric about its axis alone.
Shape goblet(double r) {
    Shape s;
    const double bowl = 1.1 * r, stem = 0.15 * r, stem_h = 0.5 * r, foot = 0.75 * r,
                 foot_h = 0.12 * r;
    // Where the bowl narrows to the stem.
    const double joint = bowl * std::sqrt(1 - stem * stem / (r * r));
    s.height = bowl + stem_h + foot_h;
    s.radius = [=](double v) {
        if (v < joint)
            return r * std::sqrt(std::max(0.0, 1 - v * v / (bowl * bowl)));
        // Between the joint and the nominal end of the bowl the stem's radius already holds, so
        // the stem is bowl - joint + stem_h long. The volume and the area below count it so.
        return v < bowl + stem_h ? stem : foot;
    };
    s.slope = [=](double v) {
        if (v >= joint)
            return 0.0;
        return -r * v / (bowl * bowl * std::sqrt(std::max(1e-12, 1 - v * v / (bowl * bowl))));
    };
    // The integral of r^2 (1 - v^2 / bowl^2) from 0 to the joint, then two cylinders for the stem
    // and the foot.
    s.volume = PI * r * r * (joint - joint * joint * joint / (3 * bowl * bowl)) +
               PI * stem * stem * (bowl - joint + stem_h) + PI * foot * foot * foot_h;
    // The bowl's side by Simpson's rule, then the stem, the foot and the flat rings.
    const int steps = 20000;
    double side = 0;
    for (int i = 0; i <= steps; ++i) {
        const double v = joint * i / steps;
        const double weight = (i == 0 || i == steps) ? 1 : (i % 2 ? 4 : 2);
        side += weight * 2 * PI * s.radius(v) * std::hypot(1.0, s.slope(v));
    }
    // PI r^2 is the flat top, where the bowl is widest. The last term adds the foot's underside,
    // PI foot^2, and the ring on its upper side round the stem, PI (foot^2 - stem^2).
    s.area = side * (joint / steps) / 3 + PI * r * r + 2 * PI * stem * (bowl - joint + stem_h) +
             2 * PI * foot * foot_h + PI * (2 * foot * foot - stem * stem);
    return s;
}

// The diameter is the widest one for each solid: the cone's base, the bowl's top, the bottle's
// body. Bottle leaves the switch and is built by the last return, so every path gives a shape.
Shape shape_of(Solid solid, double diameter) {
    const double r = diameter / 2;
    switch (solid) {
    case Solid::Sphere:
        return sphere(r);
    case Solid::Cylinder:
        return cylinder(r);
    case Solid::Cone:
        return cone(r);
    case Solid::Egg:
        return egg(r);
    case Solid::Goblet:
        return goblet(r);
    case Solid::Bottle:
        break;
    }
    return bottle(r);
}

// Where the object stands in the picture and how it is lit.
struct Placement {
    cv::Point2d top; // the axis's top end
    // Unit vectors at right angles, in picture coordinates with y downwards. frame relies on this
    // to measure u and v in pixels by plain dot products.
    cv::Point2d across, down;
    cv::Vec3d light;
    cv::Vec3d albedo; // red, green, blue from 0 to 1
    double ambient, diffuse;
    // A clear object: the ground's level seen through its middle, and its rims darkened
    // where it bends the light away; 0 for an opaque one.
    double seen_through = 0;
    double clear_rim = 0;

    // u across the axis, v along it from the top.
    cv::Point2d frame(double x, double y) const {
        const cv::Point2d d(x - top.x, y - top.y);
        return {d.dot(across), d.dot(down)};
    }
};

// Light on a scale of 0 to 1 from an sRGB level of 0 to 255, and back: a camera's sensor
// and lens mix light, and the picture is written in sRGB.
double light_of(double level) {
    // Levels outside 0 to 255 are clamped first. The curve matters at edges: a pixel half covered
    // by black on a ground of 236 comes out near level 173, where averaging the levels would give
    // 118.
    const double c = std::clamp(level / 255, 0.0, 1.0);
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double level_of(double light) {
    const double c = std::clamp(light, 0.0, 1.0);
    return 255 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055);
}

bool inside(const Shape &shape, cv::Point2d f) {
    // The range of v is tested first, because the radius functions also return values beyond the
    // ends; the cylinder's is r everywhere.
    return f.y >= 0 && f.y <= shape.height && std::abs(f.x) <= shape.radius(f.y);
}

cv::Vec3d object_colour(const Shape &shape, const Placement &p, cv::Point2d f) {
    // Keeps the divisions by r finite at an apex or a pole, where the radius is 0.
    const double r = std::max(1e-9, shape.radius(f.y));
    const double depth = std::sqrt(std::max(0.0, r * r - f.x * f.x));
    // The axes are across, down the axis and towards the viewer. Where the radius grows downwards
    // the surface faces up, hence the minus sign on the slope.
    cv::Vec3d normal(f.x / r, -shape.slope(f.y), depth / r);
    normal /= cv::norm(normal);
    if (p.seen_through > 0) {
        // Rims dark all round, at the ends too, as a clear solid's are.
        const double from_end = std::min(f.y, shape.height - f.y) / (0.06 * shape.height);
        // The fourth power keeps the darkening close to the rim. With seen_through 212 and
        // clear_rim 0.8, the middle is at level 212, halfway out (0.5^4 = 0.0625) at about 201,
        // and the rim at about 42.
        const double out =
            std::pow(std::clamp(std::max(std::abs(f.x) / r, 1 - from_end), 0.0, 1.0), 4);
        return cv::Vec3d::all(light_of(p.seen_through * (1 - p.clear_rim * out)));
    }
    const double shade = p.ambient + p.diffuse * std::max(0.0, normal.dot(p.light));
    const cv::Vec3d level = p.albedo * (255 * shade);
    return {light_of(level[0]), light_of(level[1]), light_of(level[2])};
}

// The object alone: its light premultiplied by coverage, and the coverage.
void draw_object(const Shape &shape, const Placement &p, cv::Mat &colour, cv::Mat &coverage) {
    cv::Mat centre_inside(colour.size(), CV_8U);
    for (int y = 0; y < colour.rows; ++y)
        for (int x = 0; x < colour.cols; ++x)
            centre_inside.at<std::uint8_t>(y, x) = inside(shape, p.frame(x, y)) ? 255 : 0;
    cv::Mat grown, shrunk, border;
    // Two passes of the default 3 x 3 element each way leave a band about two pixels wide on both
    // sides of the outline. Only there is a pixel sampled 64 times; elsewhere its centre decides.
    cv::dilate(centre_inside, grown, cv::Mat(), cv::Point(-1, -1), 2);
    cv::erode(centre_inside, shrunk, cv::Mat(), cv::Point(-1, -1), 2);
    cv::bitwise_xor(grown, shrunk, border);
    for (int y = 0; y < colour.rows; ++y) {
        for (int x = 0; x < colour.cols; ++x) {
            cv::Vec3d sum(0, 0, 0);
            int hits = 0;
            if (border.at<std::uint8_t>(y, x)) {
                for (int j = 0; j < SUBSAMPLES; ++j) {
                    for (int i = 0; i < SUBSAMPLES; ++i) {
                        // A pixel's centre lies at whole coordinates, so its area runs from x -
                        // 0.5 to x + 0.5. With 8 samples a side they stand at -0.4375 to 0.4375
                        // from the centre.
                        const cv::Point2d f = p.frame(x - 0.5 + (i + 0.5) / SUBSAMPLES,
                                                      y - 0.5 + (j + 0.5) / SUBSAMPLES);
                        if (inside(shape, f)) {
                            sum += object_colour(shape, p, f);
                            ++hits;
                        }
                    }
                }
                // Divided by all the samples, not by the hits, which is what makes the light
                // premultiplied: 16 hits of 64 give a quarter of the object's light and a coverage
                // of 0.25.
                sum /= double(SUBSAMPLES * SUBSAMPLES);
                coverage.at<float>(y, x) = float(hits) / (SUBSAMPLES * SUBSAMPLES);
            } else if (centre_inside.at<std::uint8_t>(y, x)) {
                sum = object_colour(shape, p, p.frame(x, y));
                coverage.at<float>(y, x) = 1;
            }
            colour.at<cv::Vec3f>(y, x) = cv::Vec3f(float(sum[0]), float(sum[1]), float(sum[2]));
        }
    }
}

// A soft shadow on the floor round the base, as a factor on the ground's light.
cv::Mat floor_shadow(const Scene &scene, const Shape &shape, const Placement &p, cv::Size size) {
    cv::Mat factor(size, CV_32F);
    // The core lies 6 % of the diameter beyond the base, along the axis.
    const cv::Point2d base = p.top + shape.height * p.down + 0.06 * scene.diameter * p.down;
    const double reach_x = 0.9 * scene.diameter;
    const double reach_y = 0.14 * scene.diameter;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double dx = (x - base.x) / reach_x;
            const double dy = (y - base.y) / reach_y;
            // With a shadow of 0.35 the factor is 0.65 at the core and about 0.87 at one reach
            // from it.
            factor.at<float>(y, x) = float(1 - scene.shadow * std::exp(-(dx * dx + dy * dy)));
        }
    }
    return factor;
}

// A hard shadow on the backdrop: the object's outline moved right and down, above the
// floor at the object's base only, with a narrow penumbra; a factor on the ground's level.
cv::Mat cast_shadow(const Scene &scene, const Shape &shape, const Placement &p,
                    const cv::Mat &coverage) {
    const double shift_x = 0.6 * scene.diameter;
    const double shift_y = 0.3 * shape.height;
    const cv::Mat move = (cv::Mat_<double>(2, 3) << 1, 0, shift_x, 0, 1, shift_y);
    cv::Mat shadow;
    // The matrix maps source to destination, so positive shifts move the outline right and down.
    // Linear interpolation keeps the soft edge and the fractions of a pixel.
    cv::warpAffine(coverage, shadow, move, coverage.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar(0));
    const double floor = (p.top + shape.height * p.down).y;
    // Cleared before the blur, so that the shadow's lower border is softened like its other edges.
    for (int y = 0; y < shadow.rows; ++y)
        if (y > floor)
            shadow.row(y) = 0;
    cv::GaussianBlur(shadow, shadow, cv::Size(), 1.5);
    return 1 - scene.cast_shadow * shadow;
}

// The lens's fall-off towards the corners: a factor on the light that darkens the
// ground's level by the given part in the corners.
cv::Mat vignetting(const Scene &scene, cv::Size size) {
    cv::Mat factor(size, CV_32F);
    const double corner = std::hypot(size.width / 2.0, size.height / 2.0);
    // Chosen so that fall squared is 1 / (1 - vignetting) in the corner: with 0.55, level 236
    // falls to 106. At 0 the spread is 0 and the factor 1 everywhere, so no special case is
    // needed. vignetting must stay below 1.
    const double spread = 1 / std::sqrt(1 - scene.vignetting) - 1;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            const double rho = std::hypot(x - size.width / 2.0, y - size.height / 2.0) / corner;
            const double fall = 1 + spread * rho * rho;
            factor.at<float>(y, x) = float(light_of(236 / (fall * fall)) / light_of(236));
        }
    }
    return factor;
}

// Specks and a hair, as a darkening layer from 0 to 1, away from the object.
cv::Mat dirt_layer(const Scene &scene, const Shape &shape, const Placement &p, cv::Size size,
                   cv::RNG &rng) {
    cv::Mat layer = cv::Mat::zeros(size, CV_8U);
    // OpenCV's drawing calls take whole numbers with this many fractional bits: positions in
    // sixteenths of a pixel, so 3.25 is passed as 52.
    const int shift = 4;
    const double scale = 1 << shift;
    auto fixed = [&](cv::Point2d q) {
        return cv::Point(int(std::lround(q.x * scale)), int(std::lround(q.y * scale)));
    };
    const double margin = 0.15 * scene.diameter + 6;
    auto clear_of_object = [&](cv::Point2d q) {
        const cv::Point2d f = p.frame(q.x, q.y);
        // Beyond the ends the radius counts as 0, and a point there must clear the margin sideways
        // or along the axis. At diameter 200 the margin is 36 pixels.
        const double r = f.y >= 0 && f.y <= shape.height ? shape.radius(f.y) : 0;
        return (std::abs(f.x) > r + margin || f.y < -margin || f.y > shape.height + margin) &&
               q.x > 4 && q.y > 4 && q.x < size.width - 5 && q.y < size.height - 5;
    };
    // The limit on tries ends the loop when the picture has too little free ground; fewer than six
    // specks are then drawn.
    for (int placed = 0, tries = 0; placed < 6 && tries < 1000; ++tries) {
        const cv::Point2d q(rng.uniform(0.0, double(size.width)),
                            rng.uniform(0.0, double(size.height)));
        if (!clear_of_object(q))
            continue;
        const double radius = rng.uniform(1.0, 2.5) * std::max(1.0, scene.diameter / 200);
        cv::circle(layer, fixed(q), int(radius * scale), cv::Scalar(230), cv::FILLED, cv::LINE_AA,
                   shift);
        ++placed;
    }
    // A hair: a gentle curve in the upper left, well away from the object.
    const double length = 0.6 * scene.diameter;
    // The start is drawn over the whole picture and the hair is kept only if all 41 of its points
    // are clear. After 1000 failed tries the picture has no hair.
    for (int tries = 0; tries < 1000; ++tries) {
        const cv::Point2d a(rng.uniform(0.0, double(size.width)),
                            rng.uniform(0.0, double(size.height)));
        const double angle = rng.uniform(0.0, PI);
        const cv::Point2d step(std::cos(angle), std::sin(angle));
        const cv::Point2d normal(-step.y, step.x);
        std::vector<cv::Point> curve;
        bool clear = true;
        for (int i = 0; i <= 40 && clear; ++i) {
            const double t = i / 40.0;
            // A parabola on a chord of the given length, bulging by 0.15 of it at t = 0.5: 120
            // pixels long and 18 deep at diameter 200.
            const cv::Point2d q = a + t * length * step + 0.15 * length * 4 * t * (1 - t) * normal;
            clear = clear_of_object(q);
            curve.push_back(fixed(q));
        }
        if (!clear)
            continue;
        const int thickness = std::max(1, int(std::lround(1.3 * scene.diameter / 200)));
        cv::polylines(layer, curve, false, cv::Scalar(200), thickness, cv::LINE_AA, shift);
        break;
    }
    cv::Mat darkening;
    layer.convertTo(darkening, CV_32F, 1 / 255.0);
    return darkening;
}

QImage to_qimage(const cv::Mat &rgb) {
    QImage image(rgb.cols, rgb.rows, QImage::Format_RGB888);
    // Copied row by row because QImage pads its rows to multiples of four bytes. The matrix must
    // hold 8-bit RGB in that order.
    for (int y = 0; y < rgb.rows; ++y)
        std::memcpy(image.scanLine(y), rgb.ptr(y), std::size_t(rgb.cols) * 3);
    return image;
}

QImage through_jpeg(const QImage &image, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    // Decoded by the project's own reader. The cast comes before the shift, since 1 << 32 does not
    // fit a 32-bit int.
    return read_image_data(bytes, std::int64_t(1) << 32).image;
}

QString solid_name(Solid solid) {
    switch (solid) {
    case Solid::Sphere:
        return QStringLiteral("sphere");
    case Solid::Cylinder:
        return QStringLiteral("cylinder");
    case Solid::Cone:
        return QStringLiteral("cone");
    case Solid::Egg:
        return QStringLiteral("egg");
    case Solid::Goblet:
        return QStringLiteral("goblet");
    case Solid::Bottle:
        break;
    }
    return QStringLiteral("bottle");
}

const std::vector<Solid> &all_solids() {
    // The order sets the index each group's function receives and, through the running count, the
    // seeds. Goblet is not among them, so accuracy_cases makes no picture of it.
    static const std::vector<Solid> solids{Solid::Sphere, Solid::Cylinder, Solid::Cone, Solid::Egg,
                                           Solid::Bottle};
    return solids;
}

} // namespace

Rendered render_scene(const Scene &scene) {
    const Shape shape = shape_of(scene.solid, scene.diameter);
    const double tilt = scene.tilt_degrees * PI / 180;
    // Room for a shadow cast aside.
    const double across = (scene.cast_shadow > 0 ? 2.6 : 1.8) * scene.diameter;
    const double along = shape.height + 0.7 * scene.diameter;
    // A picture framed round the object as it stands; a slight tilt keeps the upright frame.
    const double c = std::abs(scene.tilt_degrees) > 10 ? std::abs(std::cos(tilt)) : 1;
    const double s = std::abs(scene.tilt_degrees) > 10 ? std::abs(std::sin(tilt)) : 0;
    const cv::Size size(int(std::lround(across * c + along * s)) + 24,
                        int(std::lround(along * c + across * s)) + 24);
    Placement p;
    p.down = {-std::sin(tilt), std::cos(tilt)};
    p.across = {std::cos(tilt), std::sin(tilt)};
    // The odd fractions put the object's centre neither on a pixel's centre nor on a border
    // between pixels.
    cv::Point2d centre(size.width / 2.0 - 0.5 + 0.37, size.height / 2.0 - 0.5 - 0.21);
    // The picture's edges lie at -0.5 and width - 0.5. A cut of 0.1 at diameter 200 puts 20 pixels
    // of the upright width beyond the edge; on the left centre.x becomes 79.5. cut_on_left counts
    // only when cut is above 0.
    if (scene.cut > 0)
        centre.x = scene.cut_on_left
                       ? -0.5 - scene.cut * scene.diameter + scene.diameter / 2
                       : size.width - 0.5 + scene.cut * scene.diameter - scene.diameter / 2;
    // Must follow the cut, which moves the centre.
    p.top = centre - shape.height / 2 * p.down;
    const cv::Vec3d light =
        scene.side_lit ? cv::Vec3d(-0.92, -0.15, 0.36) : cv::Vec3d(-0.35, -0.45, 0.82);
    p.light = light / cv::norm(light);
    // side_lit wins over light_object. In each case ambient and diffuse add up to at most 1, so
    // the shade cannot push a level past 255.
    if (scene.side_lit) {
        p.albedo = {0.8, 0.8, 0.8};
        p.ambient = 0.04;
        p.diffuse = 0.96;
    } else if (scene.light_object) {
        p.albedo = {0.93, 0.85, 0.66};
        p.ambient = 0.5;
        p.diffuse = 0.35;
    } else {
        p.albedo = {0.27, 0.2, 0.16};
        p.ambient = 0.35;
        p.diffuse = 0.65;
    }
    // A level given outright comes before dark_ground.
    const double ground = scene.ground > 0 ? scene.ground : scene.dark_ground ? 40 : 236;
    p.seen_through = scene.clear * ground;
    p.clear_rim = scene.clear_rim;

    cv::Mat colour(size, CV_32FC3), coverage = cv::Mat::zeros(size, CV_32F);
    // Before the ground is made, because cast_shadow moves the coverage drawn here.
    draw_object(shape, p, colour, coverage);
    // One generator serves the dirt first and then each channel's noise, so turning dirt on
    // changes the noise of the same seed.
    cv::RNG rng(scene.seed);
    // Dirt and shadows darken the ground's level by their factor.
    cv::Mat ground_level(size, CV_32F, cv::Scalar(ground));
    if (scene.dirt)
        ground_level = ground_level.mul(1 - 0.85 * dirt_layer(scene, shape, p, size, rng));
    if (scene.shadow > 0)
        ground_level = ground_level.mul(floor_shadow(scene, shape, p, size));
    if (scene.cast_shadow > 0)
        ground_level = ground_level.mul(cast_shadow(scene, shape, p, coverage));
    // Mat_ shares the data of a matrix of its own type, so this changes ground_level in place. It
    // comes after the factors above, which apply to levels, and before the mixing, which needs
    // light.
    for (float &value : cv::Mat_<float>(ground_level))
        value = float(light_of(value));
    // The object's light is already weighted by its coverage, so only the ground is weighted here,
    // by what the object leaves free. Shadows and dirt therefore never darken the object.
    cv::Mat scene_level = colour.clone();
    for (int y = 0; y < size.height; ++y)
        for (int x = 0; x < size.width; ++x)
            scene_level.at<cv::Vec3f>(y, x) +=
                cv::Vec3f::all(ground_level.at<float>(y, x) * (1 - coverage.at<float>(y, x)));
    const cv::Mat fall_off = vignetting(scene, size);
    std::vector<cv::Mat> channels;
    cv::split(scene_level, channels);
    for (cv::Mat &channel : channels) {
        // The fall-off and the blur act on light and so come before level_of; the noise is in grey
        // levels and comes after it, drawn separately for each channel.
        channel = channel.mul(fall_off);
        if (scene.blur > 0)
            cv::GaussianBlur(channel, channel, cv::Size(), scene.blur, scene.blur,
                             cv::BORDER_REPLICATE);
        for (float &value : cv::Mat_<float>(channel))
            value = float(level_of(value));
        if (scene.noise > 0) {
            cv::Mat noise(size, CV_32F);
            rng.fill(noise, cv::RNG::NORMAL, 0, scene.noise);
            channel += noise;
        }
    }
    cv::Mat merged, rgb;
    cv::merge(channels, merged);
    // Rounds to whole levels and clamps to 0 to 255 what the noise has pushed outside.
    merged.convertTo(rgb, CV_8UC3);

    Rendered rendered;
    rendered.image = to_qimage(rgb);
    if (scene.jpeg_quality > 0)
        rendered.image = through_jpeg(rendered.image, scene.jpeg_quality);
    // The truths come from the shape, not from the picture, so blur, tilt or a cut leave them
    // unchanged.
    rendered.diameter = scene.diameter;
    rendered.height = shape.height;
    rendered.volume = shape.volume;
    rendered.area = shape.area;
    return rendered;
}

std::vector<AccuracyCase> accuracy_cases() {
    struct Group {
        QString name;
        // Changes a default Scene for its group; index is the solid's place in all_solids, from 0
        // to 4.
        std::function<void(Scene &, int index)> set;
        double target;
    };
    const std::vector<Group> groups{
        {"clean, 200 px", [](Scene &, int) {}, 0.5},
        {"blur 1.5 px", [](Scene &s, int) { s.blur = 1.5; }, 0.5},
        {"noise 4 levels", [](Scene &s, int) { s.noise = 4; }, 0.5},
        {"JPEG quality 80", [](Scene &s, int) { s.jpeg_quality = 80; }, 0.5},
        {"vignetting 55 %", [](Scene &s, int) { s.vignetting = 0.55; }, 0.5},
        {"specks and a hair", [](Scene &s, int) { s.dirt = true; }, 0.5},
        {"tilt 1 to 5 deg", [](Scene &s, int i) { s.tilt_degrees = 1 + i; }, 0.5},
        {"tilt -3 deg, blur 1", [](Scene &s, int) { s.tilt_degrees = -3, s.blur = 1; }, 0.5},
        {"light-coloured", [](Scene &s, int) { s.light_object = true; }, 0.5},
        {"all of these at once",
         [](Scene &s, int i) {
             s.blur = 1.5, s.noise = 3, s.jpeg_quality = 85, s.vignetting = 0.4, s.dirt = true;
             s.tilt_degrees = 1 + i;
         },
         0.5},
        {"50 px", [](Scene &s, int) { s.diameter = 50; }, 2},
        {"50 px, blur 1 and noise 3",
         [](Scene &s, int) { s.diameter = 50, s.blur = 1, s.noise = 3; }, 2},
        {"moderate shadow (35 %)", [](Scene &s, int) { s.shadow = 0.35; }, 2},
        {"cut by the edge (10 %)", [](Scene &s, int) { s.cut = 0.1; }, 0},
        {"light object on a dark ground",
         [](Scene &s, int) { s.light_object = true, s.dark_ground = true; }, 0.5},
    };
    // Later groups, after the ones above, so that those keep their seeds.
    const std::vector<Group> more{
        {"lying on its side", [](Scene &s, int i) { s.tilt_degrees = i % 2 ? -90 : 90; }, 0.5},
        {"at 25 to 85 deg",
         [](Scene &s, int i) { s.tilt_degrees = (i % 2 ? -1 : 1) * (25 + 15 * i); }, 0.5},
        {"strong floor shadow (60 %)", [](Scene &s, int) { s.shadow = 0.6; }, 1},
        {"hard shadow cast aside (60 %)", [](Scene &s, int) { s.cast_shadow = 0.6; }, 1},
    };
    std::vector<AccuracyCase> cases;
    const auto add_group = [&cases](const Group &group) {
        for (std::size_t i = 0; i < all_solids().size(); ++i) {
            AccuracyCase c;
            c.group = group.name;
            c.scene.solid = all_solids()[i];
            // The seed is the case's place in the list, counted from 1: 75 cases from the first
            // groups, two of 1000 px, then seeds 78 to 97. A group or solid added earlier would
            // shift the seeds, and so the noise and dirt, of those after it.
            c.scene.seed = unsigned(cases.size() + 1);
            group.set(c.scene, int(i));
            c.name = group.name + QStringLiteral(": ") + solid_name(c.scene.solid);
            c.target_percent = group.target;
            // Read after the group's function has run, as that is what sets the cut.
            c.touches_edge = c.scene.cut > 0;
            cases.push_back(c);
        }
    };
    for (const Group &group : groups)
        add_group(group);
    for (const Solid solid : {Solid::Sphere, Solid::Bottle}) {
        AccuracyCase c;
        c.group = QStringLiteral("1000 px");
        c.scene.solid = solid;
        c.scene.diameter = 1000;
        c.scene.seed = unsigned(cases.size() + 1);
        if (solid == Solid::Bottle)
            c.scene.tilt_degrees = 2, c.scene.blur = 2, c.scene.noise = 3;
        c.name = c.group + QStringLiteral(": ") + solid_name(solid);
        c.target_percent = 0.5;
        cases.push_back(c);
    }
    for (const Group &group : more)
        add_group(group);
    return cases;
}

QImage sharpened(const QImage &picture, double amount, double radius) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    // Wraps the image's pixels without a copy, so rgb must outlive it; the cast is sound as the
    // matrix is only read. The row length is passed because of the padding.
    const cv::Mat in(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                     std::size_t(rgb.bytesPerLine()));
    cv::Mat blurred;
    cv::GaussianBlur(in, blurred, cv::Size(), radius);
    QImage out(rgb.size(), QImage::Format_RGB888);
    cv::Mat result(out.height(), out.width(), CV_8UC3, out.bits(), std::size_t(out.bytesPerLine()));
    // Writes straight into out, since result already has the right size and type. With amount 0.5,
    // a level of 200 whose blurred value is 180 becomes 1.5 * 200 - 0.5 * 180 = 210; sums outside
    // 0 to 255 are clamped.
    cv::addWeighted(in, 1 + amount, blurred, -amount, 0, result);
    return out;
}

} // namespace kelvara::test

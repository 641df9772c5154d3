"""Random studio scenes of solids of revolution with known volume, drawn from a seed.

Run the driver with Debian's Python 3 (it needs python3-numpy and python3-pil):
    /usr/bin/python3 make_scenes.py --set tuning [--jobs 3] [--threads 2] [--only 0,5,12]
It draws every scene of the set from the set's seed, writes truth.csv from the geometry
alone, starts `--jobs` Blender processes (Cycles, CPU, headless) that render the scenes
in linear light, and then develops each render: a plain sRGB encoding, or a camera's
pipeline (lens blur, a Bayer mosaic with shot and read noise, demosaicing, white balance,
a tone curve, a phone's sharpening, JPEG with 4:2:0 chroma), itself seeded.
    blender -b --factory-startup -P make_scenes.py -- --worker SCENES.json --out DIR

The solids are made, revolved and measured by ../rendered/render_solids.py: the truths
come from the very mesh that is rendered. Geometry is in metres inside Blender and in
centimetres in the truths.
"""

import array
import json
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rendered"))
import render_solids as rs  # noqa: E402

# Each set: its seed, and how many pictures of each group it draws.
GROUPS = [("benign", 12), ("glossy", 9), ("shadowed", 9), ("light_on_dark", 8), ("tilted", 8),
          ("lying", 7), ("labelled", 8), ("pipeline", 12), ("transparent", 5), ("small", 4)]
SETS = {"tuning": 7101, "heldout": 9403}
# Groups whose scenes may have a lens; tilted and lying ones are side-on (orthographic).
UPRIGHT = {"benign", "glossy", "shadowed", "light_on_dark", "labelled", "pipeline",
           "transparent"}
# Share of the pictures of groups other than benign, pipeline and small that go through
# a camera's pipeline; every pipeline picture does, no benign or small one.
PIPELINE_SHARE = 0.25

# ---------------------------------------------------------------- profiles


def smoothstep(t):
    t = min(1.0, max(0.0, t))
    return t * t * (3 - 2 * t)


def draw_profile(rng, group):
    kinds = ["plain", "bulge", "waist", "bottle", "stem"]
    if group == "labelled":
        kinds = ["plain", "bottle", "bulge"]
    kind = rng.choice(kinds)
    radius = rng.uniform(1.5, 4.0)
    height = 2 * radius * math.exp(rng.uniform(math.log(0.8), math.log(3.2)))
    shape = dict(kind=kind, radius=radius, height=height,
                bottom=rng.choice(["flat", "flat", "rounded"]),
                top=rng.choice(["flat", "rounded"]), fillet=rng.uniform(0.0, 0.15))
    if kind == "plain":
        shape["taper"] = rng.choice([0.0, rng.uniform(-0.4, 0.4)])
    elif kind in ("bulge", "waist"):
        sign = 1 if kind == "bulge" else -1
        shape.update(amount=sign * rng.uniform(0.15, 0.4), centre=rng.uniform(0.3, 0.7),
                    width=rng.uniform(0.15, 0.3))
    elif kind == "bottle":
        shape.update(body=rng.uniform(0.45, 0.65), shoulder=rng.uniform(0.12, 0.25),
                    neck=rng.uniform(0.3, 0.5))
        shape["top"] = "flat"
    elif kind == "stem":
        shape.update(foot=rng.uniform(0.7, 1.0), foot_height=rng.uniform(0.03, 0.06),
                    stem=rng.uniform(0.15, 0.3), cup_start=rng.uniform(0.3, 0.5))
        shape["bottom"] = "flat"
    if group == "labelled":
        shape["bottom"] = "flat"
    return shape


def side_radius(shape, z):
    """The radius at height z before the ends are shaped."""
    R, H = shape["radius"], shape["height"]
    u = z / H
    kind = shape["kind"]
    if kind == "plain":
        return R * (1 + shape["taper"] * (u - 0.5))
    if kind in ("bulge", "waist"):
        return R * (1 + shape["amount"] * math.exp(-((u - shape["centre"]) / shape["width"]) ** 2))
    if kind == "bottle":
        z1 = shape["body"]
        z2 = z1 + shape["shoulder"]
        neck = R * shape["neck"]
        if u <= z1:
            return R
        if u >= z2:
            return neck
        return neck + (R - neck) * (1 + math.cos(math.pi * (u - z1) / (z2 - z1))) / 2
    # a goblet: a foot, a stem and a solid cup
    foot, stem = R * shape["foot"], R * shape["stem"]
    f1 = shape["foot_height"]
    f2 = f1 + 0.06
    c1 = shape["cup_start"]
    if u <= f1:
        return foot
    if u <= f2:
        return foot + (stem - foot) * smoothstep((u - f1) / (f2 - f1))
    if u <= c1:
        return stem
    t = (u - c1) / (1 - c1)
    return stem + (R - stem) * math.sin(math.pi / 2 * min(1.0, t / 0.45)) ** 0.7


def end_factor(kind, r, d, fillet_frac):
    """How the end at distance d from it narrows the radius r."""
    if kind == "rounded":
        cap = 0.8 * r
        if d >= cap:
            return r
        return r * math.sqrt(max(0.0, 1 - (1 - d / cap) ** 2))
    f = fillet_frac * r
    if f <= 0 or d >= f:
        return r
    return r - f + math.sqrt(max(0.0, f * f - (f - d) ** 2))


def profile_of(shape, steps=260):
    """(radius, height) in cm from the bottom pole to the top pole."""
    H = shape["height"]
    pts = [(0.0, 0.0)]
    for i in range(steps + 1):
        z = H * (1 - math.cos(math.pi * i / steps)) / 2
        r = side_radius(shape, z)
        r = end_factor(shape["bottom"], r, z, shape["fillet"])
        r = end_factor(shape["top"], r, H - z, shape["fillet"])
        if r > 1e-9 or (0 < i < steps):
            pts.append((max(r, 1e-4), z))
    pts.append((0.0, H))
    return pts


# ---------------------------------------------------------------- drawing a scene


def hue_colour(rng, value, saturation):
    import colorsys
    return colorsys.hsv_to_rgb(rng.random(), saturation, value)


def draw_material(rng, group):
    if group == "transparent":
        return dict(kind="glass", ior=rng.uniform(1.45, 1.52), roughness=rng.uniform(0, 0.04),
                    colour=(1.0, 1.0, 1.0))
    if group == "light_on_dark":
        kind = rng.choice(["matte", "matte", "glossy"])
        colour = hue_colour(rng, rng.uniform(0.6, 0.85), rng.choice([0.0, rng.uniform(0.1, 0.5)]))
    elif group == "glossy":
        kind = rng.choice(["glossy", "glossy", "metallic"])
        if kind == "metallic":
            colour = rng.choice([(0.9, 0.9, 0.9), (0.95, 0.75, 0.35), (0.95, 0.6, 0.45)])
        else:
            colour = hue_colour(rng, rng.uniform(0.01, 0.3), rng.uniform(0.0, 0.9))
    elif group == "labelled":
        kind = rng.choice(["matte", "glossy"])
        colour = hue_colour(rng, rng.uniform(0.01, 0.06), rng.uniform(0.0, 0.8))
    else:
        kind = "matte"
        colour = hue_colour(rng, rng.uniform(0.05, 0.45), rng.choice([0.0, rng.uniform(0.2, 0.9)]))
    roughness = {"matte": rng.uniform(0.5, 0.9), "glossy": rng.uniform(0.03, 0.15),
                 "metallic": rng.uniform(0.1, 0.35)}[kind]
    return dict(kind=kind, colour=colour, roughness=roughness)


def draw_backdrop(rng, group, standing):
    if group == "light_on_dark":
        return dict(kind="dark", albedo=rng.uniform(0.004, 0.02), distance=rng.uniform(0.3, 1.0))
    if standing:
        kind = rng.choice(["sweep", "table"])
        b = dict(kind=kind, albedo=rng.uniform(0.45, 0.85), wall=rng.uniform(0.03, 0.4))
        if kind == "table":
            b["table"] = hue_colour(rng, rng.uniform(0.25, 0.7), rng.uniform(0.0, 0.5))
            b["wall_colour"] = hue_colour(rng, rng.uniform(0.5, 0.9), rng.uniform(0.0, 0.3))
            b["grain"] = rng.uniform(0.0, 0.25)
        return b
    kind = rng.choice(["plain", "graded", "coloured", "textured"])
    b = dict(kind=kind, distance=rng.uniform(0.25, 1.0), albedo=rng.uniform(0.45, 0.9))
    if kind == "graded":
        b.update(low=rng.uniform(0.2, 0.5), angle=rng.uniform(0, 2 * math.pi))
    elif kind == "coloured":
        b["colour"] = hue_colour(rng, rng.uniform(0.35, 0.85), rng.uniform(0.3, 0.75))
    elif kind == "textured":
        b.update(scale=math.exp(rng.uniform(math.log(5), math.log(200))),
                 contrast=rng.uniform(0.08, 0.3))
    return b


def draw_lights(rng, group, backlit_ok=True):
    count = rng.choice([1, 2, 2, 3])
    lights = []
    for i in range(count):
        key = i == 0
        hard = group == "shadowed" and key
        size = (math.exp(rng.uniform(math.log(0.01), math.log(0.08))) if hard
                else math.exp(rng.uniform(math.log(0.05), math.log(1.2))))
        azimuth = rng.uniform(-70, 70) if key else rng.uniform(-160, 160)
        if group == "light_on_dark" and key:
            azimuth = rng.uniform(-35, 35)
        if hard:
            azimuth = rng.choice([-1, 1]) * rng.uniform(25, 70)
        if group == "glossy" and not key and backlit_ok:
            azimuth = rng.choice([-1, 1]) * rng.uniform(100, 165)  # rim lights from behind
        lights.append(dict(size=size, azimuth=azimuth,
                           elevation=rng.uniform(10, 45) if hard else rng.uniform(-5, 60),
                           distance=rng.uniform(0.7, 2.0),
                           power=(1.0 if key else rng.uniform(0.15, 0.8)) * rng.uniform(25, 45),
                           kelvin=rng.uniform(2700, 7500)))
    return lights


def draw_camera(rng, group):
    if group not in UPRIGHT or rng.random() < 0.55:
        return dict(kind="ortho", pitch=0.0)
    focal = math.exp(rng.uniform(math.log(24), math.log(400)))
    pitch = 0.0 if rng.random() < 0.45 else rng.uniform(2, 10)
    return dict(kind="persp", focal=focal, pitch=pitch, fill=rng.uniform(0.15, 0.55))


def draw_scene(set_name, index, group):
    rng = random.Random(f"{SETS[set_name]}/{index}/{group}")
    shape = draw_profile(rng, group)
    camera = draw_camera(rng, group)
    if group == "tilted":
        pose = dict(kind="floating", tilt=rng.choice([-1, 1]) * rng.uniform(10, 75))
    elif group == "lying":
        pose = dict(kind=rng.choice(["floating", "resting"]), tilt=90.0)
    else:
        standing = group == "shadowed" or rng.random() < 0.45
        pose = dict(kind="standing" if standing else "floating", tilt=0.0)
    standing = pose["kind"] in ("standing", "resting")
    scene = dict(name=f"{set_name}-{index:03d}-{group}", group=group, profile=shape,
                 material=draw_material(rng, group), pose=pose, camera=camera,
                 backdrop=draw_backdrop(rng, group, standing), lights=draw_lights(rng, group),
                 ambient=rng.uniform(0.02, 0.2), spin=rng.uniform(0, 2 * math.pi),
                 size=rng.uniform(45, 60) if group == "small" else rng.uniform(150, 400),
                 seed=rng.randrange(1 << 30))
    if group == "labelled":
        span = rng.uniform(0.2, 0.4)
        middle = rng.uniform(0.35, 0.5)
        if shape["kind"] == "bottle":  # on the body, below the shoulder
            span = min(span, shape["body"] - 0.1)
            middle = min(middle, shape["body"] - span / 2)
        scene["label"] = dict(albedo=rng.uniform(0.7, 0.88), middle=middle, span=span)
    if group == "light_on_dark":
        scene["ambient"] = rng.uniform(0.0, 0.02)
    piped = group == "pipeline" or (group not in ("benign", "small")
                                    and rng.random() < PIPELINE_SHARE)
    scene["pipeline"] = draw_pipeline(rng, group == "pipeline") if piped else None
    scene["jpeg_quality"] = 92
    scene["frame"] = frame_of(scene, rng)
    return scene


def draw_pipeline(rng, strong):
    return dict(blur=rng.uniform(0.3, 1.0), full_well=math.exp(rng.uniform(math.log(1500),
                                                                           math.log(20000))),
                read_noise=rng.uniform(1.5, 8), phase=(rng.randrange(2), rng.randrange(2)),
                wb_error=(rng.uniform(0.93, 1.07), rng.uniform(0.93, 1.07)),
                contrast=rng.uniform(0.0, 0.35),
                sharpen=rng.uniform(0.6, 1.8) if strong or rng.random() < 0.6 else 0.0,
                sharpen_radius=rng.uniform(0.7, 2.0), quality=rng.randrange(70, 93),
                seed=rng.randrange(1 << 30))


# ---------------------------------------------------------------- framing

PICTURE = (640, 480)
MARGIN = 30


def posed_points(profile, pose, around=48):
    """Points of the solid as posed, in cm: x right, z up, the base or centre at 0."""
    h = max(z for _, z in profile)
    t = math.radians(pose["tilt"])
    pts = []
    for r, z in profile[:: max(1, len(profile) // 120)] + [profile[-1]]:
        for j in range(around):
            a = 2 * math.pi * j / around
            x, y = r * math.cos(a), r * math.sin(a)
            zz = z - h / 2
            pts.append((x * math.cos(t) + zz * math.sin(t), y, -x * math.sin(t) + zz * math.cos(t)))
    if pose["kind"] == "standing":
        pts = [(x, y, z + h / 2) for x, y, z in pts]
    elif pose["kind"] == "resting":
        low = min(z for _, _, z in pts)
        pts = [(x, y, z - low) for x, y, z in pts]
    return pts


def picture_size(wx, wz):
    w, h = PICTURE
    return (w, h) if wx >= wz else (h, w)


def ortho_frame(scene, profile, rng):
    pts = posed_points(profile, scene["pose"])
    xs, zs = [p[0] for p in pts], [p[2] for p in pts]
    wx, wz = max(xs) - min(xs), max(zs) - min(zs)
    width, height = picture_size(wx, wz)
    size = min(scene["size"], (width - 2 * MARGIN) * max(wx, wz) / wx,
               (height - 2 * MARGIN) * max(wx, wz) / wz)
    scale = size / max(wx, wz)  # px per cm
    # where the object's box sits in the picture, a random fraction of a pixel off the grid
    free_x, free_z = width - wx * scale - 2 * MARGIN, height - wz * scale - 2 * MARGIN
    left = MARGIN + rng.uniform(0.1, 0.9) * free_x + rng.random()
    top = MARGIN + rng.uniform(0.1, 0.9) * free_z + rng.random()
    # the camera's centre, in cm in the scene
    cx = min(xs) - left / scale + width / 2 / scale
    cz = max(zs) + top / scale - height / 2 / scale
    return dict(kind="ortho", scale=scale, width=width, height=height, cx=cx, cz=cz,
                pitch=0.0, size=size)


def perspective_frame(scene, profile):
    cam = scene["camera"]
    focal, pitch = cam["focal"], cam["pitch"]
    h = max(z for _, z in profile)
    extent = max(h, 2 * max(r for r, _ in profile))
    # far enough that the object fills the share `fill` of a 36 mm frame's width
    dist = extent * focal / 10 / (3.6 * cam["fill"])
    aim = h / 2
    pr = math.radians(pitch)
    eye = (0.0, -dist * math.cos(pr), aim + dist * math.sin(pr))
    fwd = (0.0, math.cos(pr), -math.sin(pr))
    up = (0.0, math.sin(pr), math.cos(pr))
    us, vs = [], []
    for x, y, z in posed_points(profile, dict(kind="standing", tilt=0.0)):
        d = (x - eye[0], y - eye[1], z - eye[2])
        depth = d[0] * fwd[0] + d[1] * fwd[1] + d[2] * fwd[2]
        us.append(focal * d[0] / depth)
        vs.append(focal * (d[0] * up[0] + d[1] * up[1] + d[2] * up[2]) / depth)
    half_u, half_v = max(abs(u) for u in us), max(abs(v) for v in vs)
    width, height = picture_size(half_u, half_v)
    # the pixel pitch that makes the object `size` px at its largest, and fits it in
    pitch_mm = 2 * max(half_u, half_v) / scene["size"]
    pitch_mm = max(pitch_mm, 2 * half_u / (width - 2 * MARGIN), 2 * half_v / (height - 2 * MARGIN))
    sensor = width * pitch_mm
    scale = focal / dist * width / sensor  # px per cm at the aim point
    return dict(kind="persp", scale=scale, width=width, height=height, focal=focal,
                sensor=sensor, distance=dist, pitch=pitch, aim=aim,
                size=2 * max(half_u, half_v) / pitch_mm)


def frame_of(scene, rng):
    profile = profile_of(scene["profile"])
    if scene["camera"]["kind"] == "persp":
        return perspective_frame(scene, profile)
    return ortho_frame(scene, profile, rng)


def draw_set(set_name):
    scenes = []
    index = 0
    for group, count in GROUPS:
        for _ in range(count):
            scenes.append(draw_scene(set_name, index, group))
            index += 1
    return scenes


# ---------------------------------------------------------------- truth file

FIELDS = rs.FIELDS + ["profile", "material", "backdrop", "pose", "lights", "pipeline",
                      "object_px"]


def describe(scene):
    p, m, b = scene["profile"], scene["material"], scene["backdrop"]
    lights = ";".join(f"{l['size']:.2f}m@{l['azimuth']:.0f}/{l['elevation']:.0f}deg/"
                      f"{l['kelvin']:.0f}K" for l in scene["lights"])
    pipe = scene["pipeline"]
    pipeline = "clean" if pipe is None else (
        f"camera:blur={pipe['blur']:.2f};well={pipe['full_well']:.0f};read={pipe['read_noise']:.1f};"
        f"sharpen={pipe['sharpen']:.2f}/{pipe['sharpen_radius']:.2f};q={pipe['quality']}")
    return dict(profile=f"{p['kind']}:{p['bottom']}-{p['top']}", material=m["kind"],
                backdrop=b["kind"], pose=scene["pose"]["kind"], lights=lights, pipeline=pipeline)


def truth_row(scene):
    volume, area, diameter, height = rs.mesh_truth(profile_of(scene["profile"]))
    f = scene["frame"]
    row = dict(file=scene["name"] + ".jpg", group=scene["group"], solid=scene["profile"]["kind"],
               volume=f"{volume:.6f}", diameter=f"{diameter:.6f}", height=f"{height:.6f}",
               area=f"{area:.6f}", unit=rs.UNIT, scale_px_per_unit=f"{f['scale']:.6f}",
               tilt_deg=f"{scene['pose']['tilt']:.4f}", width_px=f["width"],
               height_px=f["height"], camera=f["kind"],
               object_px=f"{f['size']:.0f}", **describe(scene))
    if f["kind"] == "persp":
        row.update(focal_mm=f"{f['focal']:.4f}", sensor_width_mm=f"{f['sensor']:.6f}",
                   distance=f"{f['distance']:.6f}", pitch_deg=f"{f['pitch']:.4f}",
                   aim_height=f"{f['aim']:.6f}", centre_x_px=f"{f['width'] / 2:g}",
                   centre_y_px=f"{f['height'] / 2:g}")
    return row


def write_truth(scenes, path):
    import csv
    with open(path, "w", newline="") as out:
        w = csv.DictWriter(out, FIELDS, lineterminator="\n")
        w.writeheader()
        for s in scenes:
            w.writerow(truth_row(s))


# ---------------------------------------------------------------- Blender side


def kelvin_rgb(kelvin):
    """Linear RGB of a black body, normalised to its largest channel (a close fit)."""
    t = kelvin / 100
    r = 255 if t <= 66 else 329.698727446 * (t - 60) ** -0.1332047592
    g = (99.4708025861 * math.log(t) - 161.1195681661 if t <= 66
         else 288.1221695283 * (t - 60) ** -0.0755148492)
    b = 255 if t >= 66 else (0 if t <= 19 else 138.5177312231 * math.log(t - 10) - 305.0447927307)
    srgb = [min(255, max(0, c)) / 255 for c in (r, g, b)]
    lin = [c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4 for c in srgb]
    top = max(lin)
    return tuple(c / top for c in lin)


def node_material(name):
    import bpy
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    return mat, mat.node_tree.nodes, mat.node_tree.links


def object_material(scene, z_shift):
    m = scene["material"]
    mat, nodes, links = node_material("object")
    bsdf = nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*m["colour"], 1)
    bsdf.inputs["Roughness"].default_value = m["roughness"]
    if m["kind"] == "metallic":
        bsdf.inputs["Metallic"].default_value = 1.0
    elif m["kind"] == "glass":
        bsdf.inputs["Transmission"].default_value = 1.0
        bsdf.inputs["IOR"].default_value = m["ior"]
        bsdf.inputs["Specular"].default_value = 0.5
    else:
        bsdf.inputs["Specular"].default_value = 0.5 if m["kind"] == "glossy" else 0.3
    label = scene.get("label")
    if not label:
        return mat
    # a paper band round the body, by height in the mesh's own coordinates (metres)
    h = scene["profile"]["height"] * 0.01
    low = (label["middle"] - label["span"] / 2) * h + z_shift
    high = (label["middle"] + label["span"] / 2) * h + z_shift
    paper = nodes.new("ShaderNodeBsdfPrincipled")
    paper.inputs["Base Color"].default_value = (label["albedo"],) * 3 + (1,)
    paper.inputs["Roughness"].default_value = 0.85
    paper.inputs["Specular"].default_value = 0.2
    coords = nodes.new("ShaderNodeTexCoord")
    split = nodes.new("ShaderNodeSeparateXYZ")
    above = nodes.new("ShaderNodeMath")
    above.operation = "GREATER_THAN"
    above.inputs[1].default_value = low
    below = nodes.new("ShaderNodeMath")
    below.operation = "LESS_THAN"
    below.inputs[1].default_value = high
    both = nodes.new("ShaderNodeMath")
    both.operation = "MULTIPLY"
    mix = nodes.new("ShaderNodeMixShader")
    links.new(coords.outputs["Object"], split.inputs[0])
    links.new(split.outputs["Z"], above.inputs[0])
    links.new(split.outputs["Z"], below.inputs[0])
    links.new(above.outputs[0], both.inputs[0])
    links.new(below.outputs[0], both.inputs[1])
    links.new(both.outputs[0], mix.inputs[0])
    links.new(bsdf.outputs[0], mix.inputs[1])
    links.new(paper.outputs[0], mix.inputs[2])
    links.new(mix.outputs[0], nodes["Material Output"].inputs[0])
    return mat


def backdrop_material(b):
    mat, nodes, links = node_material("backdrop")
    bsdf = nodes["Principled BSDF"]
    bsdf.inputs["Roughness"].default_value = 0.9
    bsdf.inputs["Specular"].default_value = 0.1
    kind = b["kind"]
    a = b["albedo"]
    if kind == "dark":
        bsdf.inputs["Base Color"].default_value = (a, a, a, 1)
        bsdf.inputs["Specular"].default_value = 0.02
    elif kind == "coloured":
        bsdf.inputs["Base Color"].default_value = (*b["colour"], 1)
    elif kind == "graded":
        coords = nodes.new("ShaderNodeTexCoord")
        split = nodes.new("ShaderNodeSeparateXYZ")
        mixer = nodes.new("ShaderNodeMath")
        mixer.operation = "MULTIPLY_ADD"
        # along a direction in the plane, over a metre: albedo from `low` to `albedo`
        mixer.inputs[1].default_value = math.cos(b["angle"])
        mixer.inputs[2].default_value = 0.5
        second = nodes.new("ShaderNodeMath")
        second.operation = "MULTIPLY_ADD"
        second.inputs[1].default_value = math.sin(b["angle"])
        ramp = nodes.new("ShaderNodeMapRange")
        ramp.inputs["To Min"].default_value = b["low"] * a
        ramp.inputs["To Max"].default_value = a
        ramp.inputs["From Min"].default_value = 0.0
        ramp.inputs["From Max"].default_value = 1.0
        links.new(coords.outputs["Object"], split.inputs[0])
        links.new(split.outputs["X"], mixer.inputs[0])
        links.new(split.outputs["Y"], second.inputs[0])
        links.new(mixer.outputs[0], second.inputs[2])
        links.new(second.outputs[0], ramp.inputs["Value"])
        links.new(ramp.outputs["Result"], bsdf.inputs["Base Color"])
    elif kind == "textured":
        noise = nodes.new("ShaderNodeTexNoise")
        noise.inputs["Scale"].default_value = b["scale"]
        noise.inputs["Detail"].default_value = 6.0
        ramp = nodes.new("ShaderNodeMapRange")
        ramp.inputs["From Min"].default_value = 0.3
        ramp.inputs["From Max"].default_value = 0.7
        ramp.inputs["To Min"].default_value = a * (1 - b["contrast"])
        ramp.inputs["To Max"].default_value = min(0.95, a * (1 + b["contrast"]))
        links.new(noise.outputs["Fac"], ramp.inputs["Value"])
        links.new(ramp.outputs["Result"], bsdf.inputs["Base Color"])
    else:
        bsdf.inputs["Base Color"].default_value = (a, a, a, 1)
    return mat


def grained(name, colour, grain):
    mat, nodes, links = node_material(name)
    bsdf = nodes["Principled BSDF"]
    bsdf.inputs["Roughness"].default_value = 0.7
    bsdf.inputs["Specular"].default_value = 0.2
    bsdf.inputs["Base Color"].default_value = (*colour, 1)
    if grain > 0:
        wave = nodes.new("ShaderNodeTexWave")
        wave.inputs["Scale"].default_value = 12.0
        wave.inputs["Distortion"].default_value = 6.0
        mix = nodes.new("ShaderNodeMixRGB")
        mix.inputs["Fac"].default_value = grain
        mix.inputs["Color1"].default_value = (*colour, 1)
        links.new(wave.outputs["Color"], mix.inputs["Color2"])
        mix.blend_type = "MULTIPLY"
        links.new(mix.outputs[0], bsdf.inputs["Base Color"])
    return mat


def add_box(scene, name, lo, hi, material):
    import bpy
    (x0, y0, z0), (x1, y1, z1) = lo, hi
    verts = [(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0),
             (x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)]
    faces = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    ob = bpy.data.objects.new(name, mesh)
    ob.data.materials.append(material)
    scene.collection.objects.link(ob)


def build_backdrop(s, scene, radius):
    b = s["backdrop"]
    # the floor's front edge, between the object and the camera
    f = s["frame"]
    front = -1.5 if f["kind"] == "ortho" else -min(1.5, 0.6 * f["distance"] * 0.01)
    if b["kind"] == "sweep":
        rs.add_sweep(scene, rs.diffuse("sweep", b["albedo"]), curve_start=radius + b["wall"],
                     radius=0.05, front=front)
    elif b["kind"] == "table":
        wall_y = radius + b["wall"]
        add_box(scene, "table", (-3, front, -1), (3, wall_y, 0),
                grained("table", b["table"], b["grain"]))
        add_box(scene, "wall", (-3, wall_y, -1), (3, wall_y + 0.05, 3),
                rs.principled("wall", b["wall_colour"], 0.9, 0.1))
    else:
        rs.add_plane(scene, "backdrop", 8, (0, b["distance"], 0), (math.pi / 2, 0, 0),
                     backdrop_material(b))


def build_lights(s, scene, aim):
    import bpy
    from mathutils import Vector
    for i, l in enumerate(s["lights"]):
        az, el = math.radians(l["azimuth"]), math.radians(l["elevation"])
        d = l["distance"]
        loc = (aim[0] + d * math.sin(az) * math.cos(el), aim[1] - d * math.cos(az) * math.cos(el),
               aim[2] + d * math.sin(el))
        light = bpy.data.lights.new(f"light{i}", "AREA")
        light.energy = l["power"] * d * d
        light.shape = "DISK"
        light.size = l["size"]
        light.color = kelvin_rgb(l["kelvin"])
        ob = bpy.data.objects.new(f"light{i}", light)
        ob.location = loc
        ob.rotation_euler = (Vector(aim) - Vector(loc)).to_track_quat("-Z", "Y").to_euler()
        ob.visible_camera = False
        scene.collection.objects.link(ob)
    rs.set_world(scene, s["ambient"])


def blender_render(s, out_path, samples, noise, threads):
    import bpy
    from mathutils import Matrix

    M = 0.01
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    glass = s["material"]["kind"] == "glass"
    scene.cycles.samples = samples * (2 if glass else 1)
    scene.cycles.use_adaptive_sampling = True
    scene.cycles.adaptive_threshold = noise
    scene.cycles.use_denoising = False
    scene.cycles.seed = s["seed"]
    scene.cycles.caustics_reflective = False
    scene.cycles.caustics_refractive = False
    scene.render.threads_mode = "FIXED"
    scene.render.threads = threads
    scene.view_settings.view_transform = "Standard"
    scene.render.film_transparent = False

    profile = profile_of(s["profile"])
    h = max(z for _, z in profile)
    radius = max(r for r, _ in profile) * M
    verts, tris = rs.revolve(profile)
    mesh = bpy.data.meshes.new("solid")
    mesh.from_pydata([(x * M, y * M, z * M) for x, y, z in verts], [], tris)
    mesh.polygons.foreach_set("use_smooth", [True] * len(mesh.polygons))
    mesh.use_auto_smooth = True
    mesh.auto_smooth_angle = math.radians(30)
    pose = s["pose"]
    z_shift = 0.0
    if pose["kind"] != "standing":
        z_shift = -h / 2 * M
        mesh.transform(Matrix.Translation((0, 0, z_shift)))
    mesh.update()
    obj = bpy.data.objects.new("solid", mesh)
    scene.collection.objects.link(obj)
    obj.rotation_mode = "ZYX"
    obj.rotation_euler = (0, math.radians(pose["tilt"]), s["spin"])
    if pose["kind"] == "resting":
        # on its side on the table: its lowest point on the top at z = 0
        pts = posed_points(profile, dict(kind="floating", tilt=pose["tilt"]))
        obj.location = (0, 0, -min(p[2] for p in pts) * M)
    obj.data.materials.append(object_material(s, z_shift))

    standing = pose["kind"] in ("standing", "resting")
    build_backdrop(s, scene, radius)
    aim_z = h / 2 * M if pose["kind"] == "standing" else (obj.location[2] if standing else 0.0)
    build_lights(s, scene, (0.0, 0.0, aim_z))

    f = s["frame"]
    cam = bpy.data.cameras.new("camera")
    ob = bpy.data.objects.new("camera", cam)
    scene.collection.objects.link(ob)
    scene.camera = ob
    cam.sensor_fit = "HORIZONTAL"
    cam.clip_start = 0.005
    cam.clip_end = 100
    if f["kind"] == "ortho":
        cam.type = "ORTHO"
        cam.ortho_scale = f["width"] / f["scale"] * M
        ob.location = (f["cx"] * M, -4.0, f["cz"] * M)
        ob.rotation_euler = (math.pi / 2, 0, 0)
    else:
        cam.type = "PERSP"
        cam.lens = f["focal"]
        cam.sensor_width = f["sensor"]
        pr = math.radians(f["pitch"])
        d = f["distance"] * M
        aim = h / 2 * M if standing else 0.0
        ob.location = (0, -d * math.cos(pr), aim + d * math.sin(pr))
        ob.rotation_euler = (math.pi / 2 - pr, 0, 0)

    scene.render.resolution_x = f["width"]
    scene.render.resolution_y = f["height"]
    scene.render.resolution_percentage = 100
    settings = scene.render.image_settings
    settings.file_format = "OPEN_EXR"
    settings.color_mode = "RGB"
    settings.color_depth = "32"
    settings.exr_codec = "ZIP"
    exr = out_path + ".exr"
    scene.render.filepath = exr
    bpy.ops.render.render(write_still=True)
    # the linear light as plain floats, top row first, for the developer outside Blender
    img = bpy.data.images.load(exr)
    w, hh = img.size
    px = array.array("f", [0.0]) * (w * hh * 4)
    img.pixels.foreach_get(px)
    rows = [px[(hh - 1 - y) * w * 4:(hh - y) * w * 4] for y in range(hh)]
    with open(out_path + ".f32", "wb") as out:
        out.write(array.array("i", [w, hh]).tobytes())
        for row in rows:
            row.tofile(out)
    os.remove(exr)


# ---------------------------------------------------------------- development


def read_linear(path):
    import numpy as np
    with open(path, "rb") as f:
        w, h = np.frombuffer(f.read(8), dtype=np.int32)
        data = np.frombuffer(f.read(), dtype=np.float32)
    return data.reshape(h, w, 4)[:, :, :3].astype(np.float64)


def srgb_encode(x):
    import numpy as np
    x = np.clip(x, 0, 1)
    return np.where(x <= 0.0031308, 12.92 * x, 1.055 * np.power(x, 1 / 2.4) - 0.055)


def gaussian(img, sigma):
    import numpy as np
    if sigma <= 0:
        return img
    n = int(math.ceil(3 * sigma))
    k = np.exp(-0.5 * (np.arange(-n, n + 1) / sigma) ** 2)
    k /= k.sum()
    pad = [(n, n), (0, 0)] + [(0, 0)] * (img.ndim - 2)
    out = np.pad(img, pad, mode="edge")
    out = sum(k[i] * out[i:i + img.shape[0]] for i in range(2 * n + 1))
    pad = [(0, 0), (n, n)] + [(0, 0)] * (img.ndim - 2)
    out = np.pad(out, pad, mode="edge")
    return sum(k[i] * out[:, i:i + img.shape[1]] for i in range(2 * n + 1))


def expose(linear, rng_value):
    """Scales the light so that the brightest one percent lands near white."""
    import numpy as np
    level = np.percentile(linear.max(axis=2), 99.5)
    return linear * (rng_value / max(level, 1e-6))


def demosaic(mosaic, masks):
    """Bilinear: each colour from its own sites, averaged over the nearest ones."""
    import numpy as np
    kernel = np.array([[0.25, 0.5, 0.25], [0.5, 1.0, 0.5], [0.25, 0.5, 0.25]])

    def filt(a):
        p = np.pad(a, 1, mode="reflect")
        return sum(kernel[i, j] * p[i:i + a.shape[0], j:j + a.shape[1]]
                   for i in range(3) for j in range(3))

    out = np.empty(mosaic.shape + (3,))
    for c in range(3):
        out[:, :, c] = filt(mosaic * masks[c]) / filt(masks[c].astype(float))
    return out


def camera_pipeline(linear, p):
    import numpy as np
    rng = np.random.default_rng(p["seed"])
    light = gaussian(linear, p["blur"])
    sensitivity = np.array([0.55, 1.0, 0.72])
    h, w, _ = light.shape
    yy, xx = np.mgrid[0:h, 0:w]
    py, px = p["phase"]
    red = ((yy + py) % 2 == 0) & ((xx + px) % 2 == 0)
    blue = ((yy + py) % 2 == 1) & ((xx + px) % 2 == 1)
    green = ~(red | blue)
    masks = [red, green, blue]
    raw = np.zeros((h, w))
    for c in range(3):
        raw += masks[c] * light[:, :, c] * sensitivity[c]
    electrons = rng.poisson(np.clip(raw, 0, None) * p["full_well"]).astype(float)
    electrons += rng.normal(0.0, p["read_noise"], electrons.shape)
    dn = np.clip(np.round(electrons / p["full_well"] * 4095), 0, 4095) / 4095
    rgb = demosaic(dn, masks)
    # white balance: grey world, a little off
    means = rgb.reshape(-1, 3).mean(axis=0)
    gains = means[1] / np.maximum(means, 1e-6)
    gains[0] *= p["wb_error"][0]
    gains[2] *= p["wb_error"][1]
    rgb = rgb * gains
    rgb = rgb / np.percentile(rgb.max(axis=2), 99.5) * 0.95
    y = srgb_encode(rgb)
    c = p["contrast"]
    y = (1 - c) * y + c * (3 * y * y - 2 * y * y * y)
    if p["sharpen"] > 0:
        luma = y @ np.array([0.299, 0.587, 0.114])
        halo = p["sharpen"] * (luma - gaussian(luma, p["sharpen_radius"]))
        y = y + halo[:, :, None]
    return np.clip(y, 0, 1)


def develop(scene, raw_path, out_path):
    import numpy as np
    from PIL import Image
    linear = read_linear(raw_path)
    rng = random.Random(scene["seed"])
    linear = expose(linear, rng.uniform(0.85, 1.0))
    p = scene["pipeline"]
    if p is None:
        rgb = srgb_encode(linear)
        quality, subsampling = scene["jpeg_quality"], 0
    else:
        rgb = camera_pipeline(linear, p)
        quality, subsampling = p["quality"], 2
    img = Image.fromarray(np.round(rgb * 255).astype(np.uint8), "RGB")
    img.save(out_path, "JPEG", quality=quality, subsampling=subsampling, optimize=True)


# ---------------------------------------------------------------- driver


def parse(argv):
    opts = dict(set="tuning", jobs=3, threads=2, only=None, samples=160, noise=0.01,
                worker=None, out=None, keep=None, develop_only=None)
    i = 0
    while i < len(argv):
        opts[argv[i].lstrip("-").replace("-", "_")] = argv[i + 1]
        i += 2
    for key in ("jobs", "threads", "samples"):
        opts[key] = int(opts[key])
    opts["noise"] = float(opts["noise"])
    return opts


def main_driver(opts):
    set_name = opts["set"]
    folder = os.path.join(HERE, set_name)
    os.makedirs(folder, exist_ok=True)
    scenes = draw_set(set_name)
    chosen = scenes
    if opts["only"]:
        wanted = set(int(i) for i in opts["only"].split(","))
        chosen = [s for i, s in enumerate(scenes) if i in wanted]
    work = opts["keep"] or tempfile.mkdtemp(prefix="scenes-")
    os.makedirs(work, exist_ok=True)
    status = 0
    if not opts["develop_only"]:
        procs = []
        for j in range(opts["jobs"]):
            part = chosen[j::opts["jobs"]]
            if not part:
                continue
            shape = os.path.join(work, f"job{j}.json")
            with open(shape, "w") as out:
                json.dump(part, out)
            args = ["blender", "-b", "--factory-startup", "-P", os.path.abspath(__file__), "--",
                    "--worker", shape, "--out", work, "--samples", str(opts["samples"]),
                    "--noise", str(opts["noise"]), "--threads", str(opts["threads"])]
            procs.append(subprocess.Popen(args, stdout=subprocess.DEVNULL))
        status = max([pr.wait() for pr in procs] + [0])
    for s in chosen:
        raw = os.path.join(work, s["name"] + ".f32")
        if os.path.exists(raw):
            develop(s, raw, os.path.join(folder, s["name"] + ".jpg"))
        else:
            print(f"{s['name']}: no render", file=sys.stderr)
            status = 1
    present = [s for s in scenes if os.path.exists(os.path.join(folder, s["name"] + ".jpg"))]
    write_truth(present, os.path.join(folder, "truth.csv"))
    return status


def main_worker(opts):
    with open(opts["worker"]) as f:
        scenes = json.load(f)
    for s in scenes:
        blender_render(s, os.path.join(opts["out"], s["name"]), opts["samples"], opts["noise"],
                       opts["threads"])


if __name__ == "__main__":
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else sys.argv[1:]
    opts = parse(argv)
    if opts["worker"]:
        main_worker(opts)
    else:
        sys.exit(main_driver(opts))

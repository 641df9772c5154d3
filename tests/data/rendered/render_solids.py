"""Renders the test photographs of solids of revolution with known volume.

Run as a driver with plain Python; it starts the renders, then writes truth.csv for
every picture of the set that is in this folder:
    python3 render_solids.py [--jobs 4] [--threads 2] [--only NAME,...] [--samples N]
Each render runs in Blender (Cycles, CPU, headless):
    blender -b -P render_solids.py -- --worker i/n ...

Geometry is modelled in metres inside Blender; all truths are in centimetres.
The truths are computed from the very mesh that is rendered (a closed polyhedron,
revolved with SEGMENTS vertices around), not from the smooth formula.
"""

import csv
import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SEGMENTS = 512
UNIT = "cm"

# ---------------------------------------------------------------- profiles
# A profile is a list of (radius, height) in cm from the bottom pole (radius 0)
# to the top pole (radius 0), both on the axis.


def sphere_profile(r=3.0, steps=384):
    return [(r * math.sin(math.pi * i / steps), r - r * math.cos(math.pi * i / steps))
            for i in range(steps + 1)]


def cylinder_profile(r=2.5, h=8.0):
    return [(0.0, 0.0), (r, 0.0), (r, h), (0.0, h)]


def frustum_profile(r0=3.0, r1=1.5, h=7.0):
    return [(0.0, 0.0), (r0, 0.0), (r1, h), (0.0, h)]


def egg_profile(a=2.9, b=2.15, k=0.12, steps=384):
    pts = []
    for i in range(steps + 1):
        t = math.pi * i / steps
        pts.append((b * math.sin(t) * (1 + k * math.cos(t)), a * (1 - math.cos(t))))
    return pts


def bottle_profile():
    body, fillet, neck = 3.2, 0.4, 1.25
    pts = [(0.0, 0.0)]
    for i in range(33):
        th = -math.pi / 2 + (math.pi / 2) * i / 32
        pts.append((body - fillet + fillet * math.cos(th), fillet + fillet * math.sin(th)))
    pts.append((body, 11.0))
    for i in range(1, 161):
        z = 11.0 + 4.0 * i / 160
        pts.append((neck + (body - neck) * (1 + math.cos(math.pi * (z - 11.0) / 4.0)) / 2, z))
    pts.append((neck, 18.5))
    pts.append((0.0, 18.5))
    return pts


def vase_profile(steps=300, h=11.0):
    pts = [(0.0, 0.0)]
    for i in range(steps + 1):
        z = h * i / steps
        pts.append((2.2 + 1.2 * math.sin(math.pi * z / 8.0), z))
    pts.append((0.0, h))
    return pts


SOLIDS = {
    "sphere": sphere_profile,
    "cylinder": cylinder_profile,
    "frustum": frustum_profile,
    "egg": egg_profile,
    "bottle": bottle_profile,
    "vase": vase_profile,
}

# ---------------------------------------------------------------- the mesh


def revolve(profile, segments=SEGMENTS):
    """Vertices (x, y, z) and triangles of the profile revolved about z."""
    verts, tris, rings = [], [], []
    for r, z in profile:
        if r == 0.0:
            rings.append([len(verts)])
            verts.append((0.0, 0.0, z))
            continue
        ring = []
        for j in range(segments):
            a = 2 * math.pi * j / segments
            ring.append(len(verts))
            verts.append((r * math.cos(a), r * math.sin(a), z))
        rings.append(ring)
    for lower, upper in zip(rings, rings[1:]):
        n = segments
        for j in range(n):
            k = (j + 1) % n
            if len(lower) == 1:
                tris.append((lower[0], upper[j], upper[k]))
            elif len(upper) == 1:
                tris.append((lower[j], upper[0], lower[k]))
            else:
                tris.append((lower[j], upper[j], upper[k]))
                tris.append((lower[j], upper[k], lower[k]))
    return verts, tris


def cross(u, v):
    return (u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0])


def mesh_truth(profile):
    """Volume, surface area, widest diameter and height of the revolved mesh."""
    verts, tris = revolve(profile)
    volume = area = 0.0
    for a, b, c in tris:
        pa, pb, pc = verts[a], verts[b], verts[c]
        n = cross((pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]),
                  (pc[0] - pa[0], pc[1] - pa[1], pc[2] - pa[2]))
        volume += (pa[0] * (pb[1] * pc[2] - pb[2] * pc[1]) - pa[1] * (pb[0] * pc[2] - pb[2] * pc[0])
                   + pa[2] * (pb[0] * pc[1] - pb[1] * pc[0])) / 6
        area += math.sqrt(n[0] ** 2 + n[1] ** 2 + n[2] ** 2) / 2
    diameter = 2 * max(r for r, _ in profile)
    height = max(z for _, z in profile) - min(z for _, z in profile)
    return abs(volume), area, diameter, height


def smooth_volume(profile):
    """The volume of the smooth solid through the same profile points (frusta)."""
    v = 0.0
    for (r0, z0), (r1, z1) in zip(profile, profile[1:]):
        v += math.pi * (z1 - z0) * (r0 * r0 + r0 * r1 + r1 * r1) / 3
    return abs(v)


# ---------------------------------------------------------------- the set

GREY = (0.22, 0.22, 0.22)
COLOURS = {
    "grey": GREY,
    "red": (0.45, 0.05, 0.04),
    "blue": (0.05, 0.12, 0.45),
    "green": (0.08, 0.35, 0.10),
    "yellow": (0.60, 0.45, 0.05),
    "white": (0.80, 0.80, 0.78),
    "black": (0.02, 0.02, 0.02),
    "navy": (0.01, 0.02, 0.08),
}


def pic(name, group, solid, scene, size=360, colour="grey", tilt=0.0, camera=None, fmt="jpg"):
    return dict(name=name, group=group, solid=solid, scene=scene, size=size, colour=colour,
                tilt=tilt, camera=camera, fmt=fmt)


def picture_set():
    s = []
    add = s.append
    for solid, colour in [("sphere", "grey"), ("cylinder", "grey"), ("frustum", "red"),
                          ("egg", "blue"), ("bottle", "green"), ("vase", "yellow"),
                          ("cylinder", "red"), ("egg", "grey")]:
        add(pic(f"soft-{solid}-{colour}", "soft_matte", solid, "soft", colour=colour))
    for solid in ["sphere", "cylinder", "egg", "bottle", "frustum", "vase"]:
        add(pic(f"back-{solid}", "backlight", solid, "back"))
    for solid, side in [("cylinder", "left"), ("frustum", "right"), ("sphere", "left"),
                        ("egg", "right"), ("bottle", "left"), ("vase", "left"),
                        ("cylinder", "right")]:
        add(pic(f"hard-{solid}-{side}", "hard_shadow", solid, "hard_" + side))
    for solid in ["cylinder", "sphere", "bottle", "egg", "frustum", "vase"]:
        add(pic(f"contact-{solid}", "soft_shadow", solid, "contact"))
    for solid, colour in [("sphere", "black"), ("cylinder", "black"), ("bottle", "black"),
                          ("egg", "black"), ("frustum", "black"), ("vase", "navy")]:
        add(pic(f"glossy-{solid}" + ("" if colour == "black" else "-" + colour), "glossy", solid,
                "glossy", colour=colour))
    for solid, colour in [("sphere", "white"), ("cylinder", "white"), ("egg", "white"),
                          ("bottle", "white"), ("frustum", "white"), ("vase", "yellow")]:
        add(pic(f"dark-{solid}" + ("" if colour == "white" else "-" + colour), "light_on_dark",
                solid, "dark", colour=colour))
    for solid in ["egg", "cylinder", "bottle", "frustum", "vase"]:
        add(pic(f"lying-{solid}", "lying", solid, "soft", tilt=90.0))
    for solid, tilt in [("egg", 20.0), ("bottle", 45.0), ("cylinder", 70.0), ("frustum", 30.0),
                        ("vase", 60.0), ("egg", 45.0), ("egg", 70.0), ("bottle", 20.0),
                        ("cylinder", 20.0)]:
        add(pic(f"tilted-{solid}-{int(tilt)}", "tilted", solid, "soft", tilt=tilt))
    for solid in ["sphere", "cylinder", "egg", "bottle", "frustum", "vase"]:
        add(pic(f"small-{solid}", "small", solid, "soft", size=50, fmt="png"))
    for solid in ["cylinder", "egg", "bottle", "sphere", "frustum"]:
        add(pic(f"large-{solid}", "large", solid, "soft", size=600))
    for solid, focal, dist, pitch in [("cylinder", 50, 80, 7), ("frustum", 50, 80, 5),
                                      ("bottle", 50, 80, 10), ("egg", 50, 80, 7),
                                      ("sphere", 100, 160, 7), ("cylinder", 100, 160, 10),
                                      ("vase", 50, 80, 7), ("egg", 100, 160, 5)]:
        add(pic(f"above-{solid}-{focal}mm-{pitch}deg", "above", solid, "floor",
                camera=(focal, dist, pitch)))
    for solid in ["cylinder", "frustum", "bottle", "sphere", "egg", "vase"]:
        add(pic(f"close-{solid}-50mm", "close", solid, "floor", camera=(50, 80, 0)))
    # far enough that the ends' ellipses cost only a few tenths of a percent
    for solid in ["cylinder", "bottle", "egg", "frustum", "vase"]:
        add(pic(f"tele-{solid}-400mm", "tele", solid, "soft", camera=(400, 700, 0)))
    return s


# ---------------------------------------------------------------- framing
# Side-on groups use an orthographic camera: no perspective at all, so the pictures
# measure the method and not the lens.  Perspective groups use a pinhole camera
# aimed at the middle of the object's axis; the picture's centre is on the optical
# axis (the picture is a centred crop of a larger frame, given as its own sensor).


def tilted_points(profile, tilt_deg, around=64):
    """Points of the solid, centred at mid-height, tilted in the picture plane (x, z)."""
    h = max(z for _, z in profile)
    t = math.radians(tilt_deg)
    pts = []
    for r, z in profile:
        for j in range(around):
            a = 2 * math.pi * j / around
            x, y, zz = r * math.cos(a), r * math.sin(a), z - h / 2
            pts.append((x * math.cos(t) + zz * math.sin(t), y, -x * math.sin(t) + zz * math.cos(t)))
    return pts


def ortho_frame(p, profile, rng):
    pts = tilted_points(profile, p["tilt"])
    xs = [q[0] for q in pts]
    zs = [q[2] for q in pts]
    wx, wz = max(xs) - min(xs), max(zs) - min(zs)
    scale = p["size"] / max(wx, wz)  # px per cm
    margin = max(24, int(0.3 * p["size"]))
    if p["scene"].startswith("hard") or p["scene"] == "contact":
        margin = int(0.6 * p["size"])
    width = int(math.ceil(wx * scale)) + 2 * margin
    height = int(math.ceil(wz * scale)) + 2 * margin
    # The object's centre sits a random fraction of a pixel off the picture's grid.
    cx = (max(xs) + min(xs)) / 2 + rng.uniform(-0.5, 0.5) / scale
    cz = (max(zs) + min(zs)) / 2 + rng.uniform(-0.5, 0.5) / scale
    return dict(kind="ortho", scale=scale, width=width, height=height, cx=cx, cz=cz)


def perspective_frame(p, profile):
    focal, dist, pitch = p["camera"]
    h = max(z for _, z in profile)
    aim = h / 2
    pr = math.radians(pitch)
    cam = (0.0, -dist * math.cos(pr), aim + dist * math.sin(pr))
    fwd = (0.0, math.cos(pr), -math.sin(pr))
    up = (0.0, math.sin(pr), math.cos(pr))
    us, vs = [], []
    for r, z in profile:
        for j in range(64):
            a = 2 * math.pi * j / 64
            d = (r * math.cos(a) - cam[0], r * math.sin(a) - cam[1], z - cam[2])
            depth = d[0] * fwd[0] + d[1] * fwd[1] + d[2] * fwd[2]
            us.append(focal * d[0] / depth)
            vs.append(focal * (d[0] * up[0] + d[1] * up[1] + d[2] * up[2]) / depth)
    # pixel pitch in mm so that the object is about `size` px tall at the aim point
    pitch_mm = focal * max(h, 2 * max(r for r, _ in profile)) / dist / p["size"]
    margin = 40
    half_w = int(math.ceil(max(abs(u) for u in us) / pitch_mm)) + margin
    half_h = int(math.ceil(max(abs(v) for v in vs) / pitch_mm)) + margin
    width, height = 2 * half_w, 2 * half_h
    sensor = width * pitch_mm
    scale = focal / dist * width / sensor  # px per cm at the aim point
    return dict(kind="persp", scale=scale, width=width, height=height, focal=focal,
                sensor=sensor, distance=dist, pitch=pitch, aim=aim)


def frame_of(p):
    rng = random.Random(p["name"])
    profile = SOLIDS[p["solid"]]()
    if p["camera"]:
        return perspective_frame(p, profile)
    return ortho_frame(p, profile, rng)


# ---------------------------------------------------------------- truth file

FIELDS = ["file", "group", "solid", "volume", "diameter", "height", "area", "unit",
          "scale_px_per_unit", "tilt_deg", "width_px", "height_px", "camera", "focal_mm",
          "sensor_width_mm", "distance", "pitch_deg", "aim_height", "centre_x_px",
          "centre_y_px"]


def truth_rows(pictures):
    cache = {}
    rows = []
    for p in pictures:
        if p["solid"] not in cache:
            cache[p["solid"]] = mesh_truth(SOLIDS[p["solid"]]())
        volume, area, diameter, height = cache[p["solid"]]
        f = frame_of(p)
        row = dict(file=p["name"] + "." + p["fmt"], group=p["group"], solid=p["solid"],
                   volume=f"{volume:.6f}", diameter=f"{diameter:.6f}", height=f"{height:.6f}",
                   area=f"{area:.6f}", unit=UNIT, scale_px_per_unit=f"{f['scale']:.6f}",
                   tilt_deg=f"{p['tilt']:g}", width_px=f["width"], height_px=f["height"],
                   camera=f["kind"])
        if f["kind"] == "persp":
            row.update(focal_mm=f"{f['focal']:g}", sensor_width_mm=f"{f['sensor']:.6f}",
                       distance=f"{f['distance']:g}", pitch_deg=f"{f['pitch']:g}",
                       aim_height=f"{f['aim']:.6f}", centre_x_px=f"{f['width'] / 2:g}",
                       centre_y_px=f"{f['height'] / 2:g}")
        rows.append(row)
    return rows


def write_truth(pictures, path):
    with open(path, "w", newline="") as out:
        w = csv.DictWriter(out, FIELDS, lineterminator="\n")
        w.writeheader()
        for row in truth_rows(pictures):
            w.writerow(row)


# ---------------------------------------------------------------- Blender side


def blender_render(p, out_dir, samples, noise, threads):
    import bpy

    M = 0.01  # metres per cm
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = samples
    scene.cycles.use_adaptive_sampling = True
    scene.cycles.adaptive_threshold = noise
    scene.cycles.use_denoising = False
    scene.cycles.seed = random.Random(p["name"]).randrange(1 << 30)
    scene.render.threads_mode = "FIXED"
    scene.render.threads = threads
    scene.view_settings.view_transform = "Standard"
    scene.view_settings.look = "None"
    scene.view_settings.exposure = 0.0
    scene.view_settings.gamma = 1.0
    scene.display_settings.display_device = "sRGB"
    scene.render.film_transparent = False

    profile = SOLIDS[p["solid"]]()
    f = frame_of(p)
    h = max(z for _, z in profile)

    # the solid
    verts, tris = revolve(profile)
    mesh = bpy.data.meshes.new(p["solid"])
    mesh.from_pydata([(x * M, y * M, z * M) for x, y, z in verts], [], tris)
    mesh.polygons.foreach_set("use_smooth", [True] * len(mesh.polygons))
    mesh.use_auto_smooth = True
    mesh.auto_smooth_angle = math.radians(30)
    mesh.update()
    obj = bpy.data.objects.new(p["solid"], mesh)
    scene.collection.objects.link(obj)
    obj.rotation_mode = "XYZ"
    spin = random.Random(p["name"] + "spin").uniform(0, 2 * math.pi)
    standing = p["scene"] in ("hard_left", "hard_right", "contact", "floor")
    if standing:
        obj.rotation_euler = (0, 0, spin)
    else:
        # floating, centred at mid-height, tilted in the picture plane about y
        obj.location = (0, 0, 0)
        mesh.transform(__import__("mathutils").Matrix.Translation((0, 0, -h / 2 * M)))
        obj.rotation_mode = "ZYX"
        obj.rotation_euler = (0, math.radians(p["tilt"]), spin)
    obj.data.materials.append(object_material(p))

    build_scene(p, scene, f, h * M)
    build_camera(p, scene, f, h * M, standing)

    scene.render.resolution_x = f["width"]
    scene.render.resolution_y = f["height"]
    scene.render.resolution_percentage = 100
    scene.render.pixel_aspect_x = scene.render.pixel_aspect_y = 1
    settings = scene.render.image_settings
    if p["fmt"] == "png":
        settings.file_format = "PNG"
        settings.color_depth = "8"
        settings.compression = 90
    else:
        settings.file_format = "JPEG"
        settings.quality = 92
    settings.color_mode = "RGB"
    scene.render.filepath = os.path.join(out_dir, p["name"] + "." + p["fmt"])
    bpy.ops.render.render(write_still=True)


def principled(name, colour, roughness, specular, metallic=0.0):
    import bpy
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    bsdf = mat.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (*colour, 1)
    bsdf.inputs["Roughness"].default_value = roughness
    bsdf.inputs["Specular"].default_value = specular
    bsdf.inputs["Metallic"].default_value = metallic
    return mat


def object_material(p):
    colour = COLOURS[p["colour"]]
    if p["scene"] == "glossy":
        return principled("glossy", colour, 0.08, 0.5)
    return principled("matte", colour, 0.75, 0.25)


def emission_material(name, strength):
    import bpy
    mat = bpy.data.materials.new(name)
    mat.use_nodes = True
    nodes = mat.node_tree.nodes
    nodes.remove(nodes["Principled BSDF"])
    em = nodes.new("ShaderNodeEmission")
    em.inputs["Strength"].default_value = strength
    mat.node_tree.links.new(em.outputs[0], nodes["Material Output"].inputs[0])
    return mat


def add_plane(scene, name, size, location, rotation, material):
    import bpy
    mesh = bpy.data.meshes.new(name)
    s = size / 2
    mesh.from_pydata([(-s, -s, 0), (s, -s, 0), (s, s, 0), (-s, s, 0)], [], [(0, 1, 2, 3)])
    ob = bpy.data.objects.new(name, mesh)
    ob.location = location
    ob.rotation_euler = rotation
    ob.data.materials.append(material)
    scene.collection.objects.link(ob)
    return ob


def add_sweep(scene, material, curve_start, radius=0.10, front=-0.4):
    """A floor (top at z = 0) that bends up into a wall behind the object, with the
    floor's front face going down so that a level camera sees no gap below it."""
    import bpy
    prof = [(front, -1.0), (front, 0.0)]
    for i in range(25):
        a = (math.pi / 2) * i / 24
        prof.append((curve_start + radius * math.sin(a), radius - radius * math.cos(a)))
    prof.append((curve_start + radius, 2.0))
    verts, faces = [], []
    for y, z in prof:
        verts.append((-2.0, y, z))
        verts.append((2.0, y, z))
    for i in range(len(prof) - 1):
        faces.append((2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2))
    mesh = bpy.data.meshes.new("sweep")
    mesh.from_pydata(verts, [], faces)
    mesh.polygons.foreach_set("use_smooth", [True] * len(mesh.polygons))
    ob = bpy.data.objects.new("sweep", mesh)
    ob.data.materials.append(material)
    scene.collection.objects.link(ob)


def add_area(scene, name, power, size, location, target, size_y=None):
    import bpy
    from mathutils import Vector
    light = bpy.data.lights.new(name, "AREA")
    light.energy = power
    if size_y is None:
        light.shape = "SQUARE"
        light.size = size
    else:
        light.shape = "RECTANGLE"
        light.size = size
        light.size_y = size_y
    ob = bpy.data.objects.new(name, light)
    ob.location = location
    ob.rotation_euler = (Vector(target) - Vector(location)).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(ob)


def add_sun(scene, strength, angle_deg, direction):
    import bpy
    from mathutils import Vector
    light = bpy.data.lights.new("sun", "SUN")
    light.energy = strength
    light.angle = math.radians(angle_deg)
    ob = bpy.data.objects.new("sun", light)
    ob.rotation_euler = Vector(direction).to_track_quat("-Z", "Y").to_euler()
    scene.collection.objects.link(ob)


def set_world(scene, strength, colour=(1, 1, 1)):
    import bpy
    world = bpy.data.worlds.new("world")
    world.use_nodes = True
    bg = world.node_tree.nodes["Background"]
    bg.inputs["Color"].default_value = (*colour, 1)
    bg.inputs["Strength"].default_value = strength
    scene.world = world


def diffuse(name, albedo):
    return principled(name, (albedo, albedo, albedo), 0.9, 0.1)


def build_scene(p, scene, f, h):
    mid = (0, 0, 0)
    kind = p["scene"]
    if kind == "soft":
        add_plane(scene, "backdrop", 6, (0, 0.45, 0), (math.pi / 2, 0, 0), diffuse("backdrop", 0.8))
        add_area(scene, "key", 18, 0.8, (-0.9, -1.3, 0.6), mid)
        add_area(scene, "fill", 13, 0.8, (1.0, -1.2, 0.3), mid)
        set_world(scene, 0.15)
    elif kind == "back":
        add_plane(scene, "panel", 6, (0, 0.3, 0), (math.pi / 2, 0, 0), emission_material("panel", 0.85))
        set_world(scene, 0.04)
    elif kind == "glossy":
        add_plane(scene, "backdrop", 6, (0, 0.6, 0), (math.pi / 2, 0, 0), diffuse("backdrop", 0.8))
        # strip lights behind the object at the sides: seen at grazing angles, so their
        # reflections lie on the rim
        add_area(scene, "rim_l", 8, 0.15, (-0.25, 0.40, 0.0), mid, size_y=1.0)
        add_area(scene, "rim_r", 8, 0.15, (0.25, 0.40, 0.0), mid, size_y=1.0)
        add_area(scene, "front", 10, 1.0, (0.3, -1.4, 0.5), mid)
        set_world(scene, 0.2)
    elif kind == "dark":
        add_plane(scene, "velvet", 6, (0, 0.8, 0), (math.pi / 2, 0, 0), diffuse("velvet", 0.01))
        add_area(scene, "key", 16, 0.8, (-0.9, -1.3, 0.6), mid)
        add_area(scene, "fill", 11, 0.8, (1.0, -1.2, 0.3), mid)
        set_world(scene, 0.03)
    elif kind in ("hard_left", "hard_right"):
        r = 0.01 * max(rr for rr, _ in SOLIDS[p["solid"]]())
        add_sweep(scene, diffuse("sweep", 0.7), curve_start=r + 0.01, radius=0.04)
        # from the front and one side, 30 degrees up: the shadow climbs the sweep
        # just behind the object and shows beside it, joined at the base
        side = -1 if kind == "hard_left" else 1
        add_sun(scene, 2.2, 0.6, (-side * 0.433, 0.75, -0.5))
        set_world(scene, 0.35)
    elif kind == "contact":
        r = 0.01 * max(rr for rr, _ in SOLIDS[p["solid"]]())
        add_sweep(scene, diffuse("sweep", 0.7), curve_start=r + 0.003, radius=0.03)
        add_area(scene, "top", 5, 0.5, (0.0, -0.45, 0.55), (0, 0, 0))
        add_area(scene, "front", 3.5, 1.0, (0.0, -1.5, 0.3), (0, 0, h / 2))
        set_world(scene, 0.1)
    elif kind == "floor":
        add_sweep(scene, diffuse("sweep", 0.7), curve_start=0.35, radius=0.25, front=-2.0)
        add_area(scene, "key", 18, 1.0, (-0.9, -1.2, 1.0), (0, 0, h / 2))
        add_area(scene, "fill", 12, 1.0, (1.0, -1.1, 0.6), (0, 0, h / 2))
        set_world(scene, 0.12)


def build_camera(p, scene, f, h, standing):
    import bpy
    cam = bpy.data.cameras.new("camera")
    ob = bpy.data.objects.new("camera", cam)
    scene.collection.objects.link(ob)
    scene.camera = ob
    cam.sensor_fit = "HORIZONTAL"
    cam.clip_start = 0.01
    cam.clip_end = 100
    if f["kind"] == "ortho":
        cam.type = "ORTHO"
        cam.ortho_scale = f["width"] / f["scale"] * 0.01
        base = h / 2 if standing else 0.0
        ob.location = (f["cx"] * 0.01, -3.0, f["cz"] * 0.01 + base)
        ob.rotation_euler = (math.pi / 2, 0, 0)
    else:
        cam.type = "PERSP"
        cam.lens = f["focal"]
        cam.sensor_width = f["sensor"]
        pr = math.radians(f["pitch"])
        d = f["distance"] * 0.01
        aim = h / 2 if standing else 0.0
        ob.location = (0, -d * math.cos(pr), aim + d * math.sin(pr))
        ob.rotation_euler = (math.pi / 2 - pr, 0, 0)


# ---------------------------------------------------------------- driver


def parse(argv):
    opts = dict(jobs=4, threads=2, only=None, samples=384, noise=0.005, worker=None, out=HERE)
    i = 0
    while i < len(argv):
        key = argv[i].lstrip("-")
        opts[key] = argv[i + 1]
        i += 2
    opts["jobs"] = int(opts["jobs"])
    opts["threads"] = int(opts["threads"])
    opts["samples"] = int(opts["samples"])
    opts["noise"] = float(opts["noise"])
    return opts


def selected(opts):
    pics = picture_set()
    if opts["only"]:
        names = opts["only"].split(",")
        pics = [p for p in pics if p["name"] in names or p["group"] in names]
    return pics


def main_driver(opts):
    for solid, make in SOLIDS.items():
        prof = make()
        v, a, d, h = mesh_truth(prof)
        print(f"{solid}: volume {v:.5f} cm3 (smooth through profile {smooth_volume(prof):.5f}, "
              f"facets {100 * (v / smooth_volume(prof) - 1):+.4f} %), area {a:.4f}, "
              f"diameter {d:.4f}, height {h:.4f}")
    names = [p["name"] for p in selected(opts)]
    procs = []
    for i in range(opts["jobs"]):
        part = names[i::opts["jobs"]]
        if not part:
            continue
        args = ["blender", "-b", "--factory-startup", "-P", os.path.abspath(__file__), "--",
                "--worker", "1", "--only", ",".join(part), "--samples", str(opts["samples"]), "--noise", str(opts["noise"]),
                "--threads", str(opts["threads"]), "--out", opts["out"]]
        procs.append(subprocess.Popen(args, stdout=subprocess.DEVNULL))
    status = max([pr.wait() for pr in procs] + [0])
    # the truths of the pictures that are there, so that the file never names a
    # picture that is missing
    present = [p for p in picture_set()
               if os.path.exists(os.path.join(HERE, p["name"] + "." + p["fmt"]))]
    write_truth(present, os.path.join(HERE, "truth.csv"))
    return status


def main_worker(opts):
    for p in selected(opts):
        blender_render(p, opts["out"], opts["samples"], opts["noise"], opts["threads"])


if __name__ == "__main__":
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else sys.argv[1:]
    opts = parse(argv)
    if opts["worker"]:
        main_worker(opts)
    else:
        sys.exit(main_driver(opts))

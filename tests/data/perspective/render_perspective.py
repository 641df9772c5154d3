# Renders the perspective test pictures: solids of revolution of known volume, dark on a
# bright ground, photographed close up and from above with a pinhole camera of known
# geometry. Run from this folder:
#
#     blender -b -P render_perspective.py
#
# Cycles on the CPU, 4 threads. Every picture is 1280 x 960, a 36 mm wide frame with its
# centre on the optical axis; the camera aims at the middle of the object's axis. The
# pictures are stored in linear light (Blender's Raw view) with a PNG gAMA chunk of 1.0,
# so that the mid level of an edge lies on the true outline whichever way it is read.
# truth.csv gives, for each picture, the solid's true diameter, height, volume and area
# (of the mesh rendered, in metres), the camera's distance from the aim point, its pitch
# and its focal length in pixels.

import math
import os
import struct
import zlib

import bpy

WIDTH, HEIGHT = 1280, 960
SENSOR_MM = 36.0
SEGMENTS = 512  # around the axis
HERE = os.path.dirname(os.path.abspath(__file__))

# (name, focal length in mm, distance from the aim point in metres, pitches in degrees)
CAMERAS = [
    ("35mm", 35.0, 0.40, [0, 7, 15]),
    ("50mm", 50.0, 0.80, [0, 7, 15]),
    ("85mm", 85.0, 1.20, [0, 7, 15]),
    ("135mm", 135.0, 2.50, [0, 7]),
]


def sphere():
    r = 0.05
    return [(r * math.sin(math.pi * i / 200), -r * math.cos(math.pi * i / 200)) for i in range(201)]


def cylinder():
    return [(0.0, 0.0), (0.05, 0.0), (0.05, 0.14), (0.0, 0.14)]


def cone():
    return [(0.0, 0.0), (0.05, 0.0), (0.0, 0.12)]


def egg():
    # An egg 0.13 long: an ellipse whose half-width grows towards the blunt end.
    a, b, k = 0.065, 0.047, 0.12
    points = []
    for i in range(241):
        t = math.pi * i / 240
        z = -a * math.cos(t)
        r = b * math.sin(t) * (1 - k * z / a)
        points.append((max(r, 0.0), z))
    return points


def bottle():
    # A flat base, a straight body, a straight shoulder up to the neck, a flat top.
    return [(0.0, 0.0), (0.05, 0.0), (0.05, 0.09), (0.018, 0.12), (0.018, 0.16), (0.0, 0.16)]


SOLIDS = [("sphere", sphere), ("cylinder", cylinder), ("cone", cone), ("egg", egg),
          ("bottle", bottle)]


def measures(profile):
    """Diameter, height, volume and area of the lathe of SEGMENTS sides."""
    polygon = SEGMENTS / (2 * math.pi) * math.sin(2 * math.pi / SEGMENTS)
    volume = 0.0
    area = 0.0
    for (r1, z1), (r2, z2) in zip(profile, profile[1:]):
        h = z2 - z1
        volume += math.pi * h / 3 * (r1 * r1 + r1 * r2 + r2 * r2)
        area += math.pi * (r1 + r2) * math.hypot(r2 - r1, h)
    zs = [z for _, z in profile]
    return 2 * max(r for r, _ in profile), max(zs) - min(zs), volume * polygon, area


def lathe(name, profile, middle):
    verts, faces, rings = [], [], []
    for r, z in profile:
        if r <= 1e-9:
            rings.append([len(verts)])
            verts.append((0.0, 0.0, z - middle))
            continue
        ring = []
        for s in range(SEGMENTS):
            a = 2 * math.pi * s / SEGMENTS
            ring.append(len(verts))
            verts.append((r * math.cos(a), r * math.sin(a), z - middle))
        rings.append(ring)
    for lower, upper in zip(rings, rings[1:]):
        if len(lower) == 1 and len(upper) == 1:
            continue
        if len(lower) == 1:
            faces += [(lower[0], upper[s], upper[(s + 1) % SEGMENTS]) for s in range(SEGMENTS)]
        elif len(upper) == 1:
            faces += [(lower[s], lower[(s + 1) % SEGMENTS], upper[0]) for s in range(SEGMENTS)]
        else:
            faces += [(lower[s], lower[(s + 1) % SEGMENTS], upper[(s + 1) % SEGMENTS], upper[s])
                      for s in range(SEGMENTS)]
    # Flat ends as one polygon each.
    if len(rings[0]) > 1:
        faces.append(tuple(reversed(rings[0])))
    if len(rings[-1]) > 1:
        faces.append(tuple(rings[-1]))
    mesh = bpy.data.meshes.new(name)
    mesh.from_pydata(verts, [], faces)
    mesh.update()
    obj = bpy.data.objects.new(name, mesh)
    material = bpy.data.materials.new(name + "-black")
    material.use_nodes = True
    bsdf = material.node_tree.nodes["Principled BSDF"]
    bsdf.inputs["Base Color"].default_value = (0, 0, 0, 1)
    bsdf.inputs["Specular"].default_value = 0.0
    mesh.materials.append(material)
    return obj


def linear_png(path):
    """Drops any colour chunk Blender wrote and declares the samples linear (gAMA 1.0)."""
    with open(path, "rb") as f:
        data = f.read()
    out, at = [data[:8]], 8
    while at < len(data):
        length = struct.unpack(">I", data[at:at + 4])[0]
        kind = data[at + 4:at + 8]
        chunk = data[at:at + 12 + length]
        at += 12 + length
        if kind in (b"gAMA", b"sRGB", b"iCCP", b"cHRM"):
            continue
        out.append(chunk)
        if kind == b"IHDR":
            body = b"gAMA" + struct.pack(">I", 100000)
            out.append(struct.pack(">I", 4) + body + struct.pack(">I", zlib.crc32(body)))
    with open(path, "wb") as f:
        f.write(b"".join(out))


def setup_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)
    scene = bpy.context.scene
    scene.render.engine = "CYCLES"
    scene.cycles.device = "CPU"
    scene.cycles.samples = 64
    scene.cycles.use_denoising = False
    scene.cycles.max_bounces = 0
    scene.render.threads_mode = "FIXED"
    scene.render.threads = 4
    scene.render.resolution_x = WIDTH
    scene.render.resolution_y = HEIGHT
    scene.render.resolution_percentage = 100
    scene.render.image_settings.file_format = "PNG"
    scene.render.image_settings.color_mode = "BW"
    scene.render.image_settings.color_depth = "8"
    scene.render.image_settings.compression = 100
    scene.view_settings.view_transform = "Raw"
    scene.view_settings.look = "None"
    scene.render.dither_intensity = 0.0
    world = bpy.data.worlds.new("ground")
    world.use_nodes = True
    world.node_tree.nodes["Background"].inputs["Color"].default_value = (1, 1, 1, 1)
    world.node_tree.nodes["Background"].inputs["Strength"].default_value = 1.0
    scene.world = world
    camera_data = bpy.data.cameras.new("camera")
    camera_data.sensor_fit = "HORIZONTAL"
    camera_data.sensor_width = SENSOR_MM
    camera_data.clip_start = 0.01
    camera = bpy.data.objects.new("camera", camera_data)
    scene.collection.objects.link(camera)
    scene.camera = camera
    return scene, camera


def main():
    scene, camera = setup_scene()
    rows = ["file,solid,diameter,height,volume,area,distance,pitch_deg,focal_px"]
    for solid, make in SOLIDS:
        profile = make()
        zs = [z for _, z in profile]
        middle = 0.5 * (min(zs) + max(zs))
        obj = lathe(solid, profile, middle)
        scene.collection.objects.link(obj)
        diameter, height, volume, area = measures(profile)
        for lens, focal_mm, distance, pitches in CAMERAS:
            camera.data.lens = focal_mm
            for pitch in pitches:
                p = math.radians(pitch)
                camera.location = (0.0, -distance * math.cos(p), distance * math.sin(p))
                camera.rotation_euler = (math.pi / 2 - p, 0.0, 0.0)
                name = "%s-%s-pitch%d.png" % (solid, lens, pitch)
                scene.render.filepath = os.path.join(HERE, name)
                bpy.ops.render.render(write_still=True)
                linear_png(scene.render.filepath)
                focal_px = focal_mm / SENSOR_MM * WIDTH
                rows.append("%s,%s,%.9g,%.9g,%.9g,%.9g,%.9g,%d,%.9g" % (
                    name, solid, diameter, height, volume, area, distance, pitch, focal_px))
        scene.collection.objects.unlink(obj)
    with open(os.path.join(HERE, "truth.csv"), "w") as f:
        f.write("\n".join(rows) + "\n")


main()

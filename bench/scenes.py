#!/usr/bin/python3
"""The benchmark scenes in one place, each in our language and (where a
matched one exists) in POV-Ray's: the 1000-sphere grid, 97,000 spheres,
10,000 smooth patches, 25 tori, 16 solid-geometry differences and the
mirror and glass spheres. Used by lean_bench.py and by
scripts/compare_builds.sh, which renders them with two builds and compares
the bytes.

    bench/scenes.py DIR     writes NAME.vx (and NAME.pov) for every scene
                            into DIR, with a vextrel.ini whose queue holds
                            the large hierarchies, and prints the names
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import algebraic_bench  # noqa: E402
import csg_bench  # noqa: E402
import mesh_bench  # noqa: E402
import spheres_bench  # noqa: E402
import threads_bench  # noqa: E402

# 97,000 spheres: the block of threads_bench.py, 100 x 10 x 97 small spheres
# seen from above the near edge.
DEPTH = 97


def block_centres():
    for i in range(100):
        for j in range(10):
            for k in range(DEPTH):
                yield ((i - 49.5) * 0.9, (j - 4.5) * 0.9, (k - (DEPTH - 1) / 2) * 0.9)


def block_pov(size):
    lines = [
        "#version 3.7;",
        "global_settings { assumed_gamma 1.0 max_trace_level 5 }",
        "camera { location <0, 30, -120> look_at <0, 0, 0> up y right x angle 30 }",
        "background { rgb <0.1, 0.1, 0.2> }",
        "light_source { <-100, 150, -150> rgb 1 }",
        "#declare Ball = texture { pigment { rgb <0.3, 0.7, 0.4> } "
        "finish { ambient 0.15 diffuse 0.75 phong 0.3 phong_size 10 } }",
    ]
    for x, y, z in block_centres():
        lines.append(f"sphere {{ <{x:.2f}, {y:.2f}, {z:.2f}>, 0.3 texture {{ Ball }} }}")
    return "\n".join(lines) + "\n"


# name -> (description, vextrel scene, povray scene(size) or None, -M value)
SCENES = {
    "grid": ("1000-sphere grid", lambda: spheres_bench.scene(True), threads_bench.pov_scene, 4096),
    "block97k": ("97,000 spheres", lambda: threads_bench.block_scene(DEPTH), block_pov, 200000),
    "patches": ("10,000 smooth patches", lambda: mesh_bench.vextrel_scene(mesh_bench.triangles()),
                lambda size: mesh_bench.povray_scene(mesh_bench.triangles()), 30000),
    "tori": ("25 tori", lambda: algebraic_bench.vextrel_scene("torus"),
             lambda size: algebraic_bench.pov_scene("torus", size), 4096),
    "csg": ("16 CSG differences", csg_bench.vextrel_scene, csg_bench.pov_scene, 4096),
    "glass": ("125 mirror/glass spheres", threads_bench.glass_scene, None, 4096),
}

# The 97,000-sphere hierarchy queues more candidates per ray than the
# default queue holds.
INI = "max_queue_size 4000\n"


def write_all(directory, size=1024, names=None):
    with open(os.path.join(directory, "vextrel.ini"), "w") as f:
        f.write(INI)
    for name in names or SCENES:
        _, vx, pov, _ = SCENES[name]
        with open(os.path.join(directory, name + ".vx"), "w") as f:
            f.write(vx())
        if pov:
            with open(os.path.join(directory, name + ".pov"), "w") as f:
                f.write(pov(size))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write_all(sys.argv[1])
    for name, (_, _, _, max_objects) in SCENES.items():
        print(name, max_objects)


if __name__ == "__main__":
    main()

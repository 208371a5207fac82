#!/usr/bin/python3
"""The two nearest-hit searches against POV-Ray 3.7 on matched scenes: the
1000-sphere grid, 97,000 random spheres, 10,000 smooth patches, 25 tori
and 16 CSG differences, one light with shadows, no antialiasing.

For each scene and repetition the three runs are paired (back to back,
pinned to one core with taskset): vextrel -H production, vextrel -H
reference, povray +WT1. vextrel's trace CPU is the process's CPU time
(user + system) at the full size less that of a 1 x 1 render of the same
scene (reading, building, writing); POV-Ray's is its own reported trace
CPU-seconds. Prints the medians and the ratios to POV-Ray's, and checks
that both searches wrote the same bytes. Usage:

    bench/hierarchy_bench.py [--vextrel build/vextrel] [--runs 5] [--size 1024]
                             [--cpu 3] [--scenes grid,spheres97k,mesh,tori,csg]
"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import algebraic_bench  # noqa: E402
import csg_bench  # noqa: E402
import mesh_bench  # noqa: E402
import spheres_bench  # noqa: E402
import threads_bench  # noqa: E402


def spheres97k():
    """97,000 spheres in a 40-unit cube seen from 60 units: (vextrel, pov)."""
    rng = random.Random(7)
    balls = [(rng.uniform(-20, 20), rng.uniform(-20, 20), rng.uniform(-20, 20),
              rng.uniform(0.05, 0.3)) for _ in range(97000)]
    vx = ["viewpoint { from <0, 0, -60> at <0, 0, 0> up <0, 1, 0> angle 40 }",
          "background <0.1, 0.1, 0.2>", "light <-20, 30, -30>",
          "define ball surface { color <0.8, 0.6, 0.3> ambient 0.15 diffuse 0.75 }",
          "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>"]
    vx += ["object { sphere <%.4f, %.4f, %.4f>, %.4f texture { ball } }" % b for b in balls]
    pov = ["#version 3.7;", "global_settings { assumed_gamma 1 }",
           "camera { location <0, 0, -60> look_at <0, 0, 0> up y right x angle 40 }",
           "background { rgb <0.1, 0.1, 0.2> }", "light_source { <-20, 30, -30> rgb 1 }",
           "#declare Ball = texture { pigment { rgb <0.8, 0.6, 0.3> } "
           "finish { ambient 0.15 diffuse 0.75 } }"]
    pov += ["sphere { <%.4f, %.4f, %.4f>, %.4f texture { Ball } }" % b for b in balls]
    return "\n".join(vx) + "\n", "\n".join(pov) + "\n"


def scenes(size):
    tris = mesh_bench.triangles()
    return {
        "grid": (spheres_bench.scene(True), threads_bench.pov_scene(size)),
        "spheres97k": spheres97k(),
        "mesh": (mesh_bench.vextrel_scene(tris), mesh_bench.povray_scene(tris)),
        "tori": (algebraic_bench.vextrel_scene("torus"), algebraic_bench.pov_scene("torus", size)),
        "csg": (csg_bench.vextrel_scene(), csg_bench.pov_scene(size)),
    }


def run_cpu(command, directory):
    before = os.times()
    proc = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    after = os.times()
    if proc.returncode != 0:
        sys.exit(f"{command[2]} failed ({proc.returncode}): {proc.stderr[-2000:]}")
    cpu = (after.children_user - before.children_user) + (after.children_system -
                                                          before.children_system)
    return cpu, proc


def vextrel_cpu(args, directory, name, search, size, out):
    cmd = ["taskset", "-c", str(args.cpu), args.vextrel, name, "-j", "1", "-H", search,
           "-M", "200000", "-p", "24", "-u", "-x", str(size), "-y", str(size), "-o", out]
    cpu, _ = run_cpu(cmd, directory)
    return cpu


def pov_cpu(args, directory, size):
    cmd = ["taskset", "-c", str(args.cpu), args.povray, "+Iscene.pov", "+Obench_pov.png",
           f"+W{size}", f"+H{size}", "+WT1", "-D", "-V", "-A", "+FN"]
    _, proc = run_cpu(cmd, directory)
    text = proc.stderr + proc.stdout
    m = re.search(r"Trace Time:.*?\n\s*using \d+ thread\(s\) with ([\d.]+) CPU-seconds", text)
    if not m:
        sys.exit("povray: no trace CPU in its output")
    return float(m.group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--povray", default="povray")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--cpu", type=int, default=3, help="the core the runs are pinned to")
    ap.add_argument("--scenes", default="grid,spheres97k,mesh,tori,csg")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    wanted = args.scenes.split(",")
    print(f"{'scene':12s} {'production':>11s} {'reference':>10s} {'povray':>8s} "
          f"{'prod/pov':>9s} {'ref/pov':>8s}   (trace CPU seconds, medians of {args.runs})")
    for label, (vx, pov) in scenes(args.size).items():
        if label not in wanted:
            continue
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "scene.vx"), "w") as f:
                f.write(vx)
            with open(os.path.join(d, "scene.pov"), "w") as f:
                f.write(pov)
            # The reference search's queue holds the densest scenes.
            with open(os.path.join(d, "vextrel.ini"), "w") as f:
                f.write("max_queue_size 4000\n")
            base = {s: vextrel_cpu(args, d, "scene.vx", s, 1, "one.tga")
                    for s in ("production", "reference")}
            times = {"production": [], "reference": [], "povray": []}
            for _ in range(args.runs):
                for s in ("production", "reference"):
                    times[s].append(vextrel_cpu(args, d, "scene.vx", s, args.size, s + ".tga")
                                    - base[s])
                times["povray"].append(pov_cpu(args, d, args.size))
            with open(os.path.join(d, "production.tga"), "rb") as a, \
                    open(os.path.join(d, "reference.tga"), "rb") as b:
                same = a.read() == b.read()
            med = {k: statistics.median(v) for k, v in times.items()}
            print(f"{label:12s} {med['production']:11.3f} {med['reference']:10.3f} "
                  f"{med['povray']:8.3f} {med['production'] / med['povray']:9.2f} "
                  f"{med['reference'] / med['povray']:8.2f}   "
                  f"(read+build: {base['production']:.2f} / {base['reference']:.2f} s)"
                  f"{'' if same else '  PICTURES DIFFER'}")
            sys.stdout.flush()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Large sphere scenes against POV-Ray 3.7: a block of spheres (97,000 as
97 x 10 x 100, or 1,000,000 as 100 x 100 x 100), one light with shadows,
three axis bounding-slab directions, no antialiasing.

Figures, each the median of --runs paired runs (vextrel, then POV-Ray, one
after the other, both pinned to the same core with taskset), in CPU seconds
of the whole process (user + system, from wait4):

- read: vextrel reading the scene without its slab directions into a 1 x 1
  image (the parse, the per-frame scans, one ray over every object and the
  release of the scene), against POV-Ray's own "Parse Time" CPU;
- setup: vextrel reading the scene with its slab directions into a 1 x 1
  image (adds the hierarchy), against POV-Ray's parse + bounding CPU;
- whole: vextrel's whole process at --size, against POV-Ray's parse +
  bounding + trace CPU (POV-Ray idles a while at start-up and writes its
  picture after the trace: neither is counted for it).

The machine's load average is printed before and after: on a shared
machine the figures are only as good as the core was free. Usage:

    bench/million_bench.py [--vextrel build/vextrel] [--count 97000|1000000]
                           [--size 1024] [--runs 5] [--cpu 2] [--no-povray]
                           [--keep DIR]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import LARGE_QUEUE_INI, write_files  # noqa: E402

SHAPES = {97000: (97, 10, 100), 1000000: (100, 100, 100)}
SPACING, RADIUS = 0.9, 0.3
COLOR = "<0.3, 0.7, 0.4>"


def block(count):
    """The sphere centres of the block, in writing order."""
    nx, ny, nz = SHAPES[count]
    for i in range(nx):
        for j in range(ny):
            for k in range(nz):
                yield ((i - (nx - 1) / 2) * SPACING, (j - (ny - 1) / 2) * SPACING,
                       (k - (nz - 1) / 2) * SPACING)


def camera(count):
    nx, ny, nz = SHAPES[count]
    depth = max(nx, nz) * SPACING
    return (0, 0.25 * depth + ny * SPACING, -1.3 * depth), (-depth, 1.5 * depth, -1.5 * depth)


def vextrel_scene(count, slabs=True):
    eye, light = camera(count)
    lines = [
        f"viewpoint {{ from <{eye[0]}, {eye[1]:.2f}, {eye[2]:.2f}> at <0, 0, 0> up <0, 1, 0> "
        "angle 30 }",
        "background <0.1, 0.1, 0.2>",
        f"light <{light[0]:.2f}, {light[1]:.2f}, {light[2]:.2f}>",
        f"define ball surface {{ color {COLOR} ambient 0.15 diffuse 0.75 }}",
    ]
    if slabs:
        lines += ["bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>"]
    for x, y, z in block(count):
        lines.append(f"object {{ sphere <{x:.2f}, {y:.2f}, {z:.2f}>, {RADIUS} texture {{ ball }} }}")
    return "\n".join(lines) + "\n"


def pov_scene(count):
    # The same block: vextrel's angle is the full vertical field, which for
    # a square image is POV-Ray's horizontal one.
    eye, light = camera(count)
    lines = [
        "#version 3.7;",
        "global_settings { assumed_gamma 1.0 max_trace_level 5 }",
        f"camera {{ location <{eye[0]}, {eye[1]:.2f}, {eye[2]:.2f}> look_at <0, 0, 0> "
        "up y right x angle 30 }",
        "background { rgb <0.1, 0.1, 0.2> }",
        f"light_source {{ <{light[0]:.2f}, {light[1]:.2f}, {light[2]:.2f}> rgb 1 }}",
        f"#declare Ball = texture {{ pigment {{ rgb {COLOR} }} finish {{ ambient 0.15 "
        "diffuse 0.75 } }",
    ]
    for x, y, z in block(count):
        lines.append(f"sphere {{ <{x:.2f}, {y:.2f}, {z:.2f}>, {RADIUS} texture {{ Ball }} }}")
    return "\n".join(lines) + "\n"


def measured(command, directory, cpu):
    """CPU seconds (user + system) of one pinned run, and its output."""
    with tempfile.TemporaryFile("w+") as out:
        child = subprocess.Popen(["taskset", "-c", str(cpu)] + command, cwd=directory,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 text=True)
        _, status, usage = os.wait4(child.pid, 0)
        out.seek(0)
        text = out.read()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{command[0]} failed ({os.waitstatus_to_exitcode(status)}): {text[-2000:]}")
    cpu_s = usage.ru_utime + usage.ru_stime
    return cpu_s, text


def pov_phases(text):
    """POV-Ray's own CPU seconds per phase (parse, bounding, trace)."""
    found = {}
    for phase in ("Parse", "Bounding", "Trace"):
        m = re.search(phase + r" Time:.*?\n\s+using \d+ thread\(s\) with ([\d.]+) CPU-seconds",
                      text)
        found[phase] = float(m.group(1)) if m else 0.0
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--count", type=int, default=97000, choices=sorted(SHAPES))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cpu", type=int, default=2, help="the core both programs are pinned to")
    ap.add_argument("--no-povray", action="store_true")
    ap.add_argument("--only", default="read,setup,whole", help="which figures to take")
    ap.add_argument("--keep", help="write the scenes into this folder and keep them")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    use_pov = not args.no_povray and shutil.which("povray") is not None
    only = args.only.split(",")
    # The object list holds the spheres and the hierarchy's nodes.
    objects = str(2 * args.count + 16)
    print(f"{args.count} spheres, {args.size} x {args.size}, pinned to core {args.cpu}, "
          f"medians of {args.runs}; load average before: "
          f"{' '.join('%.2f' % x for x in os.getloadavg())}")
    directory = args.keep or tempfile.mkdtemp()
    os.makedirs(directory, exist_ok=True)
    try:
        files = {"vextrel.ini": LARGE_QUEUE_INI, "block.vx": vextrel_scene(args.count),
                 "plain.vx": vextrel_scene(args.count, slabs=False)}
        if use_pov:
            files["block.pov"] = pov_scene(args.count)
        write_files(directory, files)
        vx = {"read": ["plain.vx", "-x", "1", "-y", "1"], "setup": ["block.vx", "-x", "1", "-y", "1"],
              "whole": ["block.vx", "-x", str(args.size), "-y", str(args.size)]}
        samples = {k: [] for k in only}
        pov = {k: [] for k in ("Parse", "Bounding", "Trace")}
        for _ in range(args.runs):
            for k in only:
                t, _ = measured([args.vextrel] + vx[k] + ["-j", "1", "-M", objects, "-o", "o.tga"],
                                directory, args.cpu)
                samples[k].append(t)
            if use_pov:
                _, out = measured(["povray", "+Iblock.pov", "+Oblock_pov.png", f"+W{args.size}",
                                   f"+H{args.size}", "-D", "-V", "-A", "+WT1"], directory, args.cpu)
                for k, v in pov_phases(out).items():
                    pov[k].append(v)
        med = {k: statistics.median(v) for k, v in samples.items()}
        pmed = {k: statistics.median(v) for k, v in pov.items() if v}
        refs = {"read": ("parse", ("Parse",)), "setup": ("parse + bounding", ("Parse", "Bounding")),
                "whole": ("parse + bounding + trace", ("Parse", "Bounding", "Trace"))}
        print(f"{'figure':8s} {'vextrel CPU s':>14s} {'POV-Ray CPU s':>14s} {'ratio':>7s}  "
              "POV-Ray phases")
        for k in only:
            label, phases = refs[k]
            if pmed:
                p = sum(pmed[ph] for ph in phases)
                print(f"{k:8s} {med[k]:>14.3f} {p:>14.3f} {med[k] / p:>7.2f}  {label}")
            else:
                print(f"{k:8s} {med[k]:>14.3f}")
        if pmed:
            print("POV-Ray phases (median CPU s): " +
                  ", ".join(f"{k.lower()} {v:.3f}" for k, v in pmed.items()))
        print(f"load average after: {' '.join('%.2f' % x for x in os.getloadavg())}")
    finally:
        if not args.keep:
            shutil.rmtree(directory)


if __name__ == "__main__":
    main()

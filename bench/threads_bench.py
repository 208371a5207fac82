#!/usr/bin/python3
"""Whole renders on 1, 2, 4, 8 and all threads: seconds, rays per second and
parallel efficiency for three generated scenes at 1024 x 1024:

- grid: the 1000-sphere grid of spheres_bench.py (one light, three slab
  directions);
- glass: 125 spheres, mirrors and glass in turn, over a checkered floor;
- 100k: 100,000 small spheres in a 100 x 100 x 10 block.

Each figure is the fastest of --runs renders. "trace" is the whole render
minus a 1 x 1 render of the same scene (the parse and the hierarchy). The
machine's load average is printed before and after: on a shared machine the
figures are only as good as the cores that were free.

If povray is installed, the grid is also rendered by it (matched camera,
light and spheres) on one thread and on all threads, compared by the trace
time it reports itself (it idles a while at start-up) and by whole-process
time.

    bench/threads_bench.py [--vextrel build/vextrel] [--size 1024] [--runs 1]
                           [--scenes grid,glass,100k] [--threads 1,2,4,8,all]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import spheres_bench  # noqa: E402

RAY_LINES = ("eye rays cast", "shadow rays", "reflected rays", "refracted rays")


def glass_scene():
    lines = [
        "viewpoint { from <0, 7, -22> at <0, 0, 0> up <0, 1, 0> angle 40 }",
        "background <0.2, 0.3, 0.5>",
        "light <-20, 30, -30>",
        "light <0.5, 0.5, 0.5>, <20, 20, -10>",
        "define mirror surface { color <0.9, 0.9, 0.9> ambient 0.05 diffuse 0.2 "
        "specular <1, 1, 1>, 0.6 microfacet Phong 10 reflection 0.7 }",
        "define glass surface { color <1, 1, 1> ambient 0.05 diffuse 0.1 "
        "specular <1, 1, 1>, 0.5 microfacet Phong 8 transmission <1, 1, 1>, 0.8, 1.5 }",
        "define matt surface { color <0.8, 0.5, 0.3> ambient 0.15 diffuse 0.75 }",
        "object { box <-30, -6, -30>, <30, -5.5, 30> texture { checker "
        "texture { surface { color <1, 1, 1> } }, texture { surface { color <0.1, 0.1, 0.1> } } } }",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
    ]
    kinds = ("mirror", "glass", "matt")
    n = 0
    for i in range(5):
        for j in range(5):
            for k in range(5):
                lines.append(f"object {{ sphere <{(i - 2) * 2.2}, {(j - 2) * 2.2}, {(k - 2) * 2.2}>, "
                             f"0.8 texture {{ {kinds[n % 3]} }} }}")
                n += 1
    return "\n".join(lines) + "\n"


def block_scene(depth=100):
    """100 x 10 x depth small spheres (100,000 by default)."""
    lines = [
        "viewpoint { from <0, 30, -120> at <0, 0, 0> up <0, 1, 0> angle 30 }",
        "background <0.1, 0.1, 0.2>",
        "light <-100, 150, -150>",
        "define ball surface { color <0.3, 0.7, 0.4> ambient 0.15 diffuse 0.75 "
        "specular <1, 1, 1>, 0.3 microfacet Phong 10 }",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
    ]
    for i in range(100):
        for j in range(10):
            for k in range(depth):
                lines.append(f"object {{ sphere <{(i - 49.5) * 0.9:.2f}, {(j - 4.5) * 0.9:.2f}, "
                             f"{(k - (depth - 1) / 2) * 0.9:.2f}>, 0.3 texture {{ ball }} }}")
    return "\n".join(lines) + "\n"


SCENES = {
    "grid": ("1000 spheres", lambda: spheres_bench.scene(True), 4096),
    "glass": ("125 mirror/glass spheres", glass_scene, 4096),
    "100k": ("100,000 spheres", block_scene, 200000),
}


def render(vextrel, directory, name, size, threads, max_objects):
    start = time.perf_counter()
    proc = subprocess.run([vextrel, name, "-o", "bench.tga", "-x", str(size), "-y", str(size),
                           "-t", "1", "-M", str(max_objects), "-j", str(threads)],
                          cwd=directory, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"vextrel failed ({proc.returncode}): {proc.stderr}")
    rays = 0
    for label in RAY_LINES:
        m = re.search(r"number of %s:\s+(\d+)" % label, proc.stdout)
        if m:
            rays += int(m.group(1))
    return elapsed, rays


def best_of(runs, f):
    best = None
    for _ in range(runs):
        r = f()
        best = r if best is None or r[0] < best[0] else best
    return best


def pov_scene(size):
    # The grid of spheres_bench.py: same camera (vextrel's angle is the
    # full vertical field, which for a square image is povray's horizontal
    # one), light and surface.
    lines = [
        "#version 3.7;",
        "global_settings { assumed_gamma 1.0 max_trace_level 5 }",
        "camera { location <0, 6, -30> look_at <0, 0, 0> up y right x angle 40 }",
        "background { rgb <0.1, 0.1, 0.2> }",
        "light_source { <-20, 30, -30> rgb 1 }",
        "#declare Ball = texture { pigment { rgb <0.8, 0.6, 0.3> } "
        "finish { ambient 0.15 diffuse 0.75 phong 0.4 phong_size 10 } }",
    ]
    for i in range(10):
        for j in range(10):
            for k in range(10):
                lines.append(f"sphere {{ <{(i - 4.5) * 1.6}, {(j - 4.5) * 1.6}, {(k - 4.5) * 1.6}>, "
                             f"0.5 texture {{ Ball }} }}")
    return "\n".join(lines) + "\n"


def povray(directory, size, threads):
    start = time.perf_counter()
    proc = subprocess.run(["povray", "+Igrid.pov", "+Obench_pov.tga", "+FT", f"+W{size}",
                           f"+H{size}", "-D", "-V", "-A", f"+WT{threads}"],
                          cwd=directory, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    m = re.search(r"Trace Time:.*?\(\s*([\d.]+) seconds\)", proc.stderr + proc.stdout)
    trace = float(m.group(1)) if m else float("nan")
    return elapsed, trace


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--scenes", default="grid,glass,100k")
    ap.add_argument("--threads", default="1,2,4,8,all")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    cores = len(os.sched_getaffinity(0))
    counts = []
    for t in args.threads.split(","):
        n = cores if t == "all" else int(t)
        if n not in counts:
            counts.append(n)
    print(f"{os.cpu_count()} cores, {cores} usable by this process; "
          f"load average before: {' '.join('%.2f' % x for x in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as d:
        # The 100,000-sphere hierarchy queues more candidates per ray than
        # the default queue holds.
        with open(os.path.join(d, "vextrel.ini"), "w") as f:
            f.write("max_queue_size 4000\n")
        for key in args.scenes.split(","):
            label, make, max_objects = SCENES[key]
            name = key + ".vx"
            with open(os.path.join(d, name), "w") as f:
                f.write(make())
            setup, _ = best_of(args.runs, lambda: render(args.vextrel, d, name, 1, 1, max_objects))
            print(f"\n{label}, {args.size} x {args.size} (parse and hierarchy {setup:.3f} s)")
            print(f"{'threads':>8} {'seconds':>9} {'trace s':>9} {'rays/s':>14} {'efficiency':>11}")
            base = None
            for n in counts:
                elapsed, rays = best_of(
                    args.runs, lambda: render(args.vextrel, d, name, args.size, n, max_objects))
                trace = max(elapsed - setup, 1e-9)
                if base is None:
                    base = (n, elapsed)
                efficiency = base[1] * base[0] / (elapsed * n)
                print(f"{n:>8} {elapsed:>9.3f} {trace:>9.3f} {rays / elapsed:>14,.0f} "
                      f"{efficiency:>11.2f}")
        if shutil.which("povray") and "grid" in args.scenes.split(","):
            with open(os.path.join(d, "grid.pov"), "w") as f:
                f.write(pov_scene(args.size))
            print(f"\npovray, the grid at {args.size} x {args.size}, against vextrel:")
            print(f"{'threads':>8} {'pov s':>9} {'pov trace':>10} {'vextrel s':>10} "
                  f"{'vx trace':>9} {'trace ratio':>12}")
            with open(os.path.join(d, "grid.vx"), "w") as f:
                f.write(spheres_bench.scene(True))
            setup, _ = render(args.vextrel, d, "grid.vx", 1, 1, 4096)
            for n in (1, cores):
                pov_elapsed, pov_trace = best_of(args.runs, lambda: povray(d, args.size, n))
                vx_elapsed, _ = best_of(
                    args.runs, lambda: render(args.vextrel, d, "grid.vx", args.size, n, 4096))
                vx_trace = vx_elapsed - setup
                print(f"{n:>8} {pov_elapsed:>9.3f} {pov_trace:>10.3f} {vx_elapsed:>10.3f} "
                      f"{vx_trace:>9.3f} {vx_trace / pov_trace:>12.2f}")
        elif not shutil.which("povray"):
            print("\npovray is not installed: no comparison")
    print(f"\nload average after: {' '.join('%.2f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The last frame of an adaptive animation rendered alone (-F 23 -L 23)
against its first frame alone (-L 0) and the whole 24-frame run.

A frame rendered alone first advances the random sequence by the draws of
the earlier frames. For an adaptive frame those follow from the pixels its
corner samples refine, so the earlier frames cost one ray per pixel corner
each; rendering them whole (what a frame alone would cost without the count)
costs about as much as the whole run. Each figure is the median of --runs
runs pinned with taskset to the given cores; on a shared machine the
figures are only as good as the cores that were free.

    bench/frames_alone_bench.py [--vextrel build/vextrel] [--runs 3] [--cpus 0-3]
                                [--size 320x240]
"""
import argparse
import os
import shutil
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from benchlib import timed  # noqa: E402

SCENE = """total_frames 23
outfile "orbit"
define t frame / 24 * 360
viewpoint {{ from rotate(<0, 3, -9>, <0, t, 0>) at <0, 0.5, 0> up <0, 1, 0> angle 35
            resolution {w}, {h} }}
background <0.2, 0.3, 0.5>
light <-6, 9, -7>
light <5, 4, -3>
object {{ box <-6, -1.01, -6>, <6, -1, 6>
  texture {{ checker texture {{ surface {{ color white diffuse 0.7 }} }},
                     texture {{ surface {{ color <0.2, 0.3, 0.6> diffuse 0.7 }} }} }} }}
object {{ sphere <0, 0.2, 0>, 1.2 texture {{ surface {{ color red diffuse 0.6 specular white, 0.4
  microfacet Phong 20 reflection white, 0.3 }} }} }}
object {{ sphere <2, -0.4, 1>, 0.6 texture {{ surface {{ color green diffuse 0.7 }} }} }}
object {{ sphere <-2, -0.5, -0.5>, 0.5 texture {{ surface {{ color yellow diffuse 0.7 }} }} }}
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cpus", default="0-3")
    ap.add_argument("--size", default="320x240")
    args = ap.parse_args()
    w, h = args.size.split("x")
    vextrel = os.path.abspath(args.vextrel)
    pin = ["taskset", "-c", args.cpus] if shutil.which("taskset") else []
    print(f"load average before: {os.getloadavg()}")
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "orbit.vx"), "w") as f:
            f.write(SCENE.format(w=w, h=h))
        base = pin + [vextrel, "orbit.vx", "-A", "-T", "0.1", "-p", "24"]
        cases = [("frame 0 alone", ["-L", "0"]), ("frame 23 alone", ["-F", "23", "-L", "23"]),
                 ("frames 0-23 (whole run)", [])]
        figures = {}
        for label, extra in cases:
            times = [timed(base + extra, d)[0] for _ in range(args.runs)]
            figures[label] = statistics.median(times)
            print(f"{label:26s} {figures[label]:8.3f} s (median of {args.runs})")
    print(f"frame 23 alone / frame 0 alone: "
          f"{figures['frame 23 alone'] / figures['frame 0 alone']:.2f}")
    print(f"load average after: {os.getloadavg()}")


if __name__ == "__main__":
    main()

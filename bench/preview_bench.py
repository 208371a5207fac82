#!/usr/bin/python3
"""What the screen preview costs a render: the 1000-sphere grid of
spheres_bench.py rendered with -V 2 into a window on a virtual X server
(Xvfb) and without a preview, in pairs, each run pinned to the same core
with taskset (the X server on another core). Prints the median of each and
their ratio, for the whole run and for the trace alone (the whole run minus
the median of a 1 x 1 render of the same kind, which holds the parse, the
hierarchy and the opening and closing of the window).

If povray is installed, the grid is also rendered by it (matched camera,
light and spheres, one thread, pinned alike) for a ratio measured in the
same run.

    bench/preview_bench.py [--vextrel build/vextrel] [--size 1024] [--pairs 5]
                           [--threads 1] [--cpu N]
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import benchlib  # noqa: E402
import spheres_bench  # noqa: E402
import threads_bench  # noqa: E402


def start_xvfb(cpu):
    """An Xvfb on a display number it picks itself (-displayfd), pinned to
    `cpu`; returns the process and the display name."""
    read, write = os.pipe()
    proc = subprocess.Popen(["taskset", "-c", str(cpu), "Xvfb", "-displayfd", str(write), "-screen",
                             "0", "1280x1024x24", "-nolisten", "tcp"], pass_fds=(write,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        if not select.select([read], [], [], 20)[0]:
            break
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    if not number.strip():
        proc.terminate()
        sys.exit("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--cpu", type=int, help="first core of the renders (default: the last ones allowed)")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    for tool in ("Xvfb", "taskset"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is not installed")
    # The renders on the last cores allowed (or from --cpu on), the X
    # server on the core before them.
    cores = sorted(os.sched_getaffinity(0))
    first = cores.index(args.cpu) if args.cpu in cores else max(0, len(cores) - args.threads)
    render_cores = cores[first:first + args.threads] or cores[-1:]
    server_cpu = cores[first - 1] if first > 0 else render_cores[-1]
    cpus = ",".join(str(c) for c in render_cores)
    try:
        load = os.getloadavg()[0]
    except OSError:
        load = float("nan")
    print(f"load average {load:.1f} on {os.cpu_count()} cores: figures taken under load")
    xvfb, display = start_xvfb(server_cpu)
    try:
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "grid.vx"), "w") as f:
                f.write(spheres_bench.scene(True))
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env["DISPLAY"] = display

            def run(size, preview):
                command = ["taskset", "-c", cpus, args.vextrel, "grid.vx", "-o", "bench.tga", "-M",
                           "4096", "-j", str(args.threads), "-x", str(size), "-y", str(size), "-P"]
                if preview:
                    command += ["-V", "2"]
                elapsed, proc = benchlib.timed(command, d, env=env)
                if preview and proc.stderr:
                    sys.exit("the preview did not open: " + proc.stderr)
                return elapsed

            times = {False: [], True: []}
            start = {False: [], True: []}
            for p in range(args.pairs):
                # Each pair runs in the other order from the one before.
                order = (False, True) if p % 2 == 0 else (True, False)
                for preview in order:
                    times[preview].append(run(args.size, preview))
                    start[preview].append(run(1, preview))
            med = {k: statistics.median(v) for k, v in times.items()}
            base = {k: statistics.median(v) for k, v in start.items()}
            trace = {k: med[k] - base[k] for k in med}
            print(f"the grid at {args.size} x {args.size}, -j {args.threads}, {args.pairs} pairs, "
                  f"cores {cpus} (X server on {server_cpu}):")
            print(f"  without a preview  {med[False]:.3f} s whole, {trace[False]:.3f} s trace")
            print(f"  with -V 2          {med[True]:.3f} s whole, {trace[True]:.3f} s trace")
            print(f"  ratio              {med[True] / med[False]:.3f} whole, "
                  f"{trace[True] / trace[False]:.3f} trace "
                  f"(opening and closing the window: {base[True] - base[False]:+.3f} s)")
            if shutil.which("povray") and args.threads == 1:
                with open(os.path.join(d, "grid.pov"), "w") as f:
                    f.write(threads_bench.pov_scene(args.size))
                pov = min(threads_bench.povray(d, args.size, 1)[1] for _ in range(2))
                print(f"  povray trace       {pov:.3f} s on one thread (not pinned); "
                      f"vextrel with -V 2 / povray {trace[True] / pov:.3f}")
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)


if __name__ == "__main__":
    main()

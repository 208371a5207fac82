"""The Slurm array scripts of docs/render-farm.md on a real single-node
Slurm cluster that this test starts itself: munged with a private key,
slurmctld and slurmd on free loopback ports, every state folder in a
temporary folder. The scripts are taken from the guide and submitted with
sbatch as written, only the paths of the program, the scene and the join
script substituted; the frames and the joined slices must equal the whole
run byte for byte, and a task cancelled with scancel in the middle of a
frame must end with status 143 and finish with -R. Every daemon started is
stopped by its pid, also when a test fails. Skipped where the packages
(Debian slurm-wlm and munge) are missing or the test does not run as root."""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from render_runs import SOURCE, VEXTREL

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scancel", "sinfo", "scontrol")
FARM = os.path.join(SOURCE, "docs", "render-farm.md")
JOIN = os.path.join(SOURCE, "scripts", "join_slices.py")
TIMEOUT = 180  # seconds any one wait may take

# A tiny animation of 100 frames (0 to 99) for the frame-range script.
ORBIT = """total_frames 99
outfile "orbit"
viewpoint { from <0, 1, -6> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 8, 6 }
light <-5, 6, -6>
object { sphere <2 * cos(frame * 0.2), 0, 2 * sin(frame * 0.2)>, 0.8
  texture { surface { color <1, 0.4, 0.2> } } }
object { box <-3, -1.2, -3>, <3, -1, 3> }
"""

# The poster of the slice script: 4096 x 4096 of background only, a
# gradient that gives every row its own colour, so that rows in the wrong
# place show, and cheap enough to trace sixteen times.
POSTER = """viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 64, 64 }
background <x, z, x * z>
"""

# The frame-range script on a scene whose frame 0 is slow enough to be
# cancelled in the middle, and whose later frames are tiny.
SLOW = """total_frames 99
outfile "slow"
if (frame == 0) {
  viewpoint { from <0, 1, -6> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 960, 720 }
} else {
  viewpoint { from <0, 1, -6> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 4, 3 }
}
light <-5, 6, -6>
light <5, 6, -6>
object { sphere <0, 0, 0>, 1 texture { surface { color <1, 0.4, 0.2> specular white, 0.5
  microfacet Phong 8 reflection white, 0.3 } } }
object { box <-3, -1.2, -3>, <3, -1, 3> texture { checker texture { surface { color white } },
  texture { surface { color blue } } } }
"""


def missing():
    """What is missing to run a cluster here, or None."""
    if os.geteuid() != 0:
        return "the Slurm test starts its daemons as root"
    absent = [p for p in DAEMONS + CLIENTS + ("srun",) if shutil.which(p) is None
              and not os.path.exists(os.path.join("/usr/sbin", p))]
    if absent:
        return "slurm-wlm and munge are not installed (missing: %s)" % " ".join(absent)
    return None


def program(name):
    return shutil.which(name) or os.path.join("/usr/sbin", name)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def guide_scripts():
    """The sbatch scripts of the guide's Slurm section, in order."""
    with open(FARM) as f:
        text = f.read()
    section = text[text.index("## A Slurm array job"):]
    return [s for s in re.findall(r"```sh\n(.*?)```", section, re.S) if s.startswith("#!/bin/bash")]


class Cluster:
    """munged, slurmctld and slurmd on this host, everything in `root`."""

    def __init__(self, root):
        self.root = root
        self.procs = []
        self.conf = os.path.join(root, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for k in list(self.env):
            # A job environment around this test must not leak into ours.
            if k.startswith("SLURM_") and k != "SLURM_CONF":
                del self.env[k]

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def spawn(self, name, args):
        log = open(self.path(name + ".out"), "w")
        proc = subprocess.Popen([program(name)] + args, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=self.env)
        log.close()
        self.procs.append((name, proc))
        return proc

    def start(self):
        for d in ("munge", "state", "spool"):
            os.makedirs(self.path(d), mode=0o700)
        key = self.path("munge", "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)
        self.socket = self.path("munge", "munge.socket")
        self.spawn("munged", ["--foreground", "--force", "--socket=" + self.socket,
                              "--key-file=" + key, "--pid-file=" + self.path("munge", "pid"),
                              "--log-file=" + self.path("munge", "log"),
                              "--seed-file=" + self.path("munge", "seed")])
        self.wait_for(lambda: os.path.exists(self.socket), "munged's socket")
        host = socket.gethostname().split(".")[0]
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=vextrel
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
CommunicationParameters=NoInAddrAny
StateSaveLocation={self.path("state")}
SlurmdSpoolDir={self.path("spool")}
SlurmctldPidFile={self.path("slurmctld.pid")}
SlurmdPidFile={self.path("slurmd.pid")}
SlurmctldLogFile={self.path("slurmctld.log")}
SlurmdLogFile={self.path("slurmd.log")}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
KillWait=5
MinJobAge=600
NodeName=vxnode NodeAddr=127.0.0.1 NodeHostname={host} CPUs=64 RealMemory=1000 State=UNKNOWN
PartitionName=vx Nodes=vxnode Default=YES MaxTime=INFINITE State=UP
""")
        self.spawn("slurmctld", ["-D", "-i", "-f", self.conf])
        self.spawn("slurmd", ["-D", "-N", "vxnode", "-f", self.conf])
        self.wait_for(self.node_ready, "the node to come up")

    def node_ready(self):
        for name, proc in self.procs:
            if proc.poll() is not None:
                raise AssertionError(f"{name} ended with status {proc.returncode}: "
                                     + self.logs())
        r = self.client(["sinfo", "-h", "-N", "-o", "%T"], check=False)
        return r.returncode == 0 and r.stdout.strip().rstrip("*") in ("idle", "mixed")

    def logs(self):
        text = ""
        for name in ("munged.out", "slurmctld.out", "slurmd.out", "slurmctld.log", "slurmd.log"):
            try:
                with open(self.path(name)) as f:
                    text += f"\n--- {name}\n" + f.read()[-3000:]
            except OSError:
                pass
        return text

    def wait_for(self, ready, what, timeout=TIMEOUT, every=0.2):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if ready():
                return
            time.sleep(every)
        raise AssertionError(f"timed out waiting for {what}" + self.logs())

    def client(self, args, cwd=None, check=True):
        r = subprocess.run([program(args[0])] + args[1:], cwd=cwd, capture_output=True,
                           text=True, timeout=60, env=self.env, stdin=subprocess.DEVNULL)
        if check and r.returncode != 0:
            raise AssertionError(f"{' '.join(args)}: {r.stderr}" + self.logs())
        return r

    def submit(self, script_path, cwd, *options):
        r = self.client(["sbatch", "--parsable", *options, script_path], cwd=cwd)
        return r.stdout.strip().split(";")[0]

    def wait_done(self, job):
        self.wait_for(lambda: self.client(["squeue", "-h", "-j", job], check=False).stdout.strip()
                      == "", f"job {job} to end")

    def stop(self):
        """Stops every daemon started, newest first, by its pid."""
        for name, proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(timeout=15)
        self.procs = []


@unittest.skipIf(missing(), missing() or "")
class SlurmFarm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vx_slurm_")
        os.chmod(cls.tmp, 0o700)
        cls.cluster = Cluster(os.path.join(cls.tmp, "cluster"))
        os.makedirs(cls.cluster.root)
        # Registered first: the daemons stop even when the start fails half-way.
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.addClassCleanup(cls.cluster.stop)
        cls.cluster.start()
        cls.scripts = guide_scripts()

    def folder(self, name):
        path = os.path.join(self.tmp, name)
        os.makedirs(path)
        return path

    def script(self, index, folder, paths=()):
        """The guide's script number `index` with the program's path, and the
        (old, new) paths given, substituted; written into the folder."""
        text = self.scripts[index].replace("srun vextrel ", f"srun {VEXTREL} ")
        for old, new in paths:
            text = text.replace(old, new)
        path = os.path.join(folder, f"script{index}.sh")
        with open(path, "w") as f:
            f.write(text)
        return path

    def whole(self, folder, scene, args):
        r = subprocess.run([VEXTREL, scene] + args, cwd=folder, capture_output=True, text=True,
                           timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as f:
            return f.read()

    def test_guide_has_the_three_scripts(self):
        self.assertEqual(len(self.scripts), 3)
        self.assertIn("--array=0-9", self.scripts[0])
        self.assertIn("-z", self.scripts[1])
        self.assertIn("join_slices.py", self.scripts[2])

    def test_frame_ranges_equal_the_whole_run(self):
        farm, alone = self.folder("frames"), self.folder("frames-whole")
        for d in (farm, alone):
            with open(os.path.join(d, "orbit.vx"), "w") as f:
                f.write(ORBIT)
        job = self.cluster.submit(self.script(0, farm), farm)
        self.whole(alone, "orbit.vx", ["-J", "-s", "8", "-j", "3"])
        self.cluster.wait_done(job)
        names = sorted(n for n in os.listdir(alone) if n.endswith(".tga"))
        self.assertEqual(len(names), 100)
        for task in range(10):
            with open(os.path.join(farm, f"orbit-{task}.log")) as f:
                log = f.read()
            self.assertNotIn("error", log.lower(), log)
        for n in names:
            self.assertEqual(self.read(farm, n), self.read(alone, n), n)

    def test_slices_joined_equal_the_whole_picture(self):
        farm, alone = self.folder("slices"), self.folder("slices-whole")
        for d in (farm, alone):
            with open(os.path.join(d, "poster.vx"), "w") as f:
                f.write(POSTER)
        job = self.cluster.submit(self.script(1, farm), farm)
        join = self.cluster.submit(self.script(2, farm, [("scripts/join_slices.py", JOIN)]), farm,
                                   f"--dependency=afterok:{job}")
        self.whole(alone, "poster.vx", ["-x", "4096", "-y", "4096", "-A", "-s", "8", "-u",
                                        "-o", "poster.tga"])
        self.cluster.wait_done(job)
        self.cluster.wait_done(join)
        self.assertEqual(self.read(farm, "poster.tga"), self.read(alone, "poster.tga"))
        # The join job removed the slices.
        self.assertEqual([n for n in os.listdir(farm) if n.startswith("slice-")], [])

    def test_cancelled_task_ends_with_143_and_resumes(self):
        farm, alone = self.folder("cancel"), self.folder("cancel-whole")
        for d in (farm, alone):
            with open(os.path.join(d, "slow.vx"), "w") as f:
                f.write(SLOW)
        script = self.script(0, farm, [("orbit.vx", "slow.vx")])
        job = self.cluster.submit(script, farm, "--array=0")
        frame = os.path.join(farm, "slow000.tga")
        # Some rows of frame 0 are in the file, not all of them.
        self.cluster.wait_for(lambda: os.path.exists(frame) and os.path.getsize(frame) > 20000,
                              "rows of frame 0", every=0.005)
        self.cluster.client(["scancel", "--signal=TERM", job])
        self.cluster.wait_done(job)
        self.assertLess(os.path.getsize(frame), 18 + 31 + 960 * 720 * 2)
        with open(os.path.join(farm, "orbit-0.log")) as f:
            log = f.read()
        self.assertIn("vextrel: render stopped by SIGTERM; 'slow000.tga' keeps every finished "
                      "pixel: run the same command with -R -F 0 to finish it", log)
        self.assertRegex(log, r"exit code 143")
        state = self.cluster.client(["scontrol", "show", "job", job]).stdout
        self.assertIn("ExitCode=143:0", state)
        # The same command with -R -F 0, as the line says.
        command = re.search(r"srun (.*)", self.read(script).decode()).group(1)
        command = command.replace('"$first"', "0").replace('"$last"', "9")
        command = command.replace('"$SLURM_CPUS_PER_TASK"', "8")
        r = subprocess.run(command.split() + ["-R", "-F", "0"], cwd=farm, capture_output=True,
                           text=True, timeout=TIMEOUT)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.whole(alone, "slow.vx", ["-F", "0", "-L", "0", "-J", "-s", "8"])
        # The same pixels; the run-length packets around the place where the
        # render stopped are cut differently.
        self.assertEqual(tga.decode(frame), tga.decode(os.path.join(alone, "slow000.tga")))


if __name__ == "__main__":
    unittest.main()

"""The command line, the initialization file and the start-up checks, run
through the vextrel binary in a fresh working directory."""

import os
import subprocess
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
BANNER = "Vextrel version 1.4\n"

USAGE = (
    "Syntax: vextrel filename (options)\n"
    "\nFile options:\n"
    "     -o outputfile      [ default is \"out.tga\"                  ]\n"
    "     -p pixelsize       [ bytes/pixel, default is 2             ]\n"
    "     -u                 [ Turn off RLE compression of output    ]\n"
    "     -x columns         [ trace \"colunms\" pixels per row        ]\n"
    "     -y lines           [ trace \"lines\" rows                    ]\n"
    "     -B                 [ flush the output file every line      ]\n"
    "     -b count           [ flush every \"count\" pixels            ]\n"
    "     -v                 [ Trace from bottom (Truevision format) ]\n"
    "     -R                 [ Resume an old trace                   ]\n"
    "     -s line            [ Start at row \"line\"                   ]\n"
    "\nStatus options:\n"
    "     -t                 [ Display the row number during tracing ]\n"
    "     -n                 [ Display row and column during tracing ]\n"
    "\nRendering options:\n"
    "     -S                 [ Scan convert, using z-buffer          ]\n"
    "     -q flags           [ Turn on/off various shading options   ]\n"
    "\nAntialiasing options for ray-tracing:\n"
    "     -a                 [ Average neighboring pixels            ]\n"
    "     -A                 [ Adaptive antialiasing                 ]\n"
    "     -J                 [ Jittered antialiasing                 ]\n"
    "     -T threshold       [ Threshold to start oversampling       ]\n"
    "     -s samples         [ Use \"samples\" rays/pixel              ]\n"
    "\n Speedup options:\n"
    "     -d scale           [ Intersection dither 0<=\"scale\"<=1     ]\n"
    "     -D scale           [ Dither all rays 0<=\"scale\"<=1         ]\n"
    "\n Memory option:\n"
    "     -M maxprims        [ Change the maximum # of primitives    ]\n"
    "\n Display option:\n"
    "     -V mode            [ 0 = none, 1 = VGA, 2 = SVGA           ]\n"
    "     -W                 [ Wait for key before clearing display  ]\n"
    "\n Abort option:\n"
    "     -Q                 [ Abort if any key is hit during trace  ]\n"
    "\n"
    "Every option of this version: vextrel --help\n"
)

MISSING = "missing.vx"
CANNOT_OPEN = "vextrel: cannot open missing.vx\n"


class CliTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def run_vextrel(self, *args, argv0=None):
        """Runs the binary; argv0 replaces the first command-line word."""
        proc = subprocess.run([argv0 or VEXTREL] + list(args), executable=VEXTREL, cwd=self.dir,
                              capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def test_alone_prints_banner_and_usage(self):
        status, out, err = self.run_vextrel()
        self.assertEqual(status, 255)
        self.assertEqual(out, BANNER + USAGE)
        self.assertEqual(err, "")

    def test_missing_scene_file(self):
        status, out, err = self.run_vextrel(MISSING)
        self.assertEqual(status, 255)
        self.assertEqual(out, BANNER)
        self.assertEqual(err, CANNOT_OPEN)

    def test_program_name_is_the_last_path_component(self):
        status, _, err = self.run_vextrel(MISSING, argv0="/some/where/rt")
        self.assertEqual(status, 255)
        self.assertEqual(err, "rt: cannot open missing.vx\n")

    def test_options_before_the_scene_name_are_not_scanned(self):
        # The first argument is always the scene file, even when it looks like an option.
        status, out, err = self.run_vextrel("-x", "320", MISSING)
        self.assertEqual(status, 255)
        self.assertEqual(err, "Ignoring the command-line words 320 missing.vx (the options end at "
                              "the first word that is not an option, or at --)\n"
                              "vextrel: cannot open -x\n")

    def test_scanner_errors_name_the_first_command_line_word(self):
        status, _, err = self.run_vextrel(MISSING, "-k", argv0="./bin/rt")
        self.assertEqual(status, 255)
        self.assertEqual(err, "./bin/rt: illegal option -- k\nrt: cannot open missing.vx\n")
        status, _, err = self.run_vextrel(MISSING, "-a", "-o", argv0="./bin/rt")
        self.assertEqual(err, "./bin/rt: option requires an argument -- o\n"
                              "rt: cannot open missing.vx\n")

    def test_double_dash_and_plain_words_end_the_options(self):
        # After "--" or a word without a dash nothing more is checked; one
        # warning names the words left unread.
        for args, ignored in ((["--", "-p", "8"], "-p 8"), (["extra", "-p", "8"], "extra -p 8"),
                              (["-a", "x", "-o", "a.png"], "x -o a.png")):
            status, _, err = self.run_vextrel(MISSING, *args)
            warning = (f"Ignoring the command-line words {ignored} (the options end at the first "
                       "word that is not an option, or at --)\n")
            self.assertEqual((status, err), (255, warning + CANNOT_OPEN), args)
        # A "--" at the end leaves nothing unread.
        status, _, err = self.run_vextrel(MISSING, "-a", "--")
        self.assertEqual((status, err), (255, CANNOT_OPEN))

    def test_fatal_option_checks(self):
        cases = [
            (["-M", "0"], "Must have more storage for more than 0 primitives\n"),
            (["-p", "8"], "Pixel size must be 16, 24, or 32 bits\n"),
            (["-p16", "-p", "15"], "Pixel size must be 16, 24, or 32 bits\n"),
            (["-q", "255"], "Shade flag must be > 0\n"),
            (["-q", "32"], "Too many bits set in shade flag\n"),
        ]
        for args, message in cases:
            status, out, err = self.run_vextrel(MISSING, *args)
            self.assertEqual(status, 1, args)
            self.assertEqual(out, BANNER, args)
            self.assertEqual(err, message, args)

    def test_long_output_name_is_refused(self):
        status, out, err = self.run_vextrel(MISSING, "-o", "n" * 128)
        self.assertEqual(status, 1)
        self.assertIn("Output file name too long", err)
        self.assertEqual(os.listdir(self.dir), [])
        # 127 characters are accepted (the run goes on to open the scene).
        status, _, err = self.run_vextrel(MISSING, "-o", "n" * 127)
        self.assertEqual((status, err), (255, CANNOT_OPEN))

    def test_warnings_do_not_stop_the_run(self):
        cases = [
            (["-s", "0"], "Samples must be > 0, reset to 4\n"),
            (["-T", "-1"], "Antialias threshold must be >= 0.0, reset to 0.5\n"),
            (["-B", "-b", "100"], "Line buffering already specified\n"),
            (["-b", "100", "-B"], "Pixel buffering already specified\n"),
            (["-B", "-B"], "Pixel buffering already specified\n"),
            (["-q", "0", "-T", "0", "-aJ"], ""),
        ]
        for args, message in cases:
            status, out, err = self.run_vextrel(MISSING, *args)
            self.assertEqual(status, 255, args)
            self.assertEqual(out, BANNER, args)
            self.assertEqual(err, message + CANNOT_OPEN, args)

    def test_initialization_file_refusals(self):
        cases = [
            ("max_prims 0\n", "Bad initialization value for 'max_prims', at line 1\n"),
            ("// comment\nANTIALIAS 2\n", "Bad initialization value for 'antialias', at line 2\n"),
            ("pixel_size 8\n",
             "Pixel size must be 16, 24, or 32 bits\n"
             "Bad initialization value for 'pixel_size', at line 1\n"),
            ("# comment\n", "Unknown key: # in vextrel.ini\n"),
            ("Max_Lights 4\nFOO bar\n", "Unknown key: foo in vextrel.ini\n"),
        ]
        for text, message in cases:
            self.write("vextrel.ini", text)
            status, out, err = self.run_vextrel(MISSING)
            self.assertEqual(status, 1, text)
            self.assertEqual(out, BANNER, text)
            self.assertEqual(err, message, text)

    def test_initialization_file_accepted(self):
        self.write("vextrel.ini",
                   "// defaults for this directory\n"
                   "MAX_PRIMITIVES 2000\n"
                   "antialias Jitter\n"
                   "display\n"
                   "max_slab_count 0\n"
                   "max_level 100\n"
                   "status totals\n")
        status, out, err = self.run_vextrel(MISSING)
        self.assertEqual(status, 255)
        self.assertEqual(out, BANNER)
        self.assertEqual(err, "Maxlevel must be less than 64\n" + CANNOT_OPEN)

    def test_initialization_file_is_read_before_the_options(self):
        # The file's refusal comes first, whatever the command line says.
        self.write("vextrel.ini", "pixel_size 24\nshade_flags 40\n")
        status, _, err = self.run_vextrel(MISSING, "-q", "255")
        self.assertEqual(status, 1)
        self.assertEqual(err, "Bad initialization value for 'shade_flags', at line 2\n")
        # And the command line overrides an accepted value (a refusal shows it was applied).
        self.write("vextrel.ini", "max_prims 50\n")
        status, _, err = self.run_vextrel(MISSING, "-M", "0")
        self.assertEqual((status, err), (1, "Must have more storage for more than 0 primitives\n"))

    def test_initialization_file_in_another_directory_is_not_read(self):
        sub = os.path.join(self.dir, "sub")
        os.mkdir(sub)
        with open(os.path.join(sub, "vextrel.ini"), "w") as f:
            f.write("bogus 1\n")
        status, _, err = self.run_vextrel(MISSING)
        self.assertEqual((status, err), (255, CANNOT_OPEN))


if __name__ == "__main__":
    unittest.main()

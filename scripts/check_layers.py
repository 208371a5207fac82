#!/usr/bin/python3
"""Fails when a source file includes from a layer above its own.

The folders under src/ are layers, lowest first. A file may include headers
of its own folder and of the folders below it, never of one above.
Usage: scripts/check_layers.py [source-root]
"""
import os
import re
import sys

# Lowest first: each folder may include only from itself and those before it.
LAYERS = ["base", "image", "expr", "geom", "prims", "shade", "scene", "render", "driver"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"', re.M)


def check(src):
    faults = []
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        if folder not in LAYERS:
            faults.append(f"{folder}/: folder is in no layer")
            continue
        rank = LAYERS.index(folder)
        for name in sorted(os.listdir(path)):
            if not name.endswith((".h", ".cpp", ".y")):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                text = f.read()
            for target in INCLUDE.findall(text):
                if target not in LAYERS:
                    faults.append(f"{folder}/{name}: includes from unknown folder {target}/")
                elif LAYERS.index(target) > rank:
                    faults.append(f"{folder}/{name}: includes {target}/, a layer above {folder}/")
    return faults


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")
    faults = check(root)
    for f in faults:
        print(f)
    print(f"layers: {len(faults)} include(s) from a layer above")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())

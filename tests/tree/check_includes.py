"""Checks from the #include lines that every layer uses only what lies below
it: app -> platform/forms -> platform/system -> platform/core; JpgImg and the
jpgimg tool on platform/core only; hook on platform/system only. Qt, Xlib and
libjpeg each stay in the layers that own them, and the program and the hook
library reach the operating system only through platform/. Prints every
offending line.

usage: check_includes.py SOURCE_DIR"""

import os
import re
import sys

from sources import sources

# Each layer: the project folders it may include, and the outside libraries
# whose headers it may use. Folders are matched by their longest prefix.
LAYERS = {
    "platform/core": ({"platform/core"}, {"POSIX"}),
    "platform/system": ({"platform/system", "platform/core"}, {"Qt", "Xlib", "POSIX"}),
    "platform/forms": ({"platform/forms", "platform/system", "platform/core"}, {"Qt", "POSIX"}),
    "JpgImg": ({"JpgImg", "platform/core"}, {"libjpeg", "POSIX"}),
    "tools/jpgimg": ({"tools/jpgimg", "JpgImg", "platform/core"}, {"POSIX"}),
    "hook": ({"hook", "platform/system"}, set()),
    "app": ({"app", "platform/forms", "platform/system", "platform/core", "JpgImg", "hook"},
            set()),
}

LIBRARIES = [
    ("Qt", re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z]*/.*|qpa/.*|private/q.*)$")),
    ("Xlib", re.compile(r"^(X11/.*|xcb/.*)$")),
    ("libjpeg", re.compile(r"^(jpeglib|jerror|jconfig|jmorecfg)\.h$")),
    ("POSIX", re.compile(r"^(unistd|fcntl|pwd|grp|dirent|poll|signal|spawn|dlfcn|termios|"
                         r"sys/[a-z_]+)\.h$")),
]

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(path):
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def library_of(header):
    for name, pattern in LIBRARIES:
        if pattern.match(header):
            return name
    return None


def resolve(root, path, header):
    """A quoted include as a path relative to root: beside the file first,
    then from the top of the tree; None when it is neither."""
    for base in (os.path.dirname(path), ""):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def problems(root):
    found = []
    for path in sources(root):
        layer = layer_of(path)
        if layer is None:
            continue
        folders, libraries = LAYERS[layer]
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            quote, header = match.groups()
            library = library_of(header)
            if library is not None:
                if library not in libraries:
                    found.append("%s:%d: %s uses %s: %s" % (path, number, layer, library,
                                                            line.strip()))
                continue
            target = resolve(root, path, header) if quote == '"' else None
            if target is None:
                continue  # the standard library and the system's own headers
            target_layer = layer_of(target)
            if target_layer is not None and target_layer not in folders:
                found.append("%s:%d: %s includes %s: %s" % (path, number, layer, target_layer,
                                                            line.strip()))
    return found


def main():
    root = os.path.abspath(sys.argv[1])
    found = problems(root)
    for line in found:
        print(line)
    if not sources(root):
        print("no sources under %s" % root)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())

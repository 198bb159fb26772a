"""Checks from the #include lines that every layer uses only what lies below
it: app -> platform/forms -> platform/system -> platform/core; JpgImg and the
jpgimg tool on platform/core only; hook on platform/system only. Qt, Xlib and
libjpeg each stay in the layers that own them, and the program and the hook
library reach the operating system only through platform/. A <...> header
is the C++ standard library's only when the list below names it; any other
is reported until a library here claims it. Prints every offending line.

usage: check_includes.py SOURCE_DIR"""

import os
import re
import sys

from sources import sources

# Each layer: the project folders it may include, and the outside libraries
# whose headers it may use. Folders are matched by their longest prefix.
LAYERS = {
    "platform/core": ({"platform/core"}, {"POSIX", "glibc", "x86 intrinsics"}),
    "platform/system": ({"platform/system", "platform/core"},
                        {"Qt", "Xlib", "Wayland", "POSIX", "glibc"}),
    "platform/forms": ({"platform/forms", "platform/system", "platform/core"},
                       {"Qt", "POSIX", "glibc"}),
    "JpgImg": ({"JpgImg", "platform/core"}, {"libjpeg", "POSIX", "glibc"}),
    "tools/jpgimg": ({"tools/jpgimg", "JpgImg", "platform/core"}, {"POSIX", "glibc"}),
    "hook": ({"hook", "platform/system"}, set()),
    "app": ({"app", "platform/forms", "platform/system", "platform/core", "JpgImg", "hook"},
            set()),
}

LIBRARIES = [
    ("Qt", re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z]*/.*|qpa/.*|private/q.*)$")),
    ("Xlib", re.compile(r"^(X11/.*|xcb/.*)$")),
    # libwayland's headers and the client code wayland-scanner makes.
    ("Wayland", re.compile(r"^(wayland-client(-core|-protocol)?|[a-z0-9-]+-client-protocol)\.h$")),
    ("libjpeg", re.compile(r"^(jpeglib|jerror|jconfig|jmorecfg)\.h$")),
    ("POSIX", re.compile(r"^(unistd|fcntl|pwd|grp|dirent|poll|signal|spawn|dlfcn|termios|"
                         r"sys/[a-z_]+)\.h$")),
    # The C library's own extensions: malloc tuning, GNU long options.
    ("glibc", re.compile(r"^(malloc|getopt)\.h$")),
    ("x86 intrinsics", re.compile(r"^[a-z]*intrin\.h$")),
]

# The headers of the C++ standard library (C++20), the C library's among them
# in their <cxxx> form.
STANDARD = set("""
algorithm any array atomic barrier bit bitset charconv chrono codecvt compare complex concepts
condition_variable coroutine deque exception execution filesystem format forward_list fstream
functional future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list
locale map memory memory_resource mutex new numbers numeric optional ostream queue random ranges
ratio regex scoped_allocator semaphore set shared_mutex source_location span sstream stack
stdexcept stop_token streambuf string string_view syncstream system_error thread tuple
type_traits typeindex typeinfo unordered_map unordered_set utility valarray variant vector
version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg
cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype
""".split())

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
            if quote == "<":
                if header not in STANDARD:
                    found.append("%s:%d: %s uses a header no library here claims: %s" % (
                        path, number, layer, line.strip()))
                continue
            target = resolve(root, path, header)
            if target is None:
                continue  # a header of the build tree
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

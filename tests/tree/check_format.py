"""Checks that every C and C++ source of the tree is formatted as the tree's
.clang-format says. Prints the files that are not, with clang-format's
account of the first differences. The tree is kept so that clang-format 14
and 19 agree on it; with neither (CLANG_FORMAT empty) the check is skipped
(exit 77).

usage: check_format.py SOURCE_DIR CLANG_FORMAT"""

import os
import subprocess
import sys

from sources import sources


def main():
    root = os.path.abspath(sys.argv[1])
    clang_format = sys.argv[2]
    if not clang_format:
        print("SKIPPED: neither clang-format-14 nor clang-format-19 is installed"
              " (scripts/setup installs the one of this Debian release)")
        return 77
    files = sources(root)
    if not files:
        print("no sources under %s" % root)
        return 1
    result = subprocess.run([clang_format, "--dry-run", "-Werror", "--style=file"] + files,
                            cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                            text=True)
    if result.returncode != 0:
        print(result.stdout[:20000])
        print("not formatted by %s; run: %s -i <file> (clang-format 14 and 19 agree on"
              " the tree)" % (clang_format, os.path.basename(clang_format)))
    return result.returncode


if __name__ == "__main__":
    sys.exit(main())

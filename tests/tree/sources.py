"""The C and C++ sources of the tree, for the checks in this folder."""

import os

# The folders that hold the project's own code; build trees and hidden
# folders inside them are skipped.
FOLDERS = ["app", "platform", "JpgImg", "hook", "tools", "tests", "bench", "fuzz"]
EXTENSIONS = (".c", ".cc", ".cpp", ".h", ".hpp")


def sources(root):
    """Paths relative to root, sorted."""
    found = []
    for folder in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, folder)):
            dirnames[:] = [d for d in dirnames if not d.startswith((".", "build"))]
            for name in filenames:
                if name.endswith(EXTENSIONS):
                    found.append(os.path.relpath(os.path.join(dirpath, name), root))
    return sorted(found)

"""The include check on a small tree of its own: each case is one file with
one include line, and whether the check must report it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_includes  # noqa: E402

SENDER_LIST = "add_library(snaprook_sender OBJECT\n  request.cpp\n  x11/sender.cpp)\n"

# (file, include line, reported)
CASES = [
    ("platform/system/clipboard.cpp", "<QClipboard>", False),
    ("platform/system/clipboard.cpp", "<QWidget>", True),
    ("platform/system/clipboard.cpp", "<QtWidgets/QWidget>", True),
    ("platform/system/snapshot.cpp", "<X11/Xlib.h>", True),
    ("platform/system/snapshot.cpp", "<QDBusMessage>", True),
    ("platform/system/portal/snapshot.cpp", "<QDBusMessage>", False),
    ("platform/system/portal/snapshot.cpp", "<X11/Xlib.h>", True),
    ("platform/system/kwin/snapshot.cpp", "<QDBusUnixFileDescriptor>", False),
    ("platform/system/x11/keysource.cpp", "<X11/extensions/XInput2.h>", False),
    ("platform/system/x11/keysource.cpp", "<X11/extensions/Xrandr.h>", True),
    ("platform/system/x11/keysource.cpp", "<QDBusConnection>", True),
    ("platform/system/x11/windows.cpp", "<QCoreApplication>", False),
    # The sender library and the headers it includes: Xlib alone.
    ("platform/system/x11/sender.cpp", "<X11/Xlib.h>", False),
    ("platform/system/x11/sender.cpp", "<QCoreApplication>", True),
    ("platform/system/x11/sender.cpp", "<xcb/xcb.h>", True),
    ("platform/system/x11/sender.cpp", '"sender.h"', False),
    ("platform/system/x11/sender.h", "<QString>", True),
    ("platform/system/request.cpp", "<getopt.h>", False),
    ("platform/system/request.cpp", "<QString>", True),
    ("platform/forms/forms.cpp", "<QWidget>", False),
    ("platform/forms/forms.cpp", "<QPrinter>", True),
    ("platform/forms/forms.cpp", "<X11/Xlib.h>", True),
    ("platform/forms/printsupport.cpp", "<QPrinter>", False),
    ("platform/forms/forms.cpp", "<QNoSuchClass>", True),
    ("platform/core/streams.cpp", "<QString>", True),
    ("platform/core/streams.cpp", '"platform/system/winapi.h"', True),
    ("app/mainwindow.cpp", "<QWidget>", True),
]


class IncludeCheckTest(unittest.TestCase):
    def test_cases(self):
        for path, header, reported in CASES:
            with self.subTest(path=path, header=header), tempfile.TemporaryDirectory() as root:
                def write(relative, text):
                    full = os.path.join(root, relative)
                    os.makedirs(os.path.dirname(full), exist_ok=True)
                    with open(full, "w") as f:
                        f.write(text)
                write("platform/system/CMakeLists.txt", SENDER_LIST)
                write("platform/system/winapi.h", "")
                write("platform/system/x11/sender.h", "")
                write(path, "#include %s\n" % header)
                if path != "platform/system/x11/sender.cpp":
                    write("platform/system/x11/sender.cpp", '#include "sender.h"\n')
                found = check_includes.problems(root)
                self.assertEqual(bool(found), reported, found)

    def test_a_missing_sender_list_is_reported(self):
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "platform/system"))
            with open(os.path.join(root, "platform/system/CMakeLists.txt"), "w") as f:
                f.write("add_library(snaprook_system SHARED registry.cpp)\n")
            self.assertTrue(check_includes.problems(root))


if __name__ == "__main__":
    unittest.main()

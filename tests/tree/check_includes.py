"""Checks from the #include lines that every layer uses only what lies below
it: app -> platform/forms -> platform/system -> platform/core; JpgImg and the
jpgimg tool on platform/core only; hook on platform/system only. Each Qt
module and each X library stays in the layers and backend folders that own
it (Qt Widgets in platform/forms, Qt PrintSupport in its print module, Qt
D-Bus in the Wayland backends, the X libraries in x11/), and the program and
the hook library reach the operating system only through platform/. The
sender library, which the command grabstow links without Qt, uses Xlib
alone: its sources are read from platform/system/CMakeLists.txt, and the
headers of the tree they include are held to the same rule. A <...> header
is the C++ standard library's only when the list below names it; any other
is reported until a library here claims it, and so is a Qt header whose
module the list below does not name. Prints every offending line.

usage: check_includes.py SOURCE_DIR"""

import os
import re
import sys

from sources import sources

# Each layer: the project folders it may include, and the outside libraries
# whose headers it may use. Folders are matched by their longest prefix.
POSIX = {"POSIX", "glibc"}
QT_BASE = {"Qt Core", "Qt Gui"}
FORMS = QT_BASE | {"Qt Widgets"} | POSIX
LAYERS = {
    "platform/core": ({"platform/core"}, POSIX | {"x86 intrinsics"}),
    "platform/system": ({"platform/system", "platform/core"}, QT_BASE | POSIX),
    "platform/forms": ({"platform/forms", "platform/system", "platform/core"}, FORMS),
    "JpgImg": ({"JpgImg", "platform/core"}, {"libjpeg"} | POSIX),
    "tools/jpgimg": ({"tools/jpgimg", "JpgImg", "platform/core"}, POSIX),
    "hook": ({"hook", "platform/system"}, set()),
    "app": ({"app", "platform/forms", "platform/system", "platform/core", "JpgImg", "hook"},
            set()),
}

# Backend folders and files of a layer that may use more outside libraries
# than the rest of it (the longest prefix wins here too).
BACKENDS = {
    "platform/system/x11": QT_BASE | {"Xlib", "XInput2", "XShm", "xcb"} | POSIX,
    "platform/system/portal": QT_BASE | {"Qt D-Bus"} | POSIX,
    "platform/system/kwin": QT_BASE | {"Qt D-Bus"} | POSIX,
    "platform/system/wlr": QT_BASE | {"Wayland"} | POSIX,
    # The lively D-Bus call that the KWin and portal backends share.
    "platform/system/dbuscall.cpp": QT_BASE | {"Qt D-Bus"} | POSIX,
    "platform/system/dbuscall.h": QT_BASE | {"Qt D-Bus"} | POSIX,
    # The print module, loaded on the printer's first use.
    "platform/forms/printsupport.cpp": FORMS | {"Qt PrintSupport"},
    "platform/forms/printsupport.h": FORMS | {"Qt PrintSupport"},
}

# The outside libraries the sender library and the headers it includes may
# use, whatever their folder allows.
SENDER_TARGET = "snaprook_sender"
SENDER_LIBRARIES = {"Xlib"} | POSIX

# Qt's class headers by module. Qt's own <QtModule/...> paths name theirs.
QT_MODULES = {
    "Qt Core": """QAbstractEventDispatcher QAbstractNativeEventFilter QBuffer QByteArray
        QCoreApplication QDateTime QDir QElapsedTimer QEventLoop QFile QFileInfo QList QLocale
        QMap QMetaObject QMimeData QMutex QObject QPoint QPointer QRect QSet QSize QSocketNotifier
        QString QStringList QTemporaryDir QTemporaryFile QThread QTimer QUrl QVariant
        QVariantMap""",
    "Qt Gui": """QAction QBackingStore QBrush QClipboard QCloseEvent QColor QContextMenuEvent
        QCursor QFont QFontMetrics QGuiApplication QIcon QImage QImageReader QImageWriter
        QKeyEvent QKeySequence QMouseEvent QPaintEvent QPainter QPalette QPen QPixmap
        QPixmapCache QRegion QResizeEvent QRgb QScreen QShowEvent QTransform QWindow""",
    "Qt Widgets": """QAbstractButton QApplication QButtonGroup QCheckBox QComboBox QDialog
        QFrame QGridLayout QGroupBox QHBoxLayout QLabel QLayout QLineEdit QMainWindow QMenu
        QMessageBox QPushButton QRadioButton QSpinBox QStyle QStyleOption QVBoxLayout QWidget""",
    "Qt PrintSupport": "QPageSetupDialog QPrintDialog QPrinter QPrinterInfo",
}
QT_HEADERS = {header: module for module, names in QT_MODULES.items() for header in names.split()}
QT_PATHS = {"QtCore": "Qt Core", "QtGui": "Qt Gui", "QtWidgets": "Qt Widgets",
            "QtPrintSupport": "Qt PrintSupport", "QtDBus": "Qt D-Bus"}

LIBRARIES = [
    ("Qt", re.compile(r"^(Q[A-Za-z0-9_]*|Qt[A-Za-z]*/.*|qpa/.*|private/q.*)$")),
    ("XInput2", re.compile(r"^X11/extensions/XI2?(proto)?\.h$|^X11/extensions/XInput2\.h$")),
    ("XShm", re.compile(r"^X11/extensions/XShm\.h$")),
    ("X extension", re.compile(r"^X11/extensions/.*$")),
    ("Xlib", re.compile(r"^X11/.*$")),
    ("xcb", re.compile(r"^xcb/.*$")),
    # libwayland's headers and the client code wayland-scanner makes.
    ("Wayland", re.compile(r"^(wayland-client(-core|-protocol)?|[a-z0-9-]+-client-protocol)\.h$")),
    ("libjpeg", re.compile(r"^(jpeglib|jerror|jconfig|jmorecfg)\.h$")),
    ("POSIX", re.compile(r"^(unistd|fcntl|pwd|grp|dirent|poll|signal|spawn|dlfcn|termios|pthread|"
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


def longest_prefix(path, prefixes):
    best = None
    for folder in prefixes:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def layer_of(path):
    return longest_prefix(path, LAYERS)


def libraries_of(path):
    """The outside libraries a file of a layer may use."""
    backend = longest_prefix(path, BACKENDS)
    layer = layer_of(path)
    if backend is not None and len(backend) > len(layer):
        return backend, BACKENDS[backend]
    return layer, LAYERS[layer][1]


def library_of(header):
    """The library a <...> header belongs to: a Qt module ("Qt?" when the
    module is not known here), an X library, or another outside library;
    None for the C++ library and the tree's own headers."""
    for name, pattern in LIBRARIES:
        if pattern.match(header):
            if name == "Qt":
                top = header.split("/")[0]
                if top in QT_PATHS:
                    return QT_PATHS[top]
                if header.startswith("QDBus"):
                    return "Qt D-Bus"
                return QT_HEADERS.get(header, "Qt?")
            return name
    return None


def sender_sources(root):
    """The sources of the sender library, as listed in its CMakeLists.txt."""
    folder = "platform/system"
    with open(os.path.join(root, folder, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"add_library\(\s*%s\s+OBJECT\s+([^)]*)\)" % SENDER_TARGET, text)
    if match is None:
        return None
    return [os.path.join(folder, name) for name in match.group(1).split()]


def resolve(root, path, header):
    """A quoted include as a path relative to root: beside the file first,
    then from the top of the tree; None when it is neither."""
    for base in (os.path.dirname(path), ""):
        candidate = os.path.normpath(os.path.join(base, header))
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def includes(root, path):
    """The include lines of a file: (line number, line, quote, header)."""
    found = []
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            match = INCLUDE.match(line)
            if match:
                found.append((number, line.strip()) + match.groups())
    return found


def sender_files(root, found):
    """The sender library's sources and the tree's headers they include."""
    pending = sender_sources(root)
    if pending is None:
        found.append("platform/system/CMakeLists.txt: no add_library(%s OBJECT ...)"
                     % SENDER_TARGET)
        return set()
    files = set()
    while pending:
        path = pending.pop()
        if path in files or not os.path.isfile(os.path.join(root, path)):
            continue
        files.add(path)
        for _, _, quote, header in includes(root, path):
            if quote == '"':
                target = resolve(root, path, header)
                if target is not None:
                    pending.append(target)
    return files


def problems(root):
    found = []
    sender = sender_files(root, found)
    for path in sources(root):
        layer = layer_of(path)
        if layer is None:
            continue
        folders = LAYERS[layer][0]
        where, libraries = libraries_of(path)
        if path in sender:
            libraries = libraries & SENDER_LIBRARIES
            where += " (sender library)"
        for number, line, quote, header in includes(root, path):
            library = library_of(header)
            if library == "Qt?":
                found.append("%s:%d: a Qt header of a module this check does not know (add it "
                             "to QT_MODULES): %s" % (path, number, line))
                continue
            if library is not None:
                if library not in libraries:
                    found.append("%s:%d: %s uses %s: %s" % (path, number, where, library, line))
                continue
            if quote == "<":
                if header not in STANDARD:
                    found.append("%s:%d: %s uses a header no library here claims: %s" % (
                        path, number, layer, line))
                continue
            target = resolve(root, path, header)
            if target is None:
                continue  # a header of the build tree
            target_layer = layer_of(target)
            if target_layer is not None and target_layer not in folders:
                found.append("%s:%d: %s includes %s: %s" % (path, number, layer, target_layer,
                                                            line))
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

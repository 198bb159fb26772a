"""The Debian package: built with cpack from this build tree into a directory of
its own, unpacked into a scratch root, checked with dpkg-deb, desktop-file-validate,
appstreamcli, man and lintian, and the installed program started from that root under Xvfb."""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(__file__))
import e2elib  # noqa: E402
import controls  # noqa: E402

CPACK = os.environ.get("CPACK", "cpack")
LIBDIR = "usr/lib/grabstow"
ICON_SIZES = (16, 32, 48, 256)


def run(args, **kw):
    result = subprocess.run(args, capture_output=True, text=True, **kw)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s%s" % (args, result.returncode,
                                                      result.stdout, result.stderr))
    return result.stdout


def project_version():
    with open(os.path.join(e2elib.SOURCE_DIR, "CMakeLists.txt")) as f:
        return re.search(r"project\(\w+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path + " is not a PNG"
    return struct.unpack(">II", head[16:24])


def depends_names(field):
    """Package names of a Depends field, alternatives included."""
    names = set()
    for item in field.split(","):
        for alt in item.split("|"):
            names.add(alt.split("(")[0].strip().split(":")[0])
    return names - {""}


def package_of(path):
    """The installed package that holds a file (merged /usr: either spelling)."""
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/"):
            candidates.append(p[4:])
        else:
            candidates.append("/usr" + p)
    for p in candidates:
        result = subprocess.run(["dpkg", "-S", p], capture_output=True, text=True)
        if result.returncode == 0:
            return result.stdout.split(":")[0].split(",")[0].strip()
    raise AssertionError("no package holds " + path)


def desktop_sections(path):
    """{group: {key: value}} of a desktop entry file."""
    sections, section = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith("["):
                section = sections.setdefault(line[1:-1], {})
            elif "=" in line and section is not None:
                key, value = line.split("=", 1)
                section[key] = value
    return sections


def desktop_entry(path):
    return desktop_sections(path)["Desktop Entry"]


def desktop_actions(path):
    """{action: (Name, Exec)} of a desktop entry's Actions."""
    sections = desktop_sections(path)
    names = [a for a in sections["Desktop Entry"].get("Actions", "").split(";") if a]
    return {a: (sections["Desktop Action " + a]["Name"], sections["Desktop Action " + a]["Exec"])
            for a in names}


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="grabstow-package-")
        cls.addClassCleanup(cls.remove_tmp)
        out = os.path.join(cls.tmp, "out")
        # -B keeps the staging tree and the package out of the build tree, so
        # nothing here collides with other tests or with a cpack run by hand.
        run([CPACK, "-G", "DEB", "--config",
             os.path.join(e2elib.BUILD_DIR, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "grabstow_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])
        cls.fields = {}
        for line in run(["dpkg-deb", "-f", cls.deb]).splitlines():
            if line and not line[0].isspace() and ":" in line:
                key, value = line.split(":", 1)
                cls.fields[key] = value.strip()

    @classmethod
    def remove_tmp(cls):
        with open("/proc/mounts") as f:
            if (" " + cls.tmp + "/") in f.read():
                return  # never delete through a mount that is still there
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def elf_files(self):
        files = []
        for top, _, names in os.walk(self.root):
            for name in names:
                p = os.path.join(top, name)
                with open(p, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        files.append(p)
        return sorted(files)

    def test_control_fields(self):
        f = self.fields
        self.assertEqual(f["Package"], "grabstow")
        self.assertEqual(f["Version"], project_version())
        self.assertEqual(f["Section"], "graphics")
        self.assertRegex(f["Maintainer"], r"^[^<>]+ <[^@<>]+@[^@<>]+\.[a-z]+>$")
        self.assertTrue(f["Description"])
        self.assertEqual(os.path.basename(self.deb),
                         "grabstow_%s_%s.deb" % (f["Version"], f["Architecture"]))
        deps = depends_names(f["Depends"])
        # Computed by dpkg-shlibdeps, plus the platform plugin Qt loads at run time.
        for name in ("libc6", "libstdc++6", "libqt6widgets6", "libqt6gui6", "libx11-6",
                     "libxi6", "libjpeg62-turbo", "qt6-qpa-plugins"):
            self.assertIn(name, deps)

    def test_every_linked_library_is_packaged_or_a_dependency(self):
        deps = depends_names(self.fields["Depends"])
        private = set(os.listdir(self.path(LIBDIR)))
        for elf in self.elf_files():
            needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                                run(["readelf", "-d", elf]))
            listed = run(["ldd", elf])
            resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listed, re.M))
            # The dynamic loader is listed by its path alone.
            resolved.update((os.path.basename(path), path)
                            for path in re.findall(r"^\s*(/\S+) \(0x", listed, re.M))
            for lib in needed:
                self.assertIn(lib, resolved, "%s: %s not found" % (elf, lib))
                if lib in private:
                    self.assertEqual(os.path.normpath(resolved[lib]),
                                     os.path.join(self.path(LIBDIR), lib))
                    continue
                owner = package_of(resolved[lib])
                self.assertIn(owner, deps, "%s, needed by %s" % (lib, elf))

    def test_command_needs_only_xlib_and_the_cxx_library(self):
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]",
                            run(["readelf", "-d", self.path("usr/bin/grabstow")]))
        # A sanitizer build links the sanitizers' runtimes into every program.
        # The C++ library linked into the command asks the dynamic loader
        # for its thread-local storage.
        runtime = ("libc.so", "libm.so", "libstdc++.so", "libgcc_s.so",
                   "libasan.so", "libubsan.so", "ld-linux-")
        self.assertEqual([lib for lib in needed if not lib.startswith(runtime)], ["libX11.so.6"])

    def test_contents_ownership_and_modes(self):
        files = set()
        for line in run(["dpkg-deb", "-c", self.deb]).splitlines():
            mode, owner, _, _, _, name = line.split(None, 5)
            name = name[2:].rstrip("/")
            if not mode.startswith("d"):
                files.add(name)
            self.assertEqual(owner, "root/root", line)
            if mode.startswith("d") or name in ("usr/bin/grabstow",
                                                LIBDIR + "/grabstow-resident"):
                self.assertEqual(mode[1:], "rwxr-xr-x", line)
            else:
                self.assertEqual(mode[1:], "rw-r--r--", line)
        expected = {
            "usr/bin/grabstow", LIBDIR + "/grabstow-resident",
            LIBDIR + "/libhotlatch.so", LIBDIR + "/libsnaprook-core.so",
            LIBDIR + "/libsnaprook-system.so", LIBDIR + "/libsnaprook-print.so",
            "usr/share/grabstow/Grabstow.ini", "usr/share/grabstow/grabstow-autostart.desktop",
            "usr/share/applications/org.snaprook.grabstow.desktop",
            "usr/share/applications/grabstow-resident.desktop",
            "usr/share/metainfo/org.snaprook.grabstow.metainfo.xml",
            "usr/share/man/man1/grabstow.1.gz",
            "usr/share/doc/grabstow/copyright", "usr/share/doc/grabstow/changelog.gz",
            "usr/share/icons/hicolor/scalable/apps/grabstow.svg",
        }
        expected |= {"usr/share/icons/hicolor/%dx%d/apps/grabstow.png" % (s, s)
                     for s in ICON_SIZES}
        self.assertEqual(expected - files, set(), "missing from the package")
        self.assertEqual(files - expected, set(), "unexpected in the package")
        for size in ICON_SIZES:
            self.assertEqual(png_size(self.path("usr/share/icons/hicolor/%dx%d/apps/grabstow.png"
                                                % (size, size))), (size, size))
        with open(self.path("usr/share/grabstow/Grabstow.ini"), "rb") as a, \
                open(os.path.join(e2elib.SOURCE_DIR, "app", "Grabstow.ini"), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_cmake_install_installs_what_the_package_holds(self):
        prefix = os.path.join(self.tmp, "prefix")
        run(["cmake", "--install", e2elib.BUILD_DIR, "--prefix", prefix])
        installed = set()
        for top, _, names in os.walk(prefix):
            installed |= {os.path.relpath(os.path.join(top, n), prefix) for n in names}
        packaged = set()
        for top, _, names in os.walk(self.path("usr")):
            packaged |= {os.path.relpath(os.path.join(top, n), self.path("usr")) for n in names}
        self.assertEqual(installed, packaged)

    def test_bitmap_icons_have_transparent_corners(self):
        for size in ICON_SIZES[:-1]:
            path = self.path("usr/share/icons/hicolor/%dx%d/apps/grabstow.png" % (size, size))
            m = size - 1
            corners = run(["convert", path, "-format",
                           "%%[fx:p{0,0}.a] %%[fx:p{%d,0}.a] %%[fx:p{0,%d}.a] %%[fx:p{%d,%d}.a]"
                           % (m, m, m, m), "info:"])
            self.assertEqual(corners.split(), ["0"] * 4, path)
            centre = run(["convert", path, "-format", "%%[fx:p{%d,%d}.a]" % (size // 2, size // 3),
                          "info:"])
            self.assertEqual(centre, "1", path)

    def test_binaries_stripped_with_relative_search_paths(self):
        for elf in self.elf_files():
            self.assertIn(", stripped", run(["file", "-b", elf]), elf)
            dynamic = run(["readelf", "-d", elf])
            paths = re.findall(r"\((?:RPATH|RUNPATH)\)\s+Library (?:rpath|runpath): \[([^\]]*)\]",
                               dynamic)
            want = "$ORIGIN/../lib/grabstow" if elf.endswith("/grabstow") else "$ORIGIN"
            self.assertEqual(paths, [want], elf)

    def test_compressed_files_carry_no_name_or_time(self):
        for name in ("usr/share/man/man1/grabstow.1.gz", "usr/share/doc/grabstow/changelog.gz"):
            with open(self.path(name), "rb") as f:
                head = f.read(10)
            self.assertEqual(head[:3], b"\x1f\x8b\x08", name)
            self.assertEqual(head[3] & 0x08, 0, name + " stores a file name")
            self.assertEqual(head[4:8], b"\0\0\0\0", name + " stores a time")
            self.assertEqual(head[8], 2, name + " is not gzip -9")

    def test_changelog_names_this_version(self):
        top = run(["sh", "-c", "zcat \"$0\" | head -1",
                   self.path("usr/share/doc/grabstow/changelog.gz")])
        self.assertTrue(top.startswith("grabstow (%s) " % self.fields["Version"]), top)

    def test_man_page_renders_without_warnings(self):
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z",
                                 self.path("usr/share/man/man1/grabstow.1.gz")],
                                env=env, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, "")

    def test_desktop_entries_are_valid_and_run_the_installed_program(self):
        for name in ("usr/share/applications/org.snaprook.grabstow.desktop",
                     "usr/share/grabstow/grabstow-autostart.desktop"):
            path = self.path(name)
            result = subprocess.run(["desktop-file-validate", path], capture_output=True,
                                    text=True)
            self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""), name)
            entry = desktop_entry(path)
            self.assertEqual(entry["Type"], "Application")
            self.assertEqual(entry["Exec"], "grabstow")
            self.assertEqual(entry["Icon"], "grabstow")
            self.assertTrue(os.access(self.path("usr/bin/" + entry["Exec"]), os.X_OK))

    def test_kwin_finds_the_resident_program_by_its_entry(self):
        # KWin's screenshot interface answers a program whose entry's Exec
        # names its executable and lists the interface; the entry stays out
        # of menus.
        name = "usr/share/applications/grabstow-resident.desktop"
        result = subprocess.run(["desktop-file-validate", self.path(name)], capture_output=True,
                                text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""), name)
        entry = desktop_entry(self.path(name))
        self.assertEqual(entry["Exec"], "/" + LIBDIR + "/grabstow-resident")
        self.assertEqual(entry["NoDisplay"], "true")
        self.assertEqual(entry["X-KDE-DBUS-Restricted-Interfaces"], "org.kde.KWin.ScreenShot2")

    def test_menu_entry_actions_are_the_program_s_requests(self):
        actions = desktop_actions(
            self.path("usr/share/applications/org.snaprook.grabstow.desktop"))
        self.assertEqual(actions, {"capture": ("Capture the screen", "grabstow --capture"),
                                   "panel": ("Control panel", "grabstow --panel"),
                                   "quit": ("Quit", "grabstow --quit")})

    def test_appstream_metadata_is_valid_and_matches_the_package(self):
        name = "usr/share/metainfo/org.snaprook.grabstow.metainfo.xml"
        for args in (["validate", "--no-net", "--pedantic", self.path(name)],
                     ["validate-tree", "--no-net", self.root]):
            result = subprocess.run(["appstreamcli"] + args, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(self.path(name)).getroot()
        self.assertEqual(component.findtext("launchable"), "org.snaprook.grabstow.desktop")
        self.assertTrue(os.path.exists(
            self.path("usr/share/applications/org.snaprook.grabstow.desktop")))
        self.assertEqual(component.findtext("provides/binary"), "grabstow")
        releases = [r.get("version") for r in component.iter("release")]
        self.assertEqual(releases[0], self.fields["Version"], "the newest release first")
        self.assertTrue(component.findall("screenshots/screenshot/image"))
        # The pictures it names are the ones in docs/screenshots.
        for image in component.iter("image"):
            shot = os.path.join(e2elib.SOURCE_DIR, "docs", "screenshots",
                                os.path.basename(image.text))
            self.assertTrue(os.path.exists(shot), shot)

    def test_lintian_reports_no_errors_or_warnings(self):
        result = subprocess.run(["lintian", "--no-tag-display-limit", self.deb],
                                capture_output=True, text=True)
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIXPO]: ", line)]
        for line in tags:
            sys.stderr.write("lintian: %s\n" % line)
        self.assertEqual([t for t in tags if t.startswith("E: ")], [])
        # The prepared language file is UTF-8 throughout.
        self.assertEqual([t for t in tags if "national-encoding" in t], [])
        # No warnings either: the libraries, private to the package, need no
        # script that runs ldconfig, and the package has no maintainer scripts.
        self.assertEqual([t for t in tags if t.startswith("W: ")], [])
        listing = run(["dpkg-deb", "--info", self.deb])
        for script in ("preinst", "postinst", "prerm", "postrm"):
            self.assertNotRegex(listing, r"\s%s\n" % script)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_installed_program_starts_shows_its_prepared_texts_and_prints(self):
        display = e2elib.Display()
        self.addCleanup(display.close)
        # Started as a login would start it: the autostart entry's command,
        # found on a PATH that holds the installed bin directory.
        entry = desktop_entry(self.path("usr/share/grabstow/grabstow-autostart.desktop"))
        binary = shutil.which(entry["Exec"], path=self.path("usr/bin"))
        self.assertEqual(binary, self.path("usr/bin/grabstow"))
        app = e2elib.Grabstow(display, binary=binary)
        self.addCleanup(app.stop)
        self.assertFalse(os.path.exists(os.path.join(app.windir, "Grabstow.ini")))
        app.wait_started()
        main = app.main_window()
        e2elib.wait_for(lambda: not display.is_viewable(main), timeout=15,
                        what="the main window to hide")
        self.assertTrue(app.running())
        with open("/proc/%d/maps" % app.proc.pid) as f:
            maps = f.read()
        for lib in ("libhotlatch.so", "libsnaprook-system.so", "libsnaprook-core.so"):
            self.assertIn(os.path.join(self.path(LIBDIR), lib), maps)
        self.assertNotIn(e2elib.BUILD_DIR + "/", maps)
        # The panel's texts come from the installed prepared file; the start
        # writes no language file.
        display.key("Pause")
        display.wait_window(name="^Snaprook control panel$", timeout=10)
        display.key("Escape")
        display.wait_gone(name="^Snaprook control panel$", timeout=10)
        self.assertFalse(os.path.exists(os.path.join(app.windir, "Grabstow.ini")))
        # The print module comes from beside the program, at the first print.
        module = os.path.join(self.path(LIBDIR), "libsnaprook-print.so")
        self.assertNotIn(module, maps)
        controls.Panel(display).set(destination=controls.PRINTER)
        display.key("Print")
        dialog = display.wait_window(name="^Print$")
        with open("/proc/%d/maps" % app.proc.pid) as f:
            self.assertIn(module, f.read())
        display.run(["xdotool", "windowactivate", "--sync", str(dialog)], check=False)
        display.key("Escape")
        display.wait_gone(name="^Print$")
        # The program still answers: Alt+Pause ends it.
        display.key("alt+Pause")
        self.assertEqual(app.wait_exit(timeout=10), 0)

    @unittest.skipUnless(os.environ.get("SNAPROOK_CLEAN_INSTALL"),
                         "set SNAPROOK_CLEAN_INSTALL=1 to install into a fresh Debian 12 "
                         "made with debootstrap (needs root and the Debian archive)")
    def test_apt_install_on_a_clean_system(self):
        chroot = os.path.join(self.tmp, "clean")
        run(["debootstrap", "--variant=minbase", "bookworm", chroot])
        mounts = []

        def unmount():
            for m in reversed(mounts):
                subprocess.run(["umount", "-l", m], check=False)
        self.addCleanup(unmount)
        mounts.append(os.path.join(chroot, "proc"))
        run(["mount", "-t", "proc", "proc", mounts[-1]])
        shutil.copy(self.deb, os.path.join(chroot, "tmp"))
        # Depends alone must be enough: no recommended packages.
        run(["chroot", chroot, "sh", "-c",
             "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "
             "--no-install-recommends ./tmp/" + os.path.basename(self.deb)])
        display = e2elib.Display()
        self.addCleanup(display.close)
        mounts.append(os.path.join(chroot, "tmp", ".X11-unix"))
        os.makedirs(mounts[-1], exist_ok=True)
        run(["mount", "--bind", "/tmp/.X11-unix", mounts[-1]])
        # The program runs inside the clean system, as a login would start it.
        wrapper = os.path.join(self.tmp, "in-clean-system")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec chroot '%s' env -i HOME=/root PATH=/usr/bin:/bin "
                    "DISPLAY=\"$DISPLAY\" sh -c 'cd /root && exec grabstow'\n" % chroot)
        os.chmod(wrapper, 0o755)
        app = e2elib.Grabstow(display, binary=wrapper)
        self.addCleanup(app.stop)
        app.wait_started(timeout=30)
        main = app.main_window()
        e2elib.wait_for(lambda: not display.is_viewable(main), timeout=15,
                        what="the main window to hide")
        display.key("Pause")
        display.wait_window(name="^Snaprook control panel$", timeout=10)
        display.key("Escape")
        display.wait_gone(name="^Snaprook control panel$", timeout=10)
        self.assertFalse(os.path.exists(os.path.join(chroot, "root", ".config", "Grabstow.ini")))
        display.key("alt+Pause")
        self.assertEqual(app.wait_exit(timeout=10), 0)


if __name__ == "__main__":
    e2elib.main()

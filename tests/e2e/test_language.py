"""The control panel's interface language from Grabstow.ini in the Windows
directory: the stored index picks the section, the Russian texts (Windows-1251)
show as Cyrillic, and texts that the file lacks (a fresh installation has no
file) come from the prepared file shipped with the program; the start writes
nothing.

Screenshots of the panel in each language are kept in $SCREENSHOT_DIR (default:
<build>/e2e-screenshots) as panel-en.png, panel-es.png, panel-ru.png."""

import os
import random
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2elib  # noqa: E402
from controls import PANEL, open_panel  # noqa: E402
from images import still_image  # noqa: E402

PREPARED = os.path.join(e2elib.SOURCE_DIR, "app", "Grabstow.ini")
SHOTS = os.environ.get("SCREENSHOT_DIR", os.path.join(e2elib.BUILD_DIR, "e2e-screenshots"))

CAPTIONS = {0: "Snaprook control panel",
            1: "Panel de control de Snaprook",
            2: "Панель управления Snaprook"}

def prepared(param):
    with open(PREPARED, "rb") as f:
        data = f.read()
    assert b"\nparam=0\n" in data
    return data.replace(b"\nparam=0\n", b"\nparam=%d\n" % param, 1)


class LanguageTest(e2elib.E2ETest):

    def utf8_title(self, window):
        out = self.display.run(["xprop", "-id", str(window), "-notype", "_NET_WM_NAME"],
                               check=False)
        # _NET_WM_NAME = "text": xprop prints UTF-8 as it is (with a UTF-8 locale).
        return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""

    def test_stored_index_selects_the_spanish_texts(self):
        app = self.start(language_ini=prepared(1))
        panel = open_panel(self.display)
        e2elib.wait_for(lambda: self.display.window_name(panel) == CAPTIONS[1],
                        what="Spanish caption, got %r" % self.display.window_name(panel))
        with open(os.path.join(app.windir, "Grabstow.ini"), "rb") as f:
            self.assertEqual(f.read(), prepared(1))

    def test_fresh_installation_shows_the_prepared_texts_and_writes_nothing(self):
        app = self.start()
        panel = open_panel(self.display)
        e2elib.wait_for(lambda: self.display.window_name(panel) == CAPTIONS[0],
                        what="English caption")
        self.display.key("Escape")
        self.display.wait_gone(classname=PANEL)
        self.assertEqual(os.listdir(app.windir), [])

    def test_a_file_that_lost_texts_shows_the_prepared_ones_unchanged(self):
        mine = b"; mine\r\n[language]\nparam=1\n[2]\nCaption3=Mi panel\n"
        app = self.start(language_ini=mine)
        panel = open_panel(self.display)
        e2elib.wait_for(lambda: self.display.window_name(panel) == "Mi panel",
                        what="the user's caption, got %r" % self.display.window_name(panel))
        self.display.key("Escape")
        self.display.wait_gone(classname=PANEL)
        with open(os.path.join(app.windir, "Grabstow.ini"), "rb") as f:
            self.assertEqual(f.read(), mine)

    def test_a_fifo_as_the_language_file_and_leftovers_of_a_killed_write(self):
        # A write killed before its rename leaves its temporary file behind,
        # locked by nobody.
        leftover = ".grabstow-%016x.tmp" % random.getrandbits(64)

        def prepare(windir):
            os.mkfifo(os.path.join(windir, "Grabstow.ini"))
            with open(os.path.join(windir, leftover), "wb") as f:
                f.write(b"[language]\npar")

        app = self.start(prepare=prepare)
        self.assertFalse(os.path.exists(os.path.join(app.windir, leftover)))
        # The panel opens at once, with the prepared English texts.
        panel = open_panel(self.display)
        e2elib.wait_for(lambda: self.utf8_title(panel) == CAPTIONS[0],
                        what="English caption, got %r" % self.utf8_title(panel))
        self.display.key("Escape")
        self.display.wait_gone(classname=PANEL)
        self.assertTrue(stat.S_ISFIFO(os.lstat(os.path.join(app.windir, "Grabstow.ini")).st_mode))

    def test_screenshots_in_every_language(self):
        os.makedirs(SHOTS, exist_ok=True)
        for param, tag in ((0, "en"), (1, "es"), (2, "ru")):
            app = self.start(language_ini=prepared(param))
            panel = open_panel(self.display)
            e2elib.wait_for(lambda: self.utf8_title(panel) == CAPTIONS[param],
                            what="caption %r, got %r" % (CAPTIONS[param], self.utf8_title(panel)))
            still_image(self.display, panel)
            path = os.path.join(SHOTS, "panel-%s.png" % tag)
            self.display.screenshot_with_frame(path, panel)
            self.assertGreater(os.path.getsize(path), 1000)
            self.display.key("Escape")
            self.display.wait_gone(name="^" + CAPTIONS[param] + "$")
            app.stop()


if __name__ == "__main__":
    e2elib.main()

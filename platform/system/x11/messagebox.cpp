// The message box: a small Xlib dialog on a connection of its own, so that it
// works before any application object exists (the hook library's start-up
// runs before main). Enter, Space, Escape, the OK button or the window
// manager's close button end it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/system/backend.h"

namespace {

constexpr int kMargin = 16;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 26;

std::vector<std::string> Lines(const char* text) {
  std::vector<std::string> lines;
  std::string line;
  for (const char* p = text; *p; ++p) {
    if (*p == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (*p != '\r') {
      line += *p;
    }
  }
  lines.push_back(line);
  return lines;
}

int TextWidth(XFontStruct* font, const std::string& s) {
  return font ? XTextWidth(font, s.data(), static_cast<int>(s.size()))
              : static_cast<int>(s.size()) * 6;
}

struct Box {
  Display* dpy;
  Window window;
  GC gc;
  XFontStruct* font;
  std::vector<std::string> lines;
  int width, height, lineHeight, ascent;
  int buttonX, buttonY;
  bool pressed = false;

  bool InButton(int x, int y) const {
    return x >= buttonX && x < buttonX + kButtonWidth && y >= buttonY &&
           y < buttonY + kButtonHeight;
  }

  void Draw() {
    const int screen = DefaultScreen(dpy);
    XSetForeground(dpy, gc, WhitePixel(dpy, screen));
    XFillRectangle(dpy, window, gc, 0, 0, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XSetForeground(dpy, gc, BlackPixel(dpy, screen));
    for (std::size_t i = 0; i < lines.size(); ++i)
      XDrawString(dpy, window, gc, kMargin, kMargin + ascent + static_cast<int>(i) * lineHeight,
                  lines[i].data(), static_cast<int>(lines[i].size()));
    XDrawRectangle(dpy, window, gc, buttonX, buttonY, kButtonWidth - 1, kButtonHeight - 1);
    if (pressed)
      XDrawRectangle(dpy, window, gc, buttonX + 2, buttonY + 2, kButtonWidth - 5,
                     kButtonHeight - 5);
    const std::string ok = "OK";
    XDrawString(dpy, window, gc, buttonX + (kButtonWidth - TextWidth(font, ok)) / 2,
                buttonY + (kButtonHeight + ascent) / 2 - 1, ok.data(), 2);
  }
};

void SetUtf8Property(Display* dpy, Window w, const char* property, const char* value) {
  XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XInternAtom(dpy, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                  static_cast<int>(std::strlen(value)));
}

int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

void Run(Display* dpy, const char* text, const char* caption) {
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  Box box{};
  box.dpy = dpy;
  box.font = XLoadQueryFont(dpy, "fixed");
  box.lines = Lines(text);
  box.ascent = box.font ? box.font->ascent : 11;
  box.lineHeight = box.font ? box.font->ascent + box.font->descent + 2 : 15;
  int textWidth = 0;
  for (const auto& line : box.lines) textWidth = std::max(textWidth, TextWidth(box.font, line));
  box.width = std::max({textWidth + 2 * kMargin, kButtonWidth + 2 * kMargin, 220});
  const int textHeight = static_cast<int>(box.lines.size()) * box.lineHeight;
  box.height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  box.buttonX = (box.width - kButtonWidth) / 2;
  box.buttonY = kMargin + textHeight + kMargin;

  const int x = std::max(0, (DisplayWidth(dpy, screen) - box.width) / 2);
  const int y = std::max(0, (DisplayHeight(dpy, screen) - box.height) / 2);
  box.window = XCreateSimpleWindow(dpy, root, x, y, static_cast<unsigned>(box.width),
                                   static_cast<unsigned>(box.height), 1, BlackPixel(dpy, screen),
                                   WhitePixel(dpy, screen));
  Window w = box.window;
  XSelectInput(
      dpy, w,
      ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);

  XStoreName(dpy, w, caption);
  SetUtf8Property(dpy, w, "_NET_WM_NAME", caption);
  XClassHint classHint{const_cast<char*>("messagebox"), const_cast<char*>("MessageBox")};
  XSetClassHint(dpy, w, &classHint);
  XSizeHints* size = XAllocSizeHints();
  size->flags = PPosition | PMinSize | PMaxSize;
  size->x = x;
  size->y = y;
  size->min_width = size->max_width = box.width;
  size->min_height = size->max_height = box.height;
  XSetWMNormalHints(dpy, w, size);
  XFree(size);
  XWMHints* wm = XAllocWMHints();
  wm->flags = InputHint;
  wm->input = True;
  XSetWMHints(dpy, w, wm);
  XFree(wm);
  Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, w, &deleteWindow, 1);
  Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
  box.gc = XCreateGC(dpy, w, 0, nullptr);
  if (box.font) XSetFont(dpy, box.gc, box.font->fid);
  XMapRaised(dpy, w);

  bool done = false;
  while (!done) {
    XEvent event;
    XNextEvent(dpy, &event);
    switch (event.type) {
      case MapNotify:
        // Without a window manager nobody else gives the box the focus.
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
        break;
      case Expose:
        if (event.xexpose.count == 0) box.Draw();
        break;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        done = key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape;
        break;
      }
      case ButtonPress:
        box.pressed =
            event.xbutton.button == Button1 && box.InButton(event.xbutton.x, event.xbutton.y);
        box.Draw();
        break;
      case ButtonRelease:
        done = box.pressed && box.InButton(event.xbutton.x, event.xbutton.y);
        box.pressed = false;
        box.Draw();
        break;
      case ClientMessage:
        done = static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
        break;
      default:
        break;
    }
  }
  XFreeGC(dpy, box.gc);
  if (box.font) XFreeFont(dpy, box.font);
  XDestroyWindow(dpy, w);
  XSync(dpy, False);
}

}  // namespace

namespace backend {

void ShowMessageBox(const char* text, const char* caption) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;  // nowhere to show it
  // Focus changes can fail harmlessly (the window is not yet viewable).
  const XErrorHandler previous = XSetErrorHandler(IgnoreErrors);
  Run(dpy, text, caption);
  XCloseDisplay(dpy);
  XSetErrorHandler(previous);
}

}  // namespace backend

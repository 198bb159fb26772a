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

void SetUtf8Property(Display* dpy, Window w, const char* property, const char* value) {
  XChangeProperty(dpy, w, XInternAtom(dpy, property, False), XInternAtom(dpy, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char*>(value),
                  static_cast<int>(std::strlen(value)));
}

int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;
}

// One shown box: its layout, its window and what the user does to it.
struct Box {
  Display* dpy;
  Window window = None;
  GC gc = nullptr;
  XFontStruct* font = nullptr;
  Atom deleteWindow = None;
  std::vector<std::string> lines;
  int width = 0, height = 0, lineHeight = 0, ascent = 0;
  int buttonX = 0, buttonY = 0;
  bool pressed = false;

  // Sizes the box for the text: its lines above a centred OK button.
  Box(Display* display, const char* text) : dpy(display) {
    font = XLoadQueryFont(dpy, "fixed");
    lines = Lines(text);
    ascent = font ? font->ascent : 11;
    lineHeight = font ? font->ascent + font->descent + 2 : 15;
    int textWidth = 0;
    for (const auto& line : lines) textWidth = std::max(textWidth, TextWidth(font, line));
    width = std::max({textWidth + 2 * kMargin, kButtonWidth + 2 * kMargin, 220});
    const int textHeight = static_cast<int>(lines.size()) * lineHeight;
    height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
    buttonX = (width - kButtonWidth) / 2;
    buttonY = kMargin + textHeight + kMargin;
  }

  ~Box() {
    if (gc) XFreeGC(dpy, gc);
    if (font) XFreeFont(dpy, font);
    if (window != None) XDestroyWindow(dpy, window);
    XSync(dpy, False);
  }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // A fixed-size dialog window centred on the screen, mapped.
  void Show(const char* caption) {
    const int screen = DefaultScreen(dpy);
    const int x = std::max(0, (DisplayWidth(dpy, screen) - width) / 2);
    const int y = std::max(0, (DisplayHeight(dpy, screen) - height) / 2);
    window = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 1, BlackPixel(dpy, screen),
                                 WhitePixel(dpy, screen));
    XSelectInput(
        dpy, window,
        ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask);
    SetHints(caption, x, y);
    gc = XCreateGC(dpy, window, 0, nullptr);
    if (font) XSetFont(dpy, gc, font->fid);
    XMapRaised(dpy, window);
  }

  // Caption, class, fixed size, input, the close protocol and the dialog type.
  void SetHints(const char* caption, int x, int y) {
    XStoreName(dpy, window, caption);
    SetUtf8Property(dpy, window, "_NET_WM_NAME", caption);
    XClassHint classHint{const_cast<char*>("messagebox"), const_cast<char*>("MessageBox")};
    XSetClassHint(dpy, window, &classHint);
    XSizeHints* size = XAllocSizeHints();
    size->flags = PPosition | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    size->min_width = size->max_width = width;
    size->min_height = size->max_height = height;
    XSetWMNormalHints(dpy, window, size);
    XFree(size);
    XWMHints* wm = XAllocWMHints();
    wm->flags = InputHint;
    wm->input = True;
    XSetWMHints(dpy, window, wm);
    XFree(wm);
    deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(dpy, window, &deleteWindow, 1);
    Atom dialog = XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(dpy, window, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
  }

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

  // Handles one event; true when it ends the box.
  bool Handle(XEvent& event) {
    switch (event.type) {
      case MapNotify:
        // Without a window manager nobody else gives the box the focus.
        XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
        return false;
      case Expose:
        if (event.xexpose.count == 0) Draw();
        return false;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&event.xkey, 0);
        return key == XK_Return || key == XK_KP_Enter || key == XK_space || key == XK_Escape;
      }
      case ButtonPress:
        pressed = event.xbutton.button == Button1 && InButton(event.xbutton.x, event.xbutton.y);
        Draw();
        return false;
      case ButtonRelease: {
        const bool done = pressed && InButton(event.xbutton.x, event.xbutton.y);
        pressed = false;
        Draw();
        return done;
      }
      case ClientMessage:
        return static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow;
      default:
        return false;
    }
  }
};

void Run(Display* dpy, const char* text, const char* caption) {
  Box box(dpy, text);
  box.Show(caption);
  for (bool done = false; !done;) {
    XEvent event;
    XNextEvent(dpy, &event);
    done = box.Handle(event);
  }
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

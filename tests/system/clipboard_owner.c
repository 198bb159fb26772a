/* A small X client that holds the CLIPBOARD selection and answers requests
 * for it in one of three ways, the peer of tests that read another program's
 * clipboard:
 *
 *   clipboard_owner never LOG         holds the clipboard and answers nothing
 *   clipboard_owner incr-stall LOG    offers image/png, begins an INCR
 *                                     transfer of it and sends no piece
 *   clipboard_owner incr LOG FILE     offers image/png: FILE's bytes in INCR
 *                                     pieces of 1000 bytes
 *
 * The target of each request is appended to LOG as a line when it arrives.
 * "ready" goes to stdout once the clipboard is ours; losing it ends the
 * program. */

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kPiece = 1000 };

static void Log(const char* path, Display* dpy, Atom target) {
  char* name = XGetAtomName(dpy, target);
  FILE* f = fopen(path, "a");
  if (f) {
    fprintf(f, "%s\n", name ? name : "?");
    fclose(f);
  }
  if (name) XFree(name);
}

static void Notify(Display* dpy, const XSelectionRequestEvent* r, Atom property) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xselection.type = SelectionNotify;
  e.xselection.requestor = r->requestor;
  e.xselection.selection = r->selection;
  e.xselection.target = r->target;
  e.xselection.property = property;
  e.xselection.time = r->time;
  XSendEvent(dpy, r->requestor, False, NoEventMask, &e);
  XFlush(dpy);
}

static unsigned char* ReadAll(const char* path, long* size) {
  FILE* f = fopen(path, "rb");
  if (!f) return NULL;
  fseek(f, 0, SEEK_END);
  *size = ftell(f);
  fseek(f, 0, SEEK_SET);
  unsigned char* data = malloc(*size > 0 ? (size_t)*size : 1);
  if (fread(data, 1, (size_t)*size, f) != (size_t)*size) *size = 0;
  fclose(f);
  return data;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const char* mode = argv[1];
  const char* log = argv[2];
  long size = 0;
  unsigned char* data = NULL;
  if (strcmp(mode, "incr") == 0) {
    if (argc < 4 || !(data = ReadAll(argv[3], &size))) return 2;
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) return 2;
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Atom targets = XInternAtom(dpy, "TARGETS", False);
  const Atom png = XInternAtom(dpy, "image/png", False);
  const Atom incr = XInternAtom(dpy, "INCR", False);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  XSetSelectionOwner(dpy, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(dpy, clipboard) != w) return 2;
  printf("ready\n");
  fflush(stdout);

  Window sendingTo = None; /* the INCR transfer in progress */
  Atom sendingProperty = None;
  long sent = 0;
  for (;;) {
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == SelectionClear) return 0;
    if (e.type == SelectionRequest) {
      const XSelectionRequestEvent* r = &e.xselectionrequest;
      Log(log, dpy, r->target);
      if (strcmp(mode, "never") == 0) continue;
      if (r->target == targets) {
        const Atom offered[] = {targets, png};
        XChangeProperty(dpy, r->requestor, r->property, XA_ATOM, 32, PropModeReplace,
                        (const unsigned char*)offered, 2);
        Notify(dpy, r, r->property);
      } else if (r->target == png) {
        const long whole = strcmp(mode, "incr") == 0 ? size : 100000;
        XSelectInput(dpy, r->requestor, PropertyChangeMask);
        XChangeProperty(dpy, r->requestor, r->property, incr, 32, PropModeReplace,
                        (const unsigned char*)&whole, 1);
        Notify(dpy, r, r->property);
        if (strcmp(mode, "incr") == 0) {
          sendingTo = r->requestor;
          sendingProperty = r->property;
          sent = 0;
        }
      } else {
        Notify(dpy, r, None);
      }
    } else if (e.type == PropertyNotify && e.xproperty.window == sendingTo &&
               e.xproperty.atom == sendingProperty && e.xproperty.state == PropertyDelete) {
      /* The requestor took the last piece: the next one, or the empty end. */
      const long n = size - sent < kPiece ? size - sent : kPiece;
      XChangeProperty(dpy, sendingTo, sendingProperty, png, 8, PropModeReplace, data + sent,
                      (int)n);
      XFlush(dpy);
      sent += n;
      if (n == 0) {
        XSelectInput(dpy, sendingTo, NoEventMask);
        sendingTo = None;
      }
    }
  }
}

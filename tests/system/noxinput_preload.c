/* Loaded with LD_PRELOAD in tests: hides the X Input extension from Xlib's
   XQueryExtension, as an X server without it would (this Xvfb cannot turn
   XInputExtension off). Qt, which asks through xcb, is not affected.
   With NOXINPUT_DRAWN_TEXT set to a file name, the texts drawn with
   XDrawString (the message box's) are appended to that file, one a line. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

Bool XQueryExtension(Display* dpy, _Xconst char* name, int* opcode, int* event, int* error) {
  typedef Bool (*Real)(Display*, _Xconst char*, int*, int*, int*);
  static Real real = NULL;
  if (name != NULL && strcmp(name, "XInputExtension") == 0) {
    /* Said on stderr, so that a failed test's log shows the shim was active. */
    fputs("noxinput: XInputExtension hidden\n", stderr);
    return False;
  }
  if (real == NULL) real = (Real)dlsym(RTLD_NEXT, "XQueryExtension");
  return real(dpy, name, opcode, event, error);
}

int XDrawString(Display* dpy, Drawable d, GC gc, int x, int y, _Xconst char* s, int length) {
  typedef int (*Real)(Display*, Drawable, GC, int, int, _Xconst char*, int);
  static Real real = NULL;
  const char* path = getenv("NOXINPUT_DRAWN_TEXT");
  if (path != NULL) {
    FILE* f = fopen(path, "a");
    if (f != NULL) {
      fwrite(s, 1, (size_t)length, f);
      fputc('\n', f);
      fclose(f);
    }
  }
  if (real == NULL) real = (Real)dlsym(RTLD_NEXT, "XDrawString");
  return real(dpy, d, gc, x, y, s, length);
}

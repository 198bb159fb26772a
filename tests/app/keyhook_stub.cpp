// Stands in for HOTLATCH in the program's unit tests: the real library
// installs a system-wide hook when it is loaded.

#include "hook/hotlatch.h"

extern "C" LRESULT Key_Hook(int, WPARAM, LPARAM) {
  return 0;
}

extern "C" int WEP(int) {
  return 1;
}

// A process without Qt's GUI (the command-line client) has no Qt connection
// to the X server: everything goes over the layer's own.

#include "connection.h"

namespace x11 {

Display* QtDisplay() {
  return nullptr;
}

}  // namespace x11

#pragma once
// The component's exception, raised by its error manager (jpegerror) and its
// decoder. Apart from jpegerror.h, so that the component's public header
// needs none of the library's headers.

#include "platform/core/exceptions.h"

// Every failure of the component's JPEG and BMP-image work.
class EJPEGException : public Exception {
 public:
  using Exception::Exception;
};

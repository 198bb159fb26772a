#pragma once
// The class library's exception classes: every error of the system derives
// from Exception and carries its message text.

#include <exception>
#include <string>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// The text a user is shown for e: an Exception's message; the platform's
// "Out of memory" for a failed allocation (std::bad_alloc, and the library's
// length_error for a size no container can hold); what() for anything else.
std::string ExceptionMessage(const std::exception& e);

// Replaces the first "%s" of a message pattern by the argument.
std::string FormatMessage(const std::string& pattern, const std::string& arg);

class EStreamError : public Exception {
  using Exception::Exception;
};
// "Cannot create file %s"
class EFCreateError : public EStreamError {
 public:
  explicit EFCreateError(const std::string& fileName);
};
// "Cannot open file %s"
class EFOpenError : public EStreamError {
 public:
  explicit EFOpenError(const std::string& fileName);
};
// "Stream read error"
class EReadError : public EStreamError {
 public:
  EReadError();
};
// "Stream write error"
class EWriteError : public EStreamError {
 public:
  EWriteError();
};
// "Out of memory" and friends: a size the platform refuses to allocate.
class EOutOfMemory : public Exception {
 public:
  EOutOfMemory();
};
// A bitmap image that cannot be read: "Bitmap image is not valid" or a more
// precise text.
class EInvalidGraphic : public Exception {
  using Exception::Exception;
};
// "'%s' is not a valid integer value"
class EConvertError : public Exception {
  using Exception::Exception;
};
// Operations refused in the current state, such as
// "Cannot make a visible window modal".
class EInvalidOperation : public Exception {
  using Exception::Exception;
};
// The silent exception: it ends the handler it leaves, and the application
// reports nothing.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
// "Not enough timers available"
class EOutOfResources : public Exception {
  using Exception::Exception;
};
// "Unable to write to %s"
class EIniFileException : public Exception {
  using Exception::Exception;
};
// Printer failures.
class EPrinter : public Exception {
  using Exception::Exception;
};

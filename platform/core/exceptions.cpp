/*
 * Builds the fixed texts of the exception classes and turns a caught exception into the text to
 * show. File errors insert the name through FormatMessage.
 */
#include "platform/core/exceptions.h"

#include <new>
#include <stdexcept>

std::string FormatMessage(const std::string& pattern, const std::string& arg) {
  std::string result = pattern;
  const std::size_t at = result.find("%s");
  // The argument is inserted as it is and not scanned again, so a "%s" within a file name
  // survives. A pattern without "%s" comes back unchanged.
  if (at != std::string::npos) result.replace(at, 2, arg);
  return result;
}

EFCreateError::EFCreateError(const std::string& fileName)
    : EStreamError(FormatMessage("Cannot create file %s", fileName)) {}

EFOpenError::EFOpenError(const std::string& fileName)
    : EStreamError(FormatMessage("Cannot open file %s", fileName)) {}

EReadError::EReadError() : EStreamError("Stream read error") {}

EWriteError::EWriteError() : EStreamError("Stream write error") {}

EOutOfMemory::EOutOfMemory() : Exception("Out of memory") {}

std::string ExceptionMessage(const std::exception& e) {
  if (const auto* own = dynamic_cast<const Exception*>(&e)) return own->Message();
  // Borrows the text from EOutOfMemory, so both kinds of allocation failure read alike.
  if (dynamic_cast<const std::bad_alloc*>(&e) || dynamic_cast<const std::length_error*>(&e))
    return EOutOfMemory().Message();
  return e.what();
}

#pragma once
// The component's error manager for libjpeg: errors and shown trace messages
// leave the library by longjmp to the guarded call that started the work,
// which then raises EJPEGException with the formatted text; warnings are
// only counted. Also the table of the component's own message codes.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <exception>

#include <jpeglib.h>

#include <jerror.h>

#include "JpgImg/jpegexception.h"

// The component's message codes follow the library's own.
enum {
  ADDON_FIRST = JMSG_LASTMSGCODE,
  ADDON_BMP_BAD_COLORMAP,
  ADDON_BMP_BAD_DEPTH,
  ADDON_BMP_BAD_HEADER,
  ADDON_BMP_BAD_PLANES,
  ADDON_BMP_OUTPUT_COLORSPACE,
  ADDON_BMP_COMPRESSED,
  ADDON_NOT_BMP,
  ADDON_TRACE_BMP_24,
  ADDON_TRACE_BMP_8,
  ADDON_TRACE_OS2_24,
  ADDON_TRACE_OS2_8,
  ADDON_NO_TARGA,
  ADDON_BAD_COLORMAP_FILE,
  ADDON_TOO_MANY_COLORS,
  ADDON_PUSHBACK_FAILED,
  ADDON_UNKNOWN_INPUT_FORMAT,
  ADDON_UNSUPPORTED_OUTPUT_FORMAT,
  ADDON_LAST
};
static_assert(ADDON_LAST == ADDON_FIRST + 18);

// Texts of ADDON_FIRST..ADDON_LAST; the first and the last slot are empty.
extern const char* const addon_message_table[ADDON_LAST - ADDON_FIRST + 1];

// The failure of a decoding that met a warning.
inline constexpr char kWarningsText[] = "There are warnings";

// Longest formatted message.
constexpr std::size_t JPEG_MESSAGE_MAX = 255;

// The library's record followed by what the guarded call needs. Lives in the
// frame of the save or load routine, outside every frame the longjmp crosses.
struct component_error_mgr {
  jpeg_error_mgr pub;
  std::jmp_buf setjmp_buffer;
  bool armed;                          // a guarded call is running
  bool stop_at_warning;                // a warning ends the work like an error
  char message[JPEG_MESSAGE_MAX + 1];  // text of the failure
  std::exception_ptr pending;          // exception caught in a callback, raised instead
};

// Fills err like jpeg_std_error, with the component's methods, trace level 0
// and the add-on table; returns &err->pub for the JPEG object's err field.
// Warnings are counted and the work goes on; with stop_at_warning set
// afterwards, the first warning ends it at once, with the text
// kWarningsText.
jpeg_error_mgr* jpeg_component_error(component_error_mgr* err);

// True when cinfo's error manager is one made by jpeg_component_error.
bool jpeg_is_component_error(j_common_ptr cinfo);

// Looks up the text of the current msg_code (empty or unknown codes give
// "Bogus message code %d") and formats it into buffer, cut to size - 1.
void jpeg_format_text(j_common_ptr cinfo, char* buffer, std::size_t size);

// Runs body(arg). Returns false when the library was left through the error
// manager: the JPEG object is then destroyed and err holds the message or
// the pending exception. body must hold no object with a destructor while it
// calls the library; an exception that body itself throws passes through.
bool jpeg_guarded_call(component_error_mgr* err, void (*body)(void*), void* arg);

// After a failed guarded call: rethrows the pending exception, or raises
// EJPEGException with the message.
[[noreturn]] void jpeg_raise_failure(component_error_mgr* err);

// For callbacks into our own code (stream reads and writes): call inside the
// catch block to keep the exception being handled; returns false when cinfo's
// manager is not a component manager and cannot keep it.
bool jpeg_keep_exception(j_common_ptr cinfo);
// Then, outside the catch block: destroys the JPEG object and leaves the
// library like an error, so that the guarded call rethrows the kept exception.
[[noreturn]] void jpeg_leave_with_exception(j_common_ptr cinfo);

// For the component's own checks inside a callback: destroys the JPEG object
// and leaves the library like an error whose formatted text is text.
[[noreturn]] void jpeg_leave_with_message(j_common_ptr cinfo, const char* text);

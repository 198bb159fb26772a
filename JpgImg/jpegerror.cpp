#include "JpgImg/jpegerror.h"

#include <cstring>
#include <exception>
#include <type_traits>

static_assert(std::is_standard_layout_v<component_error_mgr>,
              "the library's record must be convertible to the whole manager");

const char* const addon_message_table[ADDON_LAST - ADDON_FIRST + 1] = {
    nullptr,
    "Unsupported BMP colormap format",
    "Only 8- and 24-bit BMP files are supported",
    "Invalid BMP file: bad header length",
    "Invalid BMP file: biPlanes not equal to 1",
    "BMP output must be grayscale or RGB",
    "Sorry, compressed BMPs not yet supported",
    "Not a BMP file - does not start with BM",
    "%dx%d 24-bit BMP image",
    "%dx%d 8-bit colormapped BMP image",
    "%dx%d 24-bit OS2 BMP image",
    "%dx%d 8-bit colormapped OS2 BMP image",
    "Targa support was not compiled",
    "Color map file is invalid or of unsupported format",
    "Output file format cannot handle %d colormap entries",
    "ungetc failed",
    "Unrecognized input file format",
    "Unsupported output file format",
    nullptr,
};

namespace {

component_error_mgr* manager_of(j_common_ptr cinfo) {
  return reinterpret_cast<component_error_mgr*>(cinfo->err);
}

// Releases the object and returns to the guarded call; the message or the
// pending exception is already recorded.
[[noreturn]] void leave_library(j_common_ptr cinfo) {
  component_error_mgr* err = manager_of(cinfo);
  jpeg_destroy(cinfo);
  if (!err->armed) std::terminate();  // the library used outside a guarded call
  std::longjmp(err->setjmp_buffer, 1);
}

// Formats the current message and leaves; never returns to the library.
void output_message(j_common_ptr cinfo) {
  component_error_mgr* err = manager_of(cinfo);
  jpeg_format_text(cinfo, err->message, sizeof err->message);
  leave_library(cinfo);
}

void error_exit(j_common_ptr cinfo) {
  // The library has no backing store files: a request beyond
  // max_memory_to_use can end only there, and that is running out of memory
  // (reported as a refused large allocation).
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
    cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
    cinfo->err->msg_parm.i[0] = 4;
  }
  (*cinfo->err->output_message)(cinfo);
}

// Warnings (level < 0) are counted, and end the work where they decide its
// outcome; trace messages up to trace_level raise.
void emit_message(j_common_ptr cinfo, int msg_level) {
  jpeg_error_mgr* err = cinfo->err;
  if (msg_level < 0) {
    err->num_warnings++;
    if (reinterpret_cast<component_error_mgr*>(err)->stop_at_warning)
      jpeg_leave_with_message(cinfo, kWarningsText);
    return;
  }
  if (err->trace_level >= msg_level) (*err->output_message)(cinfo);
}

// The method-table entry keeps the library's buffer contract.
void format_message(j_common_ptr cinfo, char* buffer) {
  jpeg_format_text(cinfo, buffer, JMSG_LENGTH_MAX);
}

}  // namespace

jpeg_error_mgr* jpeg_component_error(component_error_mgr* err) {
  jpeg_std_error(&err->pub);
  err->pub.error_exit = error_exit;
  err->pub.emit_message = emit_message;
  err->pub.output_message = output_message;
  err->pub.format_message = format_message;
  err->pub.trace_level = 0;
  err->pub.addon_message_table = addon_message_table;
  err->pub.first_addon_message = ADDON_FIRST;
  err->pub.last_addon_message = ADDON_LAST;
  err->armed = false;
  err->stop_at_warning = false;
  err->message[0] = '\0';
  err->pending = nullptr;
  return &err->pub;
}

bool jpeg_is_component_error(j_common_ptr cinfo) {
  return cinfo->err != nullptr && cinfo->err->error_exit == error_exit;
}

void jpeg_format_text(j_common_ptr cinfo, char* buffer, std::size_t size) {
  if (size == 0) return;
  jpeg_error_mgr* err = cinfo->err;
  const int code = err->msg_code;
  const char* text = nullptr;
  if (code > 0 && code <= err->last_jpeg_message) {
    text = err->jpeg_message_table[code];
  } else if (err->addon_message_table != nullptr && code >= err->first_addon_message &&
             code <= err->last_addon_message) {
    text = err->addon_message_table[code - err->first_addon_message];
  }
  if (text == nullptr || *text == '\0') {
    err->msg_parm.i[0] = code;
    text = err->jpeg_message_table[0];
  }
  if (std::strstr(text, "%s") != nullptr) {
    // The string parameter need not be terminated within its field.
    char s[JMSG_STR_PARM_MAX + 1];
    std::memcpy(s, err->msg_parm.s, JMSG_STR_PARM_MAX);
    s[JMSG_STR_PARM_MAX] = '\0';
    std::snprintf(buffer, size, text, s);
  } else {
    const int* p = err->msg_parm.i;
    std::snprintf(buffer, size, text, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
  }
}

bool jpeg_guarded_call(component_error_mgr* err, void (*body)(void*), void* arg) {
  err->armed = true;
  if (setjmp(err->setjmp_buffer) != 0) {
    err->armed = false;
    return false;
  }
  body(arg);  // an exception of body's own code passes through here
  err->armed = false;
  return true;
}

void jpeg_raise_failure(component_error_mgr* err) {
  if (err->pending) {
    std::exception_ptr pending = err->pending;
    err->pending = nullptr;
    std::rethrow_exception(pending);
  }
  throw EJPEGException(err->message);
}

bool jpeg_keep_exception(j_common_ptr cinfo) {
  if (!jpeg_is_component_error(cinfo)) return false;
  manager_of(cinfo)->pending = std::current_exception();
  return true;
}

void jpeg_leave_with_exception(j_common_ptr cinfo) {
  leave_library(cinfo);
}

void jpeg_leave_with_message(j_common_ptr cinfo, const char* text) {
  component_error_mgr* err = manager_of(cinfo);
  std::snprintf(err->message, sizeof err->message, "%s", text);
  leave_library(cinfo);
}

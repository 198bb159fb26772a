// The error manager: message lookup and formatting, errors and shown traces
// leaving the library, warnings counted.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "JpgImg/JpgImg.h"
#include "JpgImg/jpegerror.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// The number and string parameters share one union in libjpeg's error manager, so a case fills in
// one or the other.
struct FormatCase {
  int code;
  std::vector<int> params;
  const char* str;  // string parameter, or nullptr
  std::string expected;
};

// GoogleTest finds this function through the argument's namespace and uses it to print a case.
void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << "code " << c.code;
}

// Calls the formatter directly, without creating a JPEG object: a zeroed common structure with its
// error manager set is enough.
std::string Format(const FormatCase& c) {
  component_error_mgr err;
  jpeg_common_struct cinfo{};
  cinfo.err = jpeg_component_error(&err);
  err.pub.msg_code = c.code;
  for (std::size_t i = 0; i < c.params.size(); ++i) err.pub.msg_parm.i[i] = c.params[i];
  // strncpy adds no terminator when the string fills the whole field, which the cut-off test below
  // relies on.
  if (c.str) std::strncpy(err.pub.msg_parm.s, c.str, JMSG_STR_PARM_MAX);
  char buffer[JPEG_MESSAGE_MAX + 1];
  jpeg_format_text(&cinfo, buffer, sizeof buffer);
  return buffer;
}

class MessageFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(MessageFormat, Formats) {
  EXPECT_EQ(Format(GetParam()), GetParam().expected);
}

// The first five cases have no text of their own, including both ends of the add-on range, and
// fall back to the bogus-code message. That message shows the code itself, so the 7 passed with
// code 0 does not appear.
INSTANTIATE_TEST_SUITE_P(
    Codes, MessageFormat,
    ::testing::Values(
        FormatCase{0, {7}, nullptr, "Bogus message code 0"},
        FormatCase{
            ADDON_FIRST, {}, nullptr, "Bogus message code " + std::to_string(JMSG_LASTMSGCODE)},
        FormatCase{
            ADDON_LAST, {}, nullptr, "Bogus message code " + std::to_string(JMSG_LASTMSGCODE + 18)},
        FormatCase{ADDON_LAST + 1,
                   {},
                   nullptr,
                   "Bogus message code " + std::to_string(JMSG_LASTMSGCODE + 19)},
        FormatCase{-5, {}, nullptr, "Bogus message code -5"},
        FormatCase{JERR_OUT_OF_MEMORY, {4}, nullptr, "Insufficient memory (case 4)"},
        FormatCase{ADDON_TOO_MANY_COLORS,
                   {300},
                   nullptr,
                   "Output file format cannot handle 300 colormap entries"},
        FormatCase{JERR_NO_SOI, {0x12, 0xAB}, nullptr, "Not a JPEG file: starts with 0x12 0xab"},
        FormatCase{ADDON_BMP_BAD_DEPTH, {}, nullptr, "Only 8- and 24-bit BMP files are supported"},
        FormatCase{
            ADDON_TRACE_OS2_8, {640, 480}, nullptr, "640x480 8-bit colormapped OS2 BMP image"},
        FormatCase{
            JERR_TFILE_CREATE, {}, "scratch.tmp", "Failed to create temporary file scratch.tmp"},
        FormatCase{ADDON_UNSUPPORTED_OUTPUT_FORMAT, {}, nullptr, "Unsupported output file format"}),
    PrintedCaseName());

// JMSG_LASTMSGCODE is the end mark of the library's list and not a message, so add-on codes can
// start there without overlap.
TEST(MessageFormat, AddOnCodesFollowTheLibrarysOwn) {
  EXPECT_EQ(ADDON_FIRST, JMSG_LASTMSGCODE);
  EXPECT_EQ(ADDON_LAST, ADDON_FIRST + 18);
}

TEST(MessageFormat, UnterminatedStringParameterIsCut) {
  std::string longName(100, 'x');
  const std::string text = Format({JERR_TFILE_CREATE, {}, longName.c_str(), ""});
  EXPECT_EQ(text, "Failed to create temporary file " + std::string(JMSG_STR_PARM_MAX, 'x'));
}

// A message longer than 255 characters is cut to 255, also on the raising path.
const char* const kLongTable[] = {"%0200d and then %060d"};

// The full text would have 200 + 10 + 60 = 270 characters, so the cut falls within the zeros of
// the second number.
TEST(ErrorManager, FormattedMessageIsCutTo255) {
  const std::string failure = RunCompress([](j_compress_ptr cinfo) {
    cinfo->err->addon_message_table = kLongTable;
    // With first and last both 1000, the table has a single entry and code 1000 selects index 0.
    cinfo->err->first_addon_message = 1000;
    cinfo->err->last_addon_message = 1000;
    ERREXIT2(cinfo, 1000, 1, 2);
  });
  ASSERT_EQ(failure.size(), 255u);
  EXPECT_EQ(failure.substr(0, 200), std::string(199, '0') + "1");
  EXPECT_EQ(failure.substr(200, 10), " and then ");
}

struct Job {
  component_error_mgr err;
  jpeg_compress_struct cinfo;
  bool after;  // reached the statement after the message
};

void ErrorBody(void* arg) {
  Job* job = static_cast<Job*>(arg);
  jpeg_create_compress(&job->cinfo);
  // Control leaves the body here, so the flag on the next line stays false.
  ERREXIT1(&job->cinfo, JERR_OUT_OF_MEMORY, 4);
  job->after = true;
}

// Uses jpeg_guarded_call directly, because RunCompress destroys the object itself and would hide
// whether the error had already done so.
TEST(ErrorManager, ErrorDestroysObjectAndRaisesFormattedText) {
  Job job{};
  job.cinfo.err = jpeg_component_error(&job.err);
  ASSERT_FALSE(jpeg_guarded_call(&job.err, ErrorBody, &job));
  EXPECT_FALSE(job.after);
  // A null memory manager and a zero state are how libjpeg marks a destroyed object.
  EXPECT_EQ(job.cinfo.mem, nullptr);
  EXPECT_EQ(job.cinfo.global_state, 0);
  jpeg_destroy_compress(&job.cinfo);  // a second time is harmless
  try {
    jpeg_raise_failure(&job.err);
    // Reached only if jpeg_raise_failure returns instead of throwing.
    FAIL();
  } catch (const EJPEGException& e) {
    EXPECT_STREQ(e.what(), "Insufficient memory (case 4)");
  }
}

// At level 1 the body carries on past the trace and finishes with no failure text; at level 0 the
// trace's own text comes back as the failure.
TEST(ErrorManager, TraceAboveLevelZeroIsDroppedLevelZeroRaises) {
  bool after = false;
  EXPECT_EQ(RunCompress([&](j_compress_ptr cinfo) {
              TRACEMS2(cinfo, 1, ADDON_TRACE_BMP_24, 3, 2);
              after = true;
            }),
            "");
  EXPECT_TRUE(after);
  EXPECT_EQ(RunCompress([](j_compress_ptr cinfo) { TRACEMS(cinfo, 0, JTRC_16BIT_TABLES); }),
            "Caution: quantization tables are too coarse for baseline JPEG");
}

TEST(ErrorManager, WarningsAreOnlyCounted) {
  // The start value cannot be a real count, so the final 3 also shows that the body ran as far as
  // the assignment.
  long warnings = -1;
  EXPECT_EQ(RunDecompress([&](j_decompress_ptr cinfo) {
              WARNMS(cinfo, JWRN_JPEG_EOF);
              WARNMS(cinfo, JWRN_HUFF_BAD_CODE);
              // A repeated warning counts again, so two different codes give a total of three.
              WARNMS(cinfo, JWRN_JPEG_EOF);
              // The error manager lives inside Run, so the count has to be copied out before the
              // body ends.
              warnings = cinfo->err->num_warnings;
            }),
            "");
  EXPECT_EQ(warnings, 3);
}

// Run rethrows what the error manager kept, so the test sees the stream's own exception type and
// not a message text.
TEST(ErrorManager, KeptExceptionIsRethrownUnchanged) {
  EXPECT_THROW(RunCompress([](j_compress_ptr cinfo) {
                 bool kept = false;
                 try {
                   throw TestStreamFailure();
                 } catch (...) {
                   // The exception is kept while its handler is active, but the library is left
                   // only after the handler has ended.
                   kept = jpeg_keep_exception(reinterpret_cast<j_common_ptr>(cinfo));
                 }
                 if (kept) jpeg_leave_with_exception(reinterpret_cast<j_common_ptr>(cinfo));
               }),
               TestStreamFailure);
}

}  // namespace

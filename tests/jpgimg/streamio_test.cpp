// The stream destination and source: blocks of 4096 bytes, short writes,
// empty and cut-off input, skips.

#include <gtest/gtest.h>

#include "JpgImg/jpegerror.h"
#include "JpgImg/streamio.h"
#include "helpers.h"
#include "tests/testnames.h"

namespace {

// Emits count bytes through the destination the way the library does.
void Emit(j_compress_ptr cinfo, std::size_t count) {
  jpeg_destination_mgr* dest = cinfo->dest;
  for (std::size_t i = 0; i < count; ++i) {
    // Room is made before a byte is stored, not after the buffer fills. Exactly 4096 bytes
    // therefore leave a full buffer behind, which term_destination has to write.
    if (dest->free_in_buffer == 0) {
      ASSERT_TRUE(dest->empty_output_buffer(cinfo));
    }
    *dest->next_output_byte++ = static_cast<JOCTET>(i);
    dest->free_in_buffer--;
  }
}

// beforeTerm lists the sizes written while bytes were still being emitted; all also includes what
// term_destination added.
struct DestCase {
  std::size_t bytes;
  std::vector<std::size_t> beforeTerm, all;
};

void PrintTo(const DestCase& c, std::ostream* os) {
  *os << c.bytes << " bytes";
}

class StreamDestination : public ::testing::TestWithParam<DestCase> {};

TEST_P(StreamDestination, WritesWholeBlocksThenTheRest) {
  const DestCase c = GetParam();
  RecordingStream out;
  std::vector<std::size_t> beforeTerm;
  EXPECT_EQ(RunCompress([&](j_compress_ptr cinfo) {
              jpeg_stream_dest(cinfo, &out);
              // The destination's functions are called directly, without starting a compression,
              // so the recorded writes hold only the bytes of Emit.
              cinfo->dest->init_destination(cinfo);
              Emit(cinfo, c.bytes);
              // Copied between the two steps to tell the blocks written on the way from the rest
              // written at the end.
              beforeTerm = out.writes;
              cinfo->dest->term_destination(cinfo);
            }),
            "");
  EXPECT_EQ(beforeTerm, c.beforeTerm);
  EXPECT_EQ(out.writes, c.all);
  ASSERT_EQ(out.Size(), static_cast<std::int64_t>(c.bytes));
  // Emit stores the index modulo 256, so the last of 5000 bytes is 4999 % 256 = 135. The index
  // c.bytes - 1 needs cases of at least one byte.
  EXPECT_EQ(out.Memory()[c.bytes - 1], static_cast<std::uint8_t>(c.bytes - 1));
}

INSTANTIATE_TEST_SUITE_P(Sizes, StreamDestination,
                         ::testing::Values(DestCase{5000, {4096}, {4096, 904}},
                                           DestCase{4096, {}, {4096}},
                                           DestCase{8193, {4096, 4096}, {4096, 4096, 1}},
                                           DestCase{1, {}, {1}}),
                         PrintedCaseName());

TEST(StreamDestination, ShortWriteIsAnError) {
  // 5000 bytes make two writes: number 0 is the full block from empty_output_buffer, number 1 the
  // remaining 904 bytes from term_destination. Both paths have to notice a short write.
  for (std::size_t shortAt : {0u, 1u}) {
    RecordingStream out;
    out.shortWriteAt = shortAt;
    EXPECT_EQ(RunCompress([&](j_compress_ptr cinfo) {
                jpeg_stream_dest(cinfo, &out);
                cinfo->dest->init_destination(cinfo);
                Emit(cinfo, 5000);
                cinfo->dest->term_destination(cinfo);
              }),
              "Output file write error --- out of disk space?")
        << "short write number " << shortAt;
  }
}

TEST(StreamDestination, StreamExceptionLeavesTheLibraryAndPassesUnchanged) {
  RecordingStream out;
  out.throwOnWrite = true;
  EXPECT_THROW(RunCompress([&](j_compress_ptr cinfo) {
                 jpeg_stream_dest(cinfo, &out);
                 cinfo->dest->init_destination(cinfo);
                 // The first full block is written in here, so the exception comes before any call
                 // of term_destination.
                 Emit(cinfo, 5000);
               }),
               TestStreamFailure);
}

TEST(StreamSource, EmptyOrExhaustedStreamIsAnError) {
  // One stream was never written to, the other has data but stands behind it. Both deliver nothing
  // at the first read, and that is an error instead of an early end of the image.
  for (bool atEnd : {false, true}) {
    RecordingStream in;
    if (atEnd) in.WriteBuffer("abc", 3);  // position stays at the end
    EXPECT_EQ(RunDecompress([&](j_decompress_ptr cinfo) {
                jpeg_stream_src(cinfo, &in);
                cinfo->src->init_source(cinfo);
                cinfo->src->fill_input_buffer(cinfo);
              }),
              "Empty input file");
    EXPECT_EQ(in.reads, (std::vector<std::size_t>{4096}));
  }
}

TEST(StreamSource, ReadsBlocksThenEndsWithCountedEoi) {
  RecordingStream in;
  in.WriteBuffer(Bytes(10000, 7).data(), 10000);
  in.SetPosition(0);
  std::vector<std::size_t> counts;
  // Starts at a value the library does not count to, so a callback that broke off early cannot
  // pass as one without warnings.
  long warnings = -1;
  Bytes last;
  EXPECT_EQ(RunDecompress([&](j_decompress_ptr cinfo) {
              jpeg_stream_src(cinfo, &in);
              // An empty buffer makes the library ask for data before it reads the first byte.
              EXPECT_EQ(cinfo->src->bytes_in_buffer, 0u);
              cinfo->src->init_source(cinfo);
              for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(cinfo->src->fill_input_buffer(cinfo));
                counts.push_back(cinfo->src->bytes_in_buffer);
              }
              // The bytes are copied here because the buffer belongs to the decompressor and need
              // not outlive the callback.
              last.assign(cinfo->src->next_input_byte, cinfo->src->next_input_byte + 2);
              warnings = cinfo->err->num_warnings;
            }),
            "");
  EXPECT_EQ(in.reads, (std::vector<std::size_t>{4096, 4096, 4096, 4096}));
  // 10000 bytes are 4096 + 4096 + 1808. The fourth read finds nothing, but since data came before,
  // the source supplies the end marker FF D9 itself and counts one warning.
  EXPECT_EQ(counts, (std::vector<std::size_t>{4096, 4096, 1808, 2}));
  EXPECT_EQ(last, (Bytes{0xFF, 0xD9}));
  EXPECT_EQ(warnings, 1);
}

// reads includes the fill made before the skip, so 1 means that the skip itself read nothing.
struct SkipCase {
  long skip;
  std::size_t reads, left, offset;  // offset: stream byte next to be read
};

void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << "skip " << c.skip;
}

class StreamSkip : public ::testing::TestWithParam<SkipCase> {};

TEST_P(StreamSkip, DropsBufferedThenWholeBlocks) {
  const SkipCase c = GetParam();
  RecordingStream in;
  Bytes data(20000);
  // A position 4096 further on has a value higher by 102 or 103 modulo 256, so a byte taken from
  // the wrong block does not pass for the right one.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 / 5);
  in.WriteBuffer(data.data(), data.size());
  in.SetPosition(0);
  std::size_t left = 0;
  int next = -1;
  EXPECT_EQ(RunDecompress([&](j_decompress_ptr cinfo) {
              jpeg_stream_src(cinfo, &in);
              cinfo->src->init_source(cinfo);
              cinfo->src->fill_input_buffer(cinfo);
              // leave 1000 bytes buffered
              cinfo->src->next_input_byte += 3096;
              // Count and pointer have to move together: 3096 bytes used and 1000 left make up the
              // block of 4096.
              cinfo->src->bytes_in_buffer = 1000;
              cinfo->src->skip_input_data(cinfo, c.skip);
              left = cinfo->src->bytes_in_buffer;
              next = *cinfo->src->next_input_byte;
            }),
            "");
  EXPECT_EQ(in.reads.size(), c.reads);
  EXPECT_EQ(left, c.left);
  EXPECT_EQ(next, data[c.offset]);
}

// Skipping 10000 uses up the 1000 buffered bytes and two whole blocks, then 808 bytes of the
// fourth block, leaving 4096 - 808 = 3288. Skipping 1001 takes one byte of the second block, while
// 999 leaves one byte and reads nothing. Zero and negative counts change nothing.
INSTANTIATE_TEST_SUITE_P(Counts, StreamSkip,
                         ::testing::Values(SkipCase{10000, 4, 3288, 4096 * 3 + 808},
                                           SkipCase{0, 1, 1000, 3096}, SkipCase{-5, 1, 1000, 3096},
                                           SkipCase{1001, 2, 4095, 4097},
                                           SkipCase{999, 1, 1, 4095}),
                         PrintedCaseName());

}  // namespace

/*
 * Checks how the capture file name counts up and how an extension is joined to it. The tests share
 * the global CaptureFileName: they set it, call AdvanceCaptureFileName or CaptureFileNameWith, and
 * compare the outcome. Both functions are held to a limit of 255 characters.
 */
#include "app/capturenaming.h"
#include "tests/testnames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Reads the initial value, so it must run before a test that assigns the name.
TEST(CaptureNaming, StartsAtScreen00) {
  EXPECT_EQ(CaptureFileName, "Screen00");
}

struct Advance {
  std::string before, after;
};

// GoogleTest finds this by argument-dependent lookup and shows the pair in failure messages.
void PrintTo(const Advance& a, std::ostream* os) {
  *os << '"' << a.before << "\" -> \"" << a.after << '"';
}

class AdvanceExamples : public ::testing::TestWithParam<Advance> {};

TEST_P(AdvanceExamples, OneStep) {
  CaptureFileName = GetParam().before;
  AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, GetParam().after) << "from \"" << GetParam().before << '"';
}

// The last two characters are read as a number and replaced by its successor, padded to two
// digits; text that is no number counts as 0, so "Shot" gives "Sh01". "$F" is hexadecimal 15 and
// gives 16; "-5" gives -4, which wraps to 65532 in 16 bits. Names under two characters are kept
// whole.
INSTANTIATE_TEST_SUITE_P(
    Table, AdvanceExamples,
    ::testing::Values(Advance{"Screen00", "Screen01"}, Advance{"Screen09", "Screen10"},
                      Advance{"Screen99", "Screen100"}, Advance{"Screen100", "Screen101"},
                      Advance{"Screen199", "Screen1100"}, Advance{"Shot", "Sh01"},
                      Advance{"Capture", "Captu01"}, Advance{"Pic 7", "Pic08"},
                      Advance{"Pic7 ", "Pic01"}, Advance{"Pic$F", "Pic16"},
                      Advance{"Pic$f", "Pic16"}, Advance{"Pic-5", "Pic65532"},
                      Advance{"Pic-1", "Pic00"}, Advance{"Pic+9", "Pic10"},
                      Advance{"Pic-0", "Pic01"}, Advance{"ab  ", "ab01"}, Advance{"A", "A01"},
                      Advance{"7", "701"}, Advance{"", "01"}, Advance{"Dir/Shot05", "Dir/Shot06"}),
    IndexedCaseName());

TEST(CaptureNaming, RepeatedAdvances) {
  CaptureFileName = "Screen00";
  for (int i = 0; i < 10; ++i) AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, "Screen10");
  for (int i = 10; i < 100; ++i) AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, "Screen100");
  AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, "Screen101");
}

TEST(CaptureNaming, LongNameEndingIn99IsCutTo255) {
  const std::string head(253, 'x');
  // 253 + 2 fills the limit exactly, so "100" would need a 256th character.
  CaptureFileName = head + "99";
  AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, head + "10") << "the third digit of 100 is cut off";
  AdvanceCaptureFileName();
  EXPECT_EQ(CaptureFileName, head + "11") << "and the count goes on from 10";
}

TEST(CaptureNaming, FileNamesAreCutTo255) {
  CaptureFileName = "Screen00";
  EXPECT_EQ(CaptureFileNameWith(".BMP"), "Screen00.BMP");
  EXPECT_EQ(CaptureFileNameWith(".JPG"), "Screen00.JPG");
  CaptureFileName = "";
  EXPECT_EQ(CaptureFileNameWith(".BMP"), ".BMP");
  const std::string n251(251, 'n');
  CaptureFileName = n251;
  EXPECT_EQ(CaptureFileNameWith(".JPG"), n251 + ".JPG");
  // 252 + 4 is one too many, so the extension loses its last letter.
  CaptureFileName = n251 + "n";
  EXPECT_EQ(CaptureFileNameWith(".JPG"), n251 + "n.JP");
  CaptureFileName = std::string(255, 'n');
  EXPECT_EQ(CaptureFileNameWith(".BMP"), std::string(255, 'n'));
}

}  // namespace

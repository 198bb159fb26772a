// The INI-file object over the profile functions.

#include "platform/forms/inifiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/exceptions.h"
#include "tests/tempdir.h"

namespace fs = std::filesystem;

namespace {

// WINDIR names this test's temporary directory while the test runs, which is how a bare
// "Grabstow.ini" given to the INI objects resolves to the file that Write and Read handle.
class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("WINDIR");
    // Copied before setenv, which may invalidate the pointer getenv returned. The separate flag
    // tells a variable that was unset from one set to an empty string.
    if (old) saved_ = old;
    hadWindir_ = old != nullptr;
    setenv("WINDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (hadWindir_)
      setenv("WINDIR", saved_.c_str(), 1);
    else
      unsetenv("WINDIR");
  }
  void Write(const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // test opens the file. Binary mode keeps the bytes exact.
    std::ofstream(dir_ / "Grabstow.ini", std::ios::binary) << text;
  }
  std::string Read() {
    std::ifstream in(dir_ / "Grabstow.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Must stay declared before dir_, which is initialised from it.
  TempDir temp_{"inifile-test"};
  const fs::path dir_ = temp_.Path();
  std::string saved_;
  bool hadWindir_ = false;
};

struct IntegerCase {
  const char* name;
  const char* line;  // nullptr: no "param" line
  std::int32_t expected;
};

class ReadIntegerTest : public IniFileTest, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadIntegerTest, Reads) {
  const IntegerCase& c = GetParam();
  // A null line still leaves a section with another key in it, so the case tests a missing key,
  // not a missing section.
  Write(std::string("[language]\n") + (c.line ? c.line : "other=1") + "\n");
  EXPECT_EQ(TIniFile("Grabstow.ini").ReadInteger("language", "param", 42), c.expected);
}

// An expected 42 means the default came back: the whole value must parse, so "2x" is refused
// rather than read as 2. A minus sign goes with decimal digits only. "0X1f" gives 16 + 15 = 31.
const IntegerCase kIntegerCases[] = {
    {"One", "param=1", 1},
    {"CHex", "param=0x2", 2},
    {"CHexUpper", "param=0X1f", 31},
    {"PascalHex", "param=$2", 2},
    {"AboveTheItems", "param=7", 7},
    {"Negative", "param=-1", -1},
    {"Blanks", "param= 3 ", 3},
    {"NotANumber", "param=abc", 42},
    {"TrailingText", "param=2x", 42},
    {"PrefixOnly", "param=0x", 42},
    {"SignedCHex", "param=-0x2", 42},
    {"Empty", "param=", 42},
    {"Missing", nullptr, 42},
};

INSTANTIATE_TEST_SUITE_P(Table, ReadIntegerTest, ::testing::ValuesIn(kIntegerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(IniFileTest, ReadIntegerOfAMissingFileGivesTheDefault) {
  EXPECT_EQ(TIniFile("Grabstow.ini").ReadInteger("language", "param", 0), 0);
}

TEST_F(IniFileTest, ReadStringCutsTo255Characters) {
  std::string value(300, 'a');
  // Index 254 holds the 255th character, the last one kept; the 'c' after it is the first one cut.
  value[254] = 'b';
  value[255] = 'c';
  Write("[1]\nFile=" + value + "\n");
  std::string got = TIniFile("Grabstow.ini").ReadString("1", "File", "");
  EXPECT_EQ(got.size(), 255u);
  EXPECT_EQ(got.back(), 'b');
  // "File" is a prefix of "File1" but must not answer for it.
  EXPECT_EQ(TIniFile("Grabstow.ini").ReadString("1", "File1", "dflt"), "dflt");
}

TEST_F(IniFileTest, WriteIntegerWritesDecimalText) {
  // The comment, the blank line and the non-ASCII bytes are there to show that a write changes
  // nothing but the value.
  Write("; texts\n[language]\nparam=0\n\n[3]\nFile=\xD4\xE0\xE9\xEB\n");
  TIniFile ini("Grabstow.ini");
  ini.WriteInteger("language", "param", 2);
  EXPECT_EQ(Read(), "; texts\n[language]\nparam=2\n\n[3]\nFile=\xD4\xE0\xE9\xEB\n");
  ini.WriteInteger("language", "param", -17);
  EXPECT_EQ(ini.ReadInteger("language", "param", 0), -17);
  ini.WriteString("language", "name", "Russian");
  EXPECT_EQ(ini.ReadString("language", "name", ""), "Russian");
}

TEST_F(IniFileTest, FailedWriteRaisesUnableToWrite) {
  Write("[language]\nparam=0\n");
  // Read-only mode makes the write fail yet lets the test read the file back afterwards.
  chmod((dir_ / "Grabstow.ini").c_str(), 0444);
  TIniFile ini("Grabstow.ini");
  try {
    ini.WriteInteger("language", "param", 2);
    FAIL() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to Grabstow.ini");
  }
  EXPECT_EQ(Read(), "[language]\nparam=0\n");
}

TEST_F(IniFileTest, AMemIniFileAnswersFromTheTextItReadWhenCreated) {
  Write("[1]\nFile=" + std::string(300, 'a') + "\nFile1=x\n");
  const TMemIniFile ini("Grabstow.ini");
  // Replaces the file after the object was created; the later lookups must still see the old text,
  // with the 255-character cut applied to it too.
  Write("[1]\nFile1=changed\n");
  EXPECT_EQ(ini.ReadString("1", "File", ""), std::string(255, 'a'));
  EXPECT_EQ(ini.ReadString("1", "File1", ""), "x");
  EXPECT_EQ(ini.ReadString("2", "File1", "dflt"), "dflt");
  // A TIniFile, in contrast, sees the new content.
  EXPECT_EQ(TIniFile("Grabstow.ini").ReadString("1", "File1", ""), "changed");
}

}  // namespace

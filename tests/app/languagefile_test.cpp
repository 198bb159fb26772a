// The prepared language file, the texts it stands in with, and the cleanup
// of killed writes of the user's file.

#include "app/languagefile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/system/profile.h"
#include "tests/tempdir.h"

namespace fs = std::filesystem;

namespace {

const char* const kKeys[] = {"File", "File1", "Printer",  "Form",     "Caption1", "11",
                             "21",   "31",    "Caption2", "12",       "22",       "32",
                             "42",   "52",    "Caption3", "Caption4", "Caption5", "Caption6"};

// The high bits of the lead byte give the length of the sequence, and the bytes after it must have
// the form 10xxxxxx. For "\xC3\xB1", 0xC3 >> 5 is 6, so n is 2, and 0xB1 & 0xC0 is 0x80: valid. A
// lone 0xB1 fits no lead pattern, gets n = 0 and fails. Only this structure is checked, not
// overlong forms or surrogates.
bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the string must fail here, before the loop below reads past
    // the end.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Reads the prepared file itself, not a seeded copy. The default "<missing>" tells an absent key
// from an empty one.
std::string Value(const char* section, const char* key) {
  return GetPrivateProfileString(section, key, "<missing>", GRABSTOW_INI);
}

TEST(PreparedLanguageFile, HoldsAll18KeysInEachLanguage) {
  for (const char* section : {"1", "2", "3"}) {
    for (const char* key : kKeys) {
      std::string v = Value(section, key);
      EXPECT_NE(v, "<missing>") << section << "/" << key;
      EXPECT_FALSE(v.empty()) << section << "/" << key;
      // The limit counts bytes, not letters: a Cyrillic letter takes two in UTF-8, so a purely
      // Russian text may have 127 at most.
      EXPECT_LE(v.size(), 255u) << section << "/" << key;
    }
  }
  // The stored index counts from 0 while the sections count from 1, so "0" means section 1. An
  // absent index has to be accepted too.
  std::string param = Value("language", "param");
  EXPECT_TRUE(param == "0" || param == "<missing>") << param;
}

// UTF-8 throughout, so that an editor saving the file keeps every section;
// older files with Windows-1251 texts still show (the program's tests).
TEST(PreparedLanguageFile, EnglishIsAsciiSpanishAndRussianAreUtf8) {
  for (const char* key : kKeys) {
    // Where char is signed, a byte above 0x7F is negative and would pass the comparison without
    // the cast.
    for (char c : Value("1", key)) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << key;
    EXPECT_TRUE(ValidUtf8(Value("2", key))) << key;
    EXPECT_TRUE(ValidUtf8(Value("3", key))) << key;
  }
  // Written as bytes, so the check pins the encoding. The escape \xB1 ends at the "o", which is no
  // hex digit.
  EXPECT_EQ(Value("2", "21"), "Espa\xC3\xB1ol");
  EXPECT_EQ(Value("3", "Caption2"), "Язык интерфейса");
  EXPECT_EQ(Value("3", "31"), "Русский");
  EXPECT_EQ(Value("3", "Caption3"), "Панель управления Snaprook");
}

TEST(PreparedLanguageFile, IsFoundBesideTheExecutable) {
  const std::string prepared = PreparedLanguageFile();
  if (prepared.empty()) GTEST_SKIP() << "no prepared file beside this executable";
  EXPECT_EQ(ReadText(prepared), ReadText(GRABSTOW_INI));
}

class LanguageFileTest : public ::testing::Test {
 protected:
  TempDir temp_{"language-test"};
  const fs::path dir_ = temp_.Path();
};

struct DefaultCase {
  const char* what;
  const char* userFile;  // nullptr: no file
  const char* section;
  const char* key;
  std::string expected;
};

// The user's file wins where it holds the key; elsewhere the shipped text
// stands in; the control's own text only where neither has the key.
TEST_F(LanguageFileTest, TheShippedTextsStandInForWhatTheUsersFileLacks) {
  const std::string shippedFile = Value("1", "File");
  const std::string shippedRussian = Value("3", "22");
  const DefaultCase cases[] = {
      {"no file", nullptr, "1", "File", shippedFile},
      {"only the index", "[language]\nparam=2\n", "3", "22", shippedRussian},
      {"the key of the user's", "[1]\nFile=Mine\n", "1", "File", "Mine"},
      {"another key of the section", "[1]\nFile=Mine\n", "1", "File1", Value("1", "File1")},
      {"an empty value is the user's", "[1]\nFile=\n", "1", "File", ""},
      {"case and blanks as ever", "[1]\n  file = Mine \n", "1", "File", "Mine"},
      {"a key neither holds", "[1]\nFile=Mine\n", "1", "Nothing", "<design>"},
      {"a section neither holds", nullptr, "4", "File", "<design>"},
      {"a user's text is cut", "[1]\nFile=", "1", "File", std::string(255, 'x')},
      {"not a regular file", "<fifo>", "2", "21", "Espa\xC3\xB1ol"},
  };
  for (const DefaultCase& c : cases) {
    TempDir windir("language-defaults");
    const std::string file = windir.File("Grabstow.ini");
    if (c.userFile && std::string(c.userFile) == "<fifo>") {
      ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
    } else if (c.userFile) {
      std::string text = c.userFile;
      if (std::string(c.what) == "a user's text is cut") text += std::string(300, 'x') + "\n";
      std::ofstream(file, std::ios::binary) << text;
    }
    const LanguageTexts texts(file, GRABSTOW_INI);
    EXPECT_EQ(texts.Text(c.section, c.key, "<design>"), c.expected) << c.what;
    EXPECT_EQ(std::distance(fs::directory_iterator(windir.Path()), fs::directory_iterator()),
              c.userFile ? 1 : 0)
        << c.what << ": something was written";
  }
  // Without a prepared file, the control's own text.
  EXPECT_EQ(LanguageTexts((dir_ / "none.ini").string(), "").Text("1", "File", "<design>"),
            "<design>");
  EXPECT_EQ(LanguageTexts((dir_ / "none.ini").string(), (dir_ / "absent.ini").string())
                .Text("1", "File", "<design>"),
            "<design>");
}

// The start writes nothing: the user's file stays byte for byte, a missing
// one stays missing.
TEST_F(LanguageFileTest, TheStartWritesNothing) {
  const std::string kept = "; mine\r\n[language]\nparam=1\n[2]\nFile=Mi archivo\n";
  std::ofstream(dir_ / "Grabstow.ini", std::ios::binary) << kept;
  setenv("WINDIR", dir_.c_str(), 1);
  RemoveStaleLanguageWrites();
  const LanguageTexts texts("Grabstow.ini", GRABSTOW_INI);
  EXPECT_EQ(texts.Text("2", "File", ""), "Mi archivo");
  EXPECT_EQ(texts.Text("2", "File1", ""), Value("2", "File1"));
  fs::create_directory(dir_ / "empty");
  setenv("WINDIR", (dir_ / "empty").c_str(), 1);
  RemoveStaleLanguageWrites();
  unsetenv("WINDIR");
  EXPECT_EQ(ReadText(dir_ / "Grabstow.ini"), kept);
  EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
}

// A process killed in the middle of writing the language file: here by the
// file-size limit, whose signal ends it inside the write.
pid_t KilledDuringALanguageWrite() {
  pid_t pid = fork();
  if (pid == 0) {
    // The text of 10000 bytes cannot fit into 4096, so the write hits the limit. It is set in the
    // child alone and leaves the test process unrestricted.
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    WritePrivateProfileString("1", "File", std::string(10000, 'x'), "Grabstow.ini");
    // Reached only if the write survived. _exit keeps the child from running the remaining tests,
    // and the parent then sees a normal exit and fails its check.
    _exit(0);
  }
  int status = 0;
  // Besides giving the status, this reaps the child: until then its pid would still be taken and
  // its leftover could pass for that of a running process.
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  return pid;
}

// The temporary file a killed writer left in dir.
fs::path LeftBehind(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".grabstow-")) return entry.path();
  return {};
}

// Which leftovers go is the file writer's own rule (tests/core); here, that
// the start removes them, beside the file and beside a file it links to.
TEST_F(LanguageFileTest, LeftoversOfKilledWritesAreRemovedAtStart) {
  setenv("WINDIR", dir_.c_str(), 1);
  std::ofstream(dir_ / "Grabstow.ini", std::ios::binary) << "[language]\nparam=1\n";
  KilledDuringALanguageWrite();
  const fs::path leftover = LeftBehind(dir_);
  ASSERT_FALSE(leftover.empty());
  const std::string kept[] = {".Grabstow.ini.1.7.tmp", ".grabstow-0123.tmp", "Grabstow.ini.bak"};
  for (const std::string& name : kept) std::ofstream(dir_ / name) << "x";

  RemoveStaleLanguageWrites();
  unsetenv("WINDIR");
  EXPECT_FALSE(fs::exists(leftover));
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(ReadText(dir_ / "Grabstow.ini"), "[language]\nparam=1\n");
}

TEST_F(LanguageFileTest, LeftoversBesideALinkedLanguageFileAreRemoved) {
  fs::create_directory(dir_ / "real");
  std::ofstream(dir_ / "real" / "shared.ini", std::ios::binary) << "[language]\nparam=1\n";
  fs::create_symlink(dir_ / "real" / "shared.ini", dir_ / "Grabstow.ini");
  setenv("WINDIR", dir_.c_str(), 1);
  KilledDuringALanguageWrite();
  const fs::path leftover = LeftBehind(dir_ / "real");
  ASSERT_FALSE(leftover.empty());
  RemoveStaleLanguageWrites();
  unsetenv("WINDIR");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(ReadText(dir_ / "real" / "shared.ini"), "[language]\nparam=1\n");
}

}  // namespace

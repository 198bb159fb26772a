// The prepared language file and its seeding into the Windows directory.

#include "app/languagefile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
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

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const char* const kKeys[] = {"File", "File1", "Printer",  "Form",     "Caption1", "11",
                             "21",   "31",    "Caption2", "12",       "22",       "32",
                             "42",   "52",    "Caption3", "Caption4", "Caption5", "Caption6"};

bool ValidUtf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

std::string Value(const char* section, const char* key) {
  return GetPrivateProfileString(section, key, "<missing>", GRABSTOW_INI);
}

TEST(PreparedLanguageFile, HoldsAll18KeysInEachLanguage) {
  for (const char* section : {"1", "2", "3"}) {
    for (const char* key : kKeys) {
      std::string v = Value(section, key);
      EXPECT_NE(v, "<missing>") << section << "/" << key;
      EXPECT_FALSE(v.empty()) << section << "/" << key;
      EXPECT_LE(v.size(), 255u) << section << "/" << key;
    }
  }
  std::string param = Value("language", "param");
  EXPECT_TRUE(param == "0" || param == "<missing>") << param;
}

// UTF-8 throughout, so that an editor saving the file keeps every section;
// older files with Windows-1251 texts still show (the program's tests).
TEST(PreparedLanguageFile, EnglishIsAsciiSpanishAndRussianAreUtf8) {
  for (const char* key : kKeys) {
    for (char c : Value("1", key)) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << key;
    EXPECT_TRUE(ValidUtf8(Value("2", key))) << key;
    EXPECT_TRUE(ValidUtf8(Value("3", key))) << key;
  }
  EXPECT_EQ(Value("2", "21"), "Espa\xC3\xB1ol");
  EXPECT_EQ(Value("3", "Caption2"), "Язык интерфейса");
  EXPECT_EQ(Value("3", "31"), "Русский");
  EXPECT_EQ(Value("3", "Caption3"), "Панель управления Snaprook");
}

class SeedTest : public ::testing::Test {
 protected:
  TempDir temp_{"seed-test"};
  const fs::path dir_ = temp_.Path();
};

TEST_F(SeedTest, FreshDirectoryGetsTheFile) {
  fs::path windir = dir_ / "config" / "snaprook";
  EXPECT_TRUE(SeedLanguageFile(GRABSTOW_INI, windir.string()));
  EXPECT_EQ(ReadText(windir / "Grabstow.ini"), ReadText(GRABSTOW_INI));
  EXPECT_EQ(std::distance(fs::directory_iterator(windir), fs::directory_iterator()), 1);
}

TEST_F(SeedTest, ExistingFileIsNeverOverwritten) {
  std::ofstream(dir_ / "Grabstow.ini", std::ios::binary) << "[language]\nparam=2\n";
  EXPECT_FALSE(SeedLanguageFile(GRABSTOW_INI, dir_.string()));
  EXPECT_EQ(ReadText(dir_ / "Grabstow.ini"), "[language]\nparam=2\n");
  // Not even an empty file or a link to nowhere.
  fs::path other = dir_ / "other";
  fs::create_directory(other);
  std::ofstream(other / "Grabstow.ini");
  EXPECT_FALSE(SeedLanguageFile(GRABSTOW_INI, other.string()));
  EXPECT_EQ(ReadText(other / "Grabstow.ini"), "");
  fs::path linked = dir_ / "linked";
  fs::create_directory(linked);
  fs::create_symlink(dir_ / "nowhere", linked / "Grabstow.ini");
  EXPECT_FALSE(SeedLanguageFile(GRABSTOW_INI, linked.string()));
  EXPECT_FALSE(fs::exists(dir_ / "nowhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(linked), fs::directory_iterator()), 1);
}

TEST_F(SeedTest, MissingPreparedFileLeavesNothing) {
  EXPECT_FALSE(SeedLanguageFile((dir_ / "absent.ini").string(), (dir_ / "w").string()));
  EXPECT_FALSE(fs::exists(dir_ / "w" / "Grabstow.ini"));
}

TEST_F(SeedTest, SeedsTheWindowsDirectoryFromTheProgramsData) {
  // The prepared file is looked for next to the running executable.
  const std::string prepared = PreparedLanguageFile();
  if (prepared.empty()) GTEST_SKIP() << "no prepared file beside this executable";
  const char* old = getenv("WINDIR");
  std::string saved = old ? old : "";
  setenv("WINDIR", dir_.c_str(), 1);
  SeedLanguageFile();
  if (old)
    setenv("WINDIR", saved.c_str(), 1);
  else
    unsetenv("WINDIR");
  EXPECT_EQ(ReadText(dir_ / "Grabstow.ini"), ReadText(prepared));
}

// A file that lost its texts (the user deleted it while the program ran,
// and the next store wrote back only the index) gets them back at start;
// what it holds stays.
TEST_F(SeedTest, AFileThatLostItsTextsGetsThemBack) {
  const std::string kept = "; mine\n[language]\nparam=1\n[2]\nFile=Mi archivo\n";
  std::ofstream(dir_ / "Grabstow.ini", std::ios::binary) << kept;
  EXPECT_TRUE(CompleteLanguageFile(GRABSTOW_INI, dir_.string()));
  const std::string file = (dir_ / "Grabstow.ini").string();
  EXPECT_TRUE(ReadText(file).starts_with("; mine\n[language]\nparam=1\n[2]\nFile=Mi archivo\n"))
      << ReadText(file);
  for (const char* section : {"1", "2", "3"}) {
    for (const char* key : kKeys) {
      if (std::string(section) == "2" && std::string(key) == "File") continue;
      EXPECT_EQ(GetPrivateProfileString(section, key, "<missing>", file), Value(section, key))
          << section << "/" << key;
    }
  }
  EXPECT_EQ(GetPrivateProfileString("2", "File", "", file), "Mi archivo");
  EXPECT_EQ(GetPrivateProfileString("3", "22", "", file), "На весь экран")
      << "the Russian texts whole";

  // A complete file is not written again.
  const std::string complete = ReadText(file);
  EXPECT_FALSE(CompleteLanguageFile(GRABSTOW_INI, dir_.string()));
  EXPECT_EQ(ReadText(file), complete);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

// A process killed in the middle of writing the language file: here by the
// file-size limit, whose signal ends it inside the write.
pid_t KilledDuringALanguageWrite() {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    WritePrivateProfileString("1", "File", std::string(10000, 'x'), "Grabstow.ini");
    _exit(0);
  }
  int status = 0;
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
TEST_F(SeedTest, LeftoversOfKilledWritesAreRemovedAtStart) {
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

TEST_F(SeedTest, LeftoversBesideALinkedLanguageFileAreRemoved) {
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

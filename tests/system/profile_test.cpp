// The profile functions: reading and writing initialisation files.

#include "platform/system/profile.h"
#include "tests/tempdir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Runs fn in a child process, optionally as an unprivileged user, and
// returns what it returned (or -1 if the child did not exit normally).
int InChild(const std::function<bool()>& fn, bool unprivileged) {
  // The exit code carries the result: 1 for true, 0 for false, 2 when the change of user failed. A
  // child killed by a signal gives -1, so a test that expects 0 cannot pass by a crash.
  pid_t pid = fork();
  if (pid == 0) {
    // The group goes first, because after the user has changed the process may no longer change
    // its group. Both calls need root, so tests that ask for an unprivileged child fail with 2
    // without it.
    if (unprivileged && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534)))
      _exit(2);
    // _exit skips the exit handlers and the flushing of stdio buffers that the child copied from
    // the test process.
    _exit(fn() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets its own directory, which also serves as the Windows directory, so a bare file
// name never reaches the user's real configuration. The three variables that decide this directory
// are put back afterwards, as they belong to the whole process.
class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chmod(dir_.c_str(), 0755);  // reachable by the unprivileged child
    for (const char* name : {"WINDIR", "XDG_CONFIG_HOME", "HOME"}) {
      const char* v = std::getenv(name);
      // The text is copied, since a later setenv may invalidate the pointer; nullopt keeps an
      // unset variable apart from an empty one.
      saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    setenv("WINDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
  }
  fs::path File() const { return dir_ / "test.ini"; }

  TempDir temp_{"profile-test"};
  // Initialised from temp_, which therefore has to be declared before it.
  const fs::path dir_ = temp_.Path();
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The fallbacks in order: WINDIR, then XDG_CONFIG_HOME, then .config below HOME. The empty WINDIR
// in the second step shows that an empty value counts as unset.
TEST_F(ProfileTest, WindowsDirectoryFromTheEnvironment) {
  EXPECT_EQ(GetWindowsDirectory(), dir_.string());
  setenv("WINDIR", "", 1);
  setenv("XDG_CONFIG_HOME", "/x/config", 1);
  EXPECT_EQ(GetWindowsDirectory(), "/x/config");
  unsetenv("WINDIR");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(GetWindowsDirectory(), "/home/someone/.config");
}

TEST_F(ProfileTest, BareNameLivesInTheWindowsDirectoryAPathAsItIs) {
  // Both files have the same name, so the value that comes back tells which one was opened.
  WriteText(dir_ / "bare.ini", "[s]\nk=windows\n");
  fs::create_directory(dir_ / "sub");
  WriteText(dir_ / "sub" / "bare.ini", "[s]\nk=elsewhere\n");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "-", "bare.ini"), "windows");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "-", (dir_ / "sub" / "bare.ini").string()),
            "elsewhere");
}

struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* expected;  // "<default>" when the default is expected
};

class ProfileRead : public ProfileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ProfileRead, Reads) {
  const ReadCase& c = GetParam();
  WriteText(File(), c.text);
  // The default is a text that no case stores, so a key with an empty value can be told from a
  // missing key.
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<default>", File().string()), c.expected);
}

// The rules in short: names ignore case for ASCII letters only, so the bytes C9 and E9, one
// letter's two cases in Latin-1, do not match. Blanks around names and values go first, then one
// pair of double quotes, so ""x"" gives "x" with its inner quotes. A semicolon starts a comment
// only at the start of a line, after blanks at most. The search ends with the first section of the
// name, even if the key is only in a second one.
const ReadCase kReadCases[] = {
    {"Plain", "[s]\nk=v\n", "s", "k", "v"},
    {"SectionCase", "[Language]\nparam=1\n", "LANGUAGE", "param", "1"},
    {"KeyCase", "[s]\nCaption1=v\n", "s", "caption1", "v"},
    {"NonAsciiNamesMatchExactly", "[\xC9]\nk=v\n", "\xE9", "k", "<default>"},
    {"BlanksAroundNames", "  [ 1 ]\t\n \t File \t=  v\n", "1", "File", "v"},
    {"BlanksAroundValue", "[s]\nk=\t  BMP file \t \n", "s", "k", "BMP file"},
    {"QuotesTakenOff", "[s]\nk= \"  kept blanks \" \n", "s", "k", "  kept blanks "},
    {"OnlyOnePairOfQuotes", "[s]\nk=\"\"x\"\"\n", "s", "k", "\"x\""},
    {"UnmatchedQuoteKept", "[s]\nk=\"open\n", "s", "k", "\"open"},
    {"LoneQuoteKept", "[s]\nk=\"\n", "s", "k", "\""},
    {"InnerQuotesKept", "[s]\nk=say \"hi\"\n", "s", "k", "say \"hi\""},
    {"SingleQuotesKept", "[s]\nk='x'\n", "s", "k", "'x'"},
    {"EmptyValueIsNoDefault", "[s]\nk=\n", "s", "k", ""},
    {"EqualsInValue", "[s]\nk=a=b\n", "s", "k", "a=b"},
    {"FirstKeyWins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
    {"FirstSectionWins", "[s]\nk=1\n[S]\nk=2\n", "s", "k", "1"},
    {"OnlyTheFirstSectionIsSearched", "[s]\na=1\n[s]\nk=2\n", "s", "k", "<default>"},
    {"Crlf", "[s]\r\na=1\r\nk=v\r\n", "s", "k", "v"},
    {"MixedLineEnds", "[s]\r\na=1\nk=v\r\n", "s", "k", "v"},
    {"NoNewlineAtEnd", "[s]\nk=v", "s", "k", "v"},
    {"CrlfNoNewlineAtEnd", "[s]\r\nk=v\r", "s", "k", "v"},
    {"CommentLine", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
    {"CommentIsPartOfAValue", "[s]\nk=1 ; note\n", "s", "k", "1 ; note"},
    {"KeyBeforeAnySection", "k=1\n[s]\n", "s", "k", "<default>"},
    {"KeyOfAnotherSection", "[t]\nk=1\n[s]\n", "s", "k", "<default>"},
    {"SectionWithoutClosingBracket", "[s\nk=v\n", "s", "k", "v"},
    {"LineWithoutEquals", "[s]\nk\nk=v\n", "s", "k", "v"},
    {"MissingSection", "[t]\nk=1\n", "s", "k", "<default>"},
    {"MissingKey", "[s]\nj=1\n", "s", "k", "<default>"},
    {"EmptyFile", "", "s", "k", "<default>"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProfileRead, ::testing::ValuesIn(kReadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, MissingFileGivesTheDefault) {
  // First the file is missing, then its directory as well; both are ordinary cases and not errors.
  EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", "absent.ini"), "dflt");
  EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", (dir_ / "no" / "x.ini").string()), "dflt");
}

struct WriteCase {
  const char* name;
  const char* before;  // nullptr: no file
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

class ProfileWrite : public ProfileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWrite, Writes) {
  const WriteCase& c = GetParam();
  if (c.before) WriteText(File(), c.before);
  ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, File().string()));
  // The whole file is compared byte for byte, so a change to line ends, comments or blanks outside
  // the written entry fails the test.
  EXPECT_EQ(ReadText(File()), c.after);
  EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "<default>", File().string()), c.value);
}

// A replaced line keeps its text up to the value, including the name's spelling and the blanks
// around the equals sign. A new key goes right after the last key of its section, before comments
// and blank lines that follow: with a=1 and then "; s ends", k=2 lands between them. An added line
// takes the line end in use there, and a last line without one gets it first, as in
// NoNewlineAtEndNewSection.
const WriteCase kWriteCases[] = {
    {"NewFile", nullptr, "language", "param", "2", "[language]\nparam=2\n"},
    {"EmptyFile", "", "s", "k", "1", "[s]\nk=1\n"},
    {"ReplacesOnlyItsLine", "; top\n\n[s]\n; note\nk = 1\n\nj=2\n", "s", "k", "5",
     "; top\n\n[s]\n; note\nk = 5\n\nj=2\n"},
    {"KeepsTheNamesSpelling", "[Language]\n  PARAM\t= 0\n", "language", "param", "1",
     "[Language]\n  PARAM\t= 1\n"},
    {"AppendsAfterTheLastKeyOfItsSection", "[s]\na=1\n; s ends\n\n[t]\nx=1\n", "s", "k", "2",
     "[s]\na=1\nk=2\n; s ends\n\n[t]\nx=1\n"},
    {"EmptySection", "[s]\n[t]\n", "s", "k", "1", "[s]\nk=1\n[t]\n"},
    {"AppendsANewSectionAtTheEnd", "[s]\na=1\n\n; end\n", "t", "k", "1",
     "[s]\na=1\n\n; end\n[t]\nk=1\n"},
    {"FirstOfDuplicateSections", "[s]\nk=1\n[s]\nk=1\n", "s", "k", "2", "[s]\nk=2\n[s]\nk=1\n"},
    {"FirstOfDuplicateKeys", "[s]\nk=1\nk=1\n", "s", "k", "2", "[s]\nk=2\nk=1\n"},
    {"KeepsCrlf", "[s]\r\na=1\r\n", "s", "k", "2", "[s]\r\na=1\r\nk=2\r\n"},
    {"KeepsCrlfOnAReplacedLine", "[s]\r\nk=1\r\n", "s", "k", "2", "[s]\r\nk=2\r\n"},
    {"KeepsEachLinesEnd", "[s]\na=1\r\n[t]\n", "t", "k", "2", "[s]\na=1\r\n[t]\nk=2\n"},
    {"NoNewlineAtEndReplaced", "[s]\nk=1", "s", "k", "2", "[s]\nk=2"},
    {"NoNewlineAtEndAppended", "[s]\na=1", "s", "k", "2", "[s]\na=1\nk=2\n"},
    {"NoNewlineAtEndNewSection", "[s]\r\na=1", "t", "k", "2", "[s]\r\na=1\r\n[t]\r\nk=2\r\n"},
    {"EmptyValue", "[s]\nk=1\n", "s", "k", "", "[s]\nk=\n"},
    {"KeepsOtherBytes", "[3]\nk=\xCF\xF0\xE8\xED\xF2\xE5\xF0\n[language]\nparam=0\n", "language",
     "param", "2", "[3]\nk=\xCF\xF0\xE8\xED\xF2\xE5\xF0\n[language]\nparam=2\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ProfileWrite, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same table, for the line editing alone.
class ProfileEdit : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ProfileEdit, EditsTheText) {
  const WriteCase& c = GetParam();
  ASSERT_TRUE(IsWritableProfileEntry(c.section, c.key, c.value));
  // The editing works on text alone, so a missing file is the same as an empty one here.
  EXPECT_EQ(SetProfileStringInText(c.before ? c.before : "", c.section, c.key, c.value), c.after);
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileEdit, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileEdit, EntriesThatCannotBeReadBack) {
  // Each entry would read back as something else: a line break in the value starts a new line, a
  // final \r is taken for part of the line end, "k=j" splits at its first equals sign, and a key
  // that starts with a semicolon or a bracket turns into a comment or a section header, even
  // behind a blank.
  const char* const refused[][3] = {{"s", "k", "1\n[t]"}, {"s", "k", "1\r"}, {"s", "k=j", "1"},
                                    {"s", "", "1"},       {"s", " \t", "1"}, {"s]", "k", "1"},
                                    {"s\n", "k", "1"},    {"s", ";k", "1"},  {"s", " [k", "1"}};
  for (const auto& e : refused) EXPECT_FALSE(IsWritableProfileEntry(e[0], e[1], e[2])) << e[1];
  // Allowed, since only the first equals sign divides the line and the blanks around the key are
  // dropped on reading.
  EXPECT_TRUE(IsWritableProfileEntry("s", " k ", "a=b; [c]"));
}

TEST_F(ProfileTest, FirstWriteCreatesTheWindowsDirectory) {
  // Neither a nor b exists yet, so the write has to create both levels.
  setenv("WINDIR", (dir_ / "a" / "b").c_str(), 1);
  ASSERT_TRUE(WritePrivateProfileString("language", "param", "1", "Grabstow.ini"));
  EXPECT_EQ(ReadText(dir_ / "a" / "b" / "Grabstow.ini"), "[language]\nparam=1\n");
}

TEST_F(ProfileTest, TextsThatCannotBeReadBackAreRefused) {
  WriteText(File(), "[s]\nk=1\n");
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "1\n[t]", File().string()));
  EXPECT_FALSE(WritePrivateProfileString("s", "k=j", "1", File().string()));
  EXPECT_FALSE(WritePrivateProfileString("s", "", "1", File().string()));
  EXPECT_FALSE(WritePrivateProfileString("s]", "k", "1", File().string()));
  // A refusal has to come before the file is touched.
  EXPECT_EQ(ReadText(File()), "[s]\nk=1\n");
}

TEST_F(ProfileTest, KeepsPermissionBits) {
  WriteText(File(), "[s]\nk=1\n");
  chmod(File().c_str(), 0640);
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", File().string()));
  struct stat st;
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The mask also covers the set-id and sticky bits. A write that puts a new file in place of the
  // old one has to carry the mode over, or 0640 would turn into the default for new files.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ProfileTest, WritesThroughASymbolicLink) {
  fs::create_directory(dir_ / "real");
  WriteText(dir_ / "real" / "x.ini", "[s]\nk=1\n");
  fs::create_symlink(dir_ / "real" / "x.ini", File());
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", File().string()));
  // Replacing the link itself by a new file would leave the target with its old text, so the write
  // has to follow the link first.
  EXPECT_TRUE(fs::is_symlink(File()));
  EXPECT_EQ(ReadText(dir_ / "real" / "x.ini"), "[s]\nk=2\n");
}

// No write may leave a half-written, emptied or stray file behind.
class ProfileWriteFailure : public ProfileTest {
 protected:
  // An empty text stands for a file that must not exist. The directory may hold nothing besides
  // file, which catches a temporary file left by a failed write.
  void ExpectUntouched(const fs::path& dir, const fs::path& file, const std::string& text) {
    if (text.empty()) {
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_EQ(ReadText(file), text);
    }
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path(), file) << "left behind: " << entry.path();
  }
};

TEST_F(ProfileWriteFailure, ReadOnlyFile) {
  WriteText(File(), "[s]\nk=1\n");
  // Root can open a file of mode 0444 for writing, and the directory would allow a replacement, so
  // under root the refusal has to rest on the mode itself.
  chmod(File().c_str(), 0444);
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", File().string()));
  ExpectUntouched(dir_, File(), "[s]\nk=1\n");
}

TEST_F(ProfileWriteFailure, FileOfAnotherUser) {
  WriteText(File(), "[s]\nk=1\n");
  chmod(File().c_str(), 0644);
  // The expected 0 means that the write returned false; a failed change of user would give 2.
  EXPECT_EQ(
      InChild([&] { return WritePrivateProfileString("s", "k", "2", File().string()); }, true), 0);
  ExpectUntouched(dir_, File(), "[s]\nk=1\n");
}

TEST_F(ProfileWriteFailure, UnwritableDirectory) {
  // The file itself is writable, its directory takes no new file: the file
  // is written in place, and a new one cannot be made.
  WriteText(File(), "[s]\nk=1\n");
  chmod(File().c_str(), 0666);
  // Without write permission on the directory the child can neither create nor rename a file in
  // it.
  chmod(dir_.c_str(), 0555);
  EXPECT_EQ(
      InChild([&] { return WritePrivateProfileString("s", "k", "2", File().string()); }, true), 1);
  // A bare name, so it resolves to dir_ through the WINDIR that the child inherits.
  EXPECT_EQ(InChild([&] { return WritePrivateProfileString("s", "k", "2", "new.ini"); }, true), 0);
  chmod(dir_.c_str(), 0755);
  ExpectUntouched(dir_, File(), "[s]\nk=2\n");
}

TEST_F(ProfileWriteFailure, DirectoryCannotBeCreated) {
  WriteText(dir_ / "plain", "not a directory");
  // The path runs through a regular file, so no directory can be created below it.
  setenv("WINDIR", (dir_ / "plain" / "sub").c_str(), 1);
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", "Grabstow.ini"));
  EXPECT_EQ(ReadText(dir_ / "plain"), "not a directory");
}

TEST_F(ProfileWriteFailure, NameIsADirectory) {
  fs::create_directory(File());
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "2", File().string()));
  EXPECT_TRUE(fs::is_directory(File()));
}

TEST_F(ProfileWriteFailure, WriteFailsMidway) {
  // The new file stops growing at 4 KiB (as on a full disk): the write must
  // fail and leave the old, larger file whole.
  std::string text = "[s]\nk=1\n; " + std::string(10000, 'x') + "\n";
  WriteText(File(), text);
  // Run in a child because the limit and the signal setting last for the rest of the process.
  EXPECT_EQ(InChild(
                [&] {
                  // Going over the limit raises SIGXFSZ, which would end the child and give -1.
                  // With the signal ignored, the write call fails with an error that the function
                  // has to handle.
                  signal(SIGXFSZ, SIG_IGN);
                  // The text is 10011 bytes long, so the new file fails after some data has
                  // already been written.
                  rlimit limit{4096, 4096};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return WritePrivateProfileString("s", "k", "2", File().string());
                },
                false),
            0);
  ExpectUntouched(dir_, File(), text);
}

// Files the profile functions refuse: each reads as missing and is left as
// it is by a write. A FIFO must not make either wait for a writer.
struct RefusedCase {
  const char* name;
  // Creates the refused object at the given path, before the child is started.
  std::function<void(const fs::path&)> make;
};

class ProfileRefused : public ProfileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ProfileRefused, ReadsAsMissingAndIsNotWritten) {
  GetParam().make(File());
  // symlink_status looks at the link and not at its target, so the link to a device must still be
  // a link afterwards.
  const auto before = fs::symlink_status(File()).type();
  const std::string path = File().string();
  // In a child with an alarm, so that a blocking open fails the test
  // instead of hanging it.
  EXPECT_EQ(InChild(
                [&] {
                  // If an open or a read blocks, SIGALRM ends the child after 20 seconds and
                  // InChild returns -1 instead of 1.
                  alarm(20);
                  // The result is 1 only if all three hold: the default is returned, the whole
                  // text reads as empty and the write is refused.
                  return GetPrivateProfileString("s", "k", "dflt", path) == "dflt" &&
                         ReadProfileFile(path).empty() &&
                         !WritePrivateProfileString("s", "k", "2", path);
                },
                false),
            1);
  EXPECT_EQ(fs::symlink_status(File()).type(), before);
  for (const auto& entry : fs::directory_iterator(dir_))
    EXPECT_EQ(entry.path(), File()) << "left behind: " << entry.path();
}

std::string LargeFile(std::size_t size) {
  // These 8 bytes are a valid entry, so a file refused for its size would otherwise have answered
  // "1". The padding is one long comment line without a line end.
  std::string text = "[s]\nk=1\n";
  text.resize(size, ';');
  return text;
}

// The link to /dev/zero shows that the target's type counts, as reading it would never reach an
// end. The two large files are regular and well formed, so only their size can rule them out.
const RefusedCase kRefusedCases[] = {
    {"Fifo", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
    {"DeviceThroughALink", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
    {"TenMegabytes", [](const fs::path& p) { WriteText(p, LargeFile(10 << 20)); }},
    {"OneByteOverTheLimit",
     [](const fs::path& p) { WriteText(p, LargeFile(kMaxProfileFileSize + 1)); }},
};

INSTANTIATE_TEST_SUITE_P(Table, ProfileRefused, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTest, AFileOfTheLimitsSizeIsRead) {
  WriteText(File(), LargeFile(kMaxProfileFileSize));
  EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", File().string()), "1");
  // Replacing "1" by "2" keeps the size exactly at the limit, which is still allowed.
  ASSERT_TRUE(WritePrivateProfileString("s", "k", "2", File().string()));
  EXPECT_EQ(GetPrivateProfileString("s", "k", "dflt", File().string()), "2");
  // A write that would take it past the limit is refused.
  EXPECT_FALSE(WritePrivateProfileString("s", "j", "3", File().string()));
  // One byte longer than the value it replaces, and thus one byte over the limit.
  EXPECT_FALSE(WritePrivateProfileString("s", "k", "22", File().string()));
  // substr(8) drops the original entry and leaves the padding, which has to be unchanged after the
  // two refused writes.
  EXPECT_EQ(ReadText(File()), "[s]\nk=2\n" + LargeFile(kMaxProfileFileSize).substr(8));
}

TEST_F(ProfileTest, ATextReadOnceAnswersLikeTheFile) {
  WriteText(File(), "[S]\nk = \"a b\" \n[t]\nk=2\n");
  const std::string text = ReadProfileFile(File().string());
  // Emptied after reading, so the answers below can come only from the text held in memory.
  WriteText(File(), "");
  EXPECT_EQ(GetProfileStringFromText(text, "s", "K", "-"), "a b");
  EXPECT_EQ(GetProfileStringFromText(text, "t", "k", "-"), "2");
  EXPECT_EQ(GetProfileStringFromText(text, "u", "k", "-"), "-");
  // A missing file gives an empty text, in which each lookup then finds its default.
  EXPECT_EQ(ReadProfileFile("absent.ini"), "");
}

}  // namespace

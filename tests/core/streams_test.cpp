/*
 * Exercises memory streams and file streams through the same operations: counted reads and writes,
 * seeking, resizing, and the variants that raise when fewer bytes move than were asked for. The
 * memory tests compare the whole content after steps that could expose old bytes. The file tests
 * work in a temporary folder of their own and often look at the closed file from outside the
 * stream, because small writes may still wait inside an open one. The replacement cases are a
 * table: each sets up a target, writes to it and checks the result, and one shared test body then
 * scans the folder for leftovers.
 */
#include "platform/core/streams.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/core/pagebuffer.h"
#include "tests/tempdir.h"

namespace {

// Takes the content from memory, so the stream's position neither matters nor moves. The size is
// passed along because the content may hold zero bytes, at which a plain C string would end.
std::string Bytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

TEST(MemoryStream, WriteReadCountsAndPositions) {
  TMemoryStream s;
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Write("hello", 5), 5u);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Size(), 5);

  s.SetPosition(1);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_EQ(s.Position(), 4);
  EXPECT_EQ(s.Read(buf, 8), 1u) << "only what is left";
  EXPECT_EQ(s.Read(buf, 8), 0u);
  EXPECT_EQ(s.Position(), 5);

  // Overwrite in the middle, then extend past the end.
  s.SetPosition(3);
  // From position 3 of 5 bytes, the first two bytes replace "lo" and the other five extend the
  // stream, giving 10 bytes in all.
  EXPECT_EQ(s.Write("LOWORLD", 7), 7u);
  EXPECT_EQ(Bytes(s), "helLOWORLD");
}

TEST(MemoryStream, SeekOriginsAndClamping) {
  TMemoryStream s;
  s.WriteBuffer("0123456789", 10);
  EXPECT_EQ(s.Seek(3, TSeekOrigin::soFromBeginning), 3);
  EXPECT_EQ(s.Seek(2, TSeekOrigin::soFromCurrent), 5);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soFromEnd), 9);
  EXPECT_EQ(s.Seek(-100, TSeekOrigin::soFromCurrent), 0) << "clamped to 0";
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soFromBeginning), 0);
  // The end is at 10, so the sum is -1. A sum below zero becomes position 0 from each of the three
  // origins and raises nothing.
  EXPECT_EQ(s.Seek(-11, TSeekOrigin::soFromEnd), 0);

  // Beyond the end: reading gives nothing, writing fills the gap with zeros.
  EXPECT_EQ(s.Seek(12, TSeekOrigin::soFromBeginning), 12);
  char c;
  EXPECT_EQ(s.Read(&c, 1), 0u);
  EXPECT_EQ(s.Size(), 10);
  s.WriteBuffer("x", 1);
  // The length 13 is given explicitly since the literal contains zeros: ten digits, zeros at 10
  // and 11, and the "x" at 12. Seeking alone left the size at 10; the write made the gap.
  EXPECT_EQ(Bytes(s), std::string("0123456789\0\0x", 13));
}

TEST(MemoryStream, SetSizeGrowsWithZerosAndShrinksPosition) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetSize(6);
  EXPECT_EQ(s.Position(), 3) << "position stays";
  EXPECT_EQ(Bytes(s), std::string("abc\0\0\0", 6));
  s.SetPosition(5);
  // Position 5 would lie beyond the new size of 2, so it has to move. In the growth above,
  // position 3 was still inside and stayed.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2) << "position pulled back to the new end";
  EXPECT_EQ(Bytes(s), "ab");
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, SizedThenOverwrittenFromStartKeepsSize) {
  TMemoryStream s;
  s.WriteBuffer("old content here", 16);
  s.SetSize(4);
  // Shrinking left the position at the end, 4. Without going back to 0 the write would append and
  // give "old new!".
  s.SetPosition(0);
  s.WriteBuffer("new!", 4);
  EXPECT_EQ(Bytes(s), "new!");
}

// The operations writers and readers ask of any stream, through TStream.
TEST(MemoryStream, RewriteAndDirectMemory) {
  TMemoryStream m;
  m.WriteBuffer("old content here", 16);
  TStream& s = m;
  s.Rewrite(6);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(Bytes(m), "old co") << "exactly the size";
  EXPECT_FALSE(s.WriteFailed());

  // Bytes written in place are dropped by shrinking like any others.
  TMemoryStream fresh;
  fresh.Rewrite(6);
  // Asked for only after Rewrite has given the stream its 6 bytes, so the copy below fits. The
  // copy bypasses Write, so the stream learns nothing of which bytes were filled; growing back
  // from 2 to 6 must still show zeros, not "rect".
  std::uint8_t* direct = static_cast<TStream&>(fresh).DirectMemory();
  ASSERT_NE(direct, nullptr);
  std::memcpy(direct, "direct", 6);
  fresh.SetSize(2);
  fresh.SetSize(6);
  EXPECT_EQ(Bytes(fresh), std::string("di\0\0\0\0", 6));

  s.SetPosition(2);
  // Here s is still the first stream, 6 bytes long after Rewrite. The megabyte is room for later
  // writes and must not show up as content.
  s.ReserveWrite(1 << 20);
  EXPECT_EQ(s.Size(), 6) << "reserving changes neither size nor position";
  EXPECT_EQ(s.Position(), 2);
}

TEST(MemoryStream, WholeCountVariantsRaise) {
  TMemoryStream s;
  s.WriteBuffer("ab", 2);
  s.SetPosition(0);
  char buf[4];
  try {
    // Two bytes are left and three are wanted. Read would return the short count 2; ReadBuffer
    // turns it into an exception.
    s.ReadBuffer(buf, 3);
    FAIL() << "no exception";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  s.ReadBuffer(buf, 0);  // nothing to move, nothing raised
}

TEST(MemoryStream, CopyFromPartAndWhole) {
  TMemoryStream source;
  source.WriteBuffer("0123456789", 10);
  source.SetPosition(4);

  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(Bytes(part), "456");
  EXPECT_EQ(source.Position(), 7);

  TMemoryStream whole;
  whole.WriteBuffer(">", 1);
  // The source stands at 7 after the partial copy, so a count of 0 has to rewind it to deliver all
  // 10 bytes. The target is not rewound: the bytes land after the ">".
  EXPECT_EQ(whole.CopyFrom(source, 0), 10) << "0 copies the whole source from its start";
  EXPECT_EQ(Bytes(whole), ">0123456789");

  TMemoryStream tooMuch;
  source.SetPosition(8);
  // Only "89" is left from position 8, so a copy of 5 cannot be completed. A count other than 0 is
  // a demand, not an upper limit.
  EXPECT_THROW(tooMuch.CopyFrom(source, 5), EReadError);
}

// A borrowing stream takes an image-sized block from the lender, reads as
// it was written (growth as zeros, whatever the lent bytes held), and gives
// the block back when it goes; other streams never ask.
TEST(MemoryStream, BorrowingStreamTakesLentMemoryAndGivesItBack) {
  constexpr std::size_t kSize = 3 << 20;
  // The test keeps one reference itself, so a use count of 1 means the block is free and 2 means a
  // stream holds it.
  auto lent = std::make_shared<PageBuffer>(kSize);
  // A non-zero fill, so that any lent byte passed off as fresh zeros shows up as 0x5A.
  std::memset(lent->data(), 0x5A, kSize);
  int asked = 0;
  SetSpareMemoryLender([&](std::size_t size) {
    ++asked;
    // Lends only while no one else holds the block and the request fits in it. A null answer makes
    // the stream use memory of its own.
    return lent.use_count() == 1 && size <= kSize ? lent : nullptr;
  });
  {
    TMemoryStream plain;
    plain.SetCapacity(kSize);
    EXPECT_EQ(asked, 0);
  }
  {
    TMemoryStream stream;
    stream.SetBorrowing(true);
    stream.SetCapacity(2 << 20);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stream.Memory(), lent->data());
    EXPECT_EQ(lent.use_count(), 2);
    stream.WriteBuffer("abc", 3);
    stream.SetSize(10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 10),
              std::string("abc\0\0\0\0\0\0\0", 10));
    // At five bytes over the block the lender has to refuse. The stream must carry its content
    // over to the new memory, drop its reference and still read zeros past the old block, at index
    // kSize.
    stream.SetSize(kSize + 5);  // beyond the lent block: its own memory
    EXPECT_NE(stream.Memory(), lent->data());
    EXPECT_EQ(lent.use_count(), 1);
    EXPECT_EQ(stream.Memory()[1], 'b');
    EXPECT_EQ(stream.Memory()[kSize], 0);
  }
  {
    TMemoryStream stream;
    stream.SetBorrowing(true);
    stream.SetSize(kSize);
    EXPECT_EQ(stream.Memory(), lent->data());
    EXPECT_EQ(stream.Memory()[kSize - 1], 0) << "a lent block reads as zeros where unwritten";
  }
  EXPECT_EQ(lent.use_count(), 1) << "given back";
  // The lender refers to local variables of this test, so it must be removed before they go out of
  // scope; a later borrowing stream would otherwise call into dead ones.
  SetSpareMemoryLender(nullptr);
}

TEST(MemoryStream, LoadFromStreamReplacesContent) {
  TMemoryStream source;
  source.WriteBuffer("payload", 7);  // position at the end: loading reads from the start
  TMemoryStream target;
  // Longer than the 7 bytes loaded over it, so a load that failed to shrink the stream would leave
  // a tail.
  target.WriteBuffer("something longer than that", 26);
  target.LoadFromStream(source);
  EXPECT_EQ(Bytes(target), "payload");
  EXPECT_EQ(target.Position(), 0);
}

class FileStreamTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return temp_.File(name); }
  TempDir temp_{"core-streams"};
  // Initialised from temp_, so it must stay declared after it: members are initialised in the
  // order of their declaration.
  const std::string dir_ = temp_.Path().string();
};

TEST_F(FileStreamTest, CreateWriteReopenRead) {
  const std::string name = Path("a.bin");
  {
    TFileStream f(name, fmCreate);
    EXPECT_EQ(f.FileName(), name);
    EXPECT_EQ(f.Write("abcdef", 6), 6u);
    EXPECT_EQ(f.Position(), 6);
    EXPECT_EQ(f.Size(), 6);
    EXPECT_EQ(f.Position(), 6) << "Size keeps the position";
    EXPECT_EQ(f.Seek(-2, TSeekOrigin::soFromEnd), 4);
    EXPECT_EQ(f.Seek(-10, TSeekOrigin::soFromCurrent), 0) << "clamped";
    char buf[4];
    EXPECT_EQ(f.Read(buf, 4), 4u) << "a created file is readable too";
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_FALSE(f.WriteFailed());
  }
  TFileStream r(name, fmOpenRead);
  char buf[10];
  EXPECT_EQ(r.Read(buf, 10), 6u);
  EXPECT_EQ(std::string(buf, 6), "abcdef");
  EXPECT_EQ(r.Read(buf, 10), 0u);
  // A read-only stream moves nothing on Write and says so.
  EXPECT_EQ(r.Write("x", 1), 0u);
  EXPECT_TRUE(r.WriteFailed());
}

TEST_F(FileStreamTest, OperationsOfStreamsNotInMemory) {
  TFileStream f(Path("e.bin"), fmCreate);
  TStream& s = f;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.DirectMemory(), nullptr);
  s.ReserveWrite(100);
  // Unlike the memory stream, which takes on the given size at once, a file stream only goes back
  // to the start here; its 6 bytes stay although 3 were announced.
  s.Rewrite(3);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Size(), 6) << "rewritten by the writes that follow";
  EXPECT_FALSE(s.WriteFailed());
}

TEST_F(FileStreamTest, CreateEmptiesAnExistingFile) {
  const std::string name = Path("b.bin");
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("0123456789", 10);
  }
  {
    TFileStream f(name, fmCreate);
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("xy", 2);
  }
  EXPECT_EQ(std::filesystem::file_size(name), 2u);
}

TEST_F(FileStreamTest, SetSizeTruncatesAndExtends) {
  const std::string name = Path("c.bin");
  TFileStream f(name, fmCreate);
  f.WriteBuffer("0123456789", 10);
  f.SetSize(4);
  EXPECT_EQ(f.Size(), 4);
  EXPECT_EQ(f.Position(), 4);
  f.SetSize(8);
  EXPECT_EQ(f.Size(), 8);
}

TEST_F(FileStreamTest, FailuresNameTheFile) {
  const std::string missingDir = Path("no/such/dir/x.BMP");
  try {
    TFileStream f(missingDir, fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file " + missingDir);
  }
  const std::string missing = Path("missing.bin");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file " + missing);
  }
  // The system lets a directory be opened for reading, so a successful open is not enough: the
  // stream has to notice the directory itself.
  EXPECT_THROW(TFileStream(dir_, fmOpenRead), EFOpenError) << "a directory is no file";
  EXPECT_THROW(TFileStream(dir_, fmCreate), EFCreateError);
  EXPECT_THROW(TFileStream("", fmCreate), EFCreateError);
}

TEST_F(FileStreamTest, FullDiskGivesShortCountAndWriteError) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  // This device opens normally but fails every write with "no space left", which gives a full disk
  // without filling one.
  TFileStream f("/dev/full", fmOpenWrite);
  // A small write waits to go out with the next ones; the failure shows once
  // it is written, at the latest when the stream is asked.
  EXPECT_EQ(f.Write("abc", 3), 3u);
  EXPECT_TRUE(f.WriteFailed());
  EXPECT_EQ(f.Write("abc", 3), 0u) << "nothing goes after a gap";
  // A large one meets the failure itself.
  TFileStream g("/dev/full", fmOpenWrite);
  const std::string large(std::size_t{1} << 20, 'x');
  EXPECT_EQ(g.Write(large.data(), large.size()), 0u);
  EXPECT_TRUE(g.WriteFailed());
  try {
    // The failure of f is lasting, so this write moves 0 of 3 bytes, and WriteBuffer reports the
    // short count as an exception.
    f.WriteBuffer("abc", 3);
    FAIL() << "no exception";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

// Write system calls this process has made so far.
long WriteCalls() {
  // The file consists of "name: value" pairs, so the loop reads a word with its colon, then its
  // number. If it cannot be opened, the loop never runs and the result is -1, which makes the
  // caller skip its test.
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return -1;
}

// Small writes (a JPEG file's 4 KiB pieces) reach the file together, in
// order, also around reads, seeks and size changes in between.
TEST_F(FileStreamTest, SmallWritesGoOutTogether) {
  if (WriteCalls() < 0) GTEST_SKIP() << "no write counts in /proc/self/io";
  const std::string name = Path("pieces.bin");
  std::string expected;
  {
    TFileStream f(name, fmCreate);
    std::string piece(4096, '\0');
    const long before = WriteCalls();
    for (int i = 0; i < 256; ++i) {  // 1 MiB
      std::fill(piece.begin(), piece.end(), static_cast<char>('a' + i % 26));
      f.WriteBuffer(piece.data(), piece.size());
      expected += piece;
    }
    // Written singly, the 256 pieces would cost 256 calls. The count is taken before Size, which
    // must include bytes still waiting.
    EXPECT_LE(WriteCalls() - before, 4) << "1 MiB in 4 KiB pieces";
    EXPECT_EQ(f.Size(), static_cast<std::int64_t>(expected.size()));
    f.WriteBuffer("tail", 4);
    expected += "tail";
    // Two bytes before the border of the first two pieces, so the read gets "aa" and "bb". It ends
    // at 4098, which is where "XY" then goes.
    f.SetPosition(4094);
    char two[4];
    f.ReadBuffer(two, 4);
    EXPECT_EQ(std::string(two, 4), "aabb");
    f.WriteBuffer("XY", 2);  // over bytes 4098 and 4099
    expected.replace(4098, 2, "XY");
    f.SetSize(static_cast<std::int64_t>(expected.size()) - 1);
    expected.pop_back();
    // Cutting one byte left "tai" at the end. Going to the end explicitly makes the "!" land there
    // wherever SetSize left the position, giving "tai!".
    f.Seek(0, TSeekOrigin::soFromEnd);
    f.WriteBuffer("!", 1);
    expected += "!";
    EXPECT_FALSE(f.WriteFailed());
  }
  std::ifstream in(name, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written.size(), expected.size());
  EXPECT_TRUE(written == expected);
}

TEST_F(FileStreamTest, MemoryStreamFileRoundTrip) {
  TMemoryStream m;
  m.WriteBuffer("round trip", 10);
  m.SaveToFile(Path("d.bin"));
  TMemoryStream back;
  back.LoadFromFile(Path("d.bin"));
  EXPECT_EQ(Bytes(back), "round trip");
  EXPECT_THROW(back.LoadFromFile(Path("none")), EFOpenError);
  EXPECT_EQ(Bytes(back), "round trip") << "a failed load keeps the content";
}

// Reads the file without the streams under test. A missing file gives an empty string, the same as
// an empty one.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes "new" to target through a replacing stream and commits.
void Replace(const std::string& target) {
  TFileStream f(target, fmReplace);
  f.WriteBuffer("new", 3);
  f.Commit();
}

// Where a replacing stream writes, and what it leaves: the named file gets
// the bytes only at Commit, whole; a failure leaves the earlier file and no
// temporary one.
struct ReplaceCase {
  // Becomes part of the test's name, so it must be unique and consist of letters, digits and
  // underscores only.
  const char* name;
  // Makes the scene in dir; returns the name to write.
  std::function<std::string(const std::string& dir)> make;
  // Checks the outcome; the folder is checked for leftovers afterwards.
  std::function<void(const std::string& dir, const std::string& target)> check;
};

// Found by GoogleTest through the namespace of ReplaceCase; without it a case would be printed as
// raw bytes.
void PrintTo(const ReplaceCase& c, std::ostream* os) {
  *os << c.name;
}

// FileStreamTest is already a test fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class FileReplace : public FileStreamTest, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(FileReplace, WritesWholeOrNotAtAll) {
  const std::string target = GetParam().make(dir_);
  GetParam().check(dir_, target);
  // Any name starting with a dot counts as a leftover, so no case may create such a file itself.
  // The search goes into subfolders because a linked target can lie in one.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_))
    EXPECT_NE(entry.path().filename().string().front(), '.') << "left behind: " << entry.path();
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  // Keeps the permission, set-id and sticky bits and drops the file type, so results compare
  // directly with values such as 0640.
  return st.st_mode & 07777;
}

const ReplaceCase kReplaceCases[] = {
    {"NewFile", [](const std::string& dir) { return dir + "/a.bmp"; },
     [](const std::string&, const std::string& target) {
       Replace(target);
       EXPECT_EQ(ReadText(target), "new");
       // The mask can only be read by setting it, so it is put back at once. This comes after the
       // write, which must run under the real mask; with 022 the expected mode is 0644.
       const mode_t mask = umask(0);
       umask(mask);
       EXPECT_EQ(ModeOf(target), 0666 & ~mask);
     }},
    {"KeepsPermissionBits",
     [](const std::string& dir) {
       std::ofstream(dir + "/a.bmp") << "old, longer";
       chmod((dir + "/a.bmp").c_str(), 0640);
       return dir + "/a.bmp";
     },
     [](const std::string&, const std::string& target) {
       Replace(target);
       EXPECT_EQ(ReadText(target), "new");
       EXPECT_EQ(ModeOf(target), 0640u);
     }},
    {"ThroughASymbolicLink",
     [](const std::string& dir) {
       std::filesystem::create_directory(dir + "/real");
       std::ofstream(dir + "/real/a.bmp") << "old";
       std::filesystem::create_symlink("real/a.bmp", dir + "/link.bmp");
       return dir + "/link.bmp";
     },
     [](const std::string& dir, const std::string& target) {
       Replace(target);
       // Renaming a new file onto the link's own name would destroy the link and leave the real
       // file old; both are checked.
       EXPECT_TRUE(std::filesystem::is_symlink(target));
       EXPECT_EQ(ReadText(dir + "/real/a.bmp"), "new");
     }},
    {"DeviceWrittenDirectly",
     [](const std::string& dir) {
       std::filesystem::create_symlink("/dev/null", dir + "/null");
       return dir + "/null";
     },
     [](const std::string&, const std::string& target) {
       Replace(target);
       EXPECT_TRUE(std::filesystem::is_symlink(target));
       EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
     }},
    {"InPlaceWhereNoTemporaryNameFits",
     [](const std::string& dir) {
       // 250 characters leave no room for the temporary name's additions.
       const std::string target = dir + "/" + std::string(250, 'n');
       std::ofstream(target) << "old, longer";
       return target;
     },
     [](const std::string&, const std::string& target) {
       Replace(target);
       EXPECT_EQ(ReadText(target), "new");
     }},
    {"ReadOnlyFileIsRefused",
     [](const std::string& dir) {
       std::ofstream(dir + "/a.bmp") << "old";
       chmod((dir + "/a.bmp").c_str(), 0444);
       return dir + "/a.bmp";
     },
     [](const std::string&, const std::string& target) {
       // Renaming over a file needs write permission on the folder only, so the refusal must come
       // from looking at the file's own mode.
       EXPECT_THROW(Replace(target), EFCreateError);
       EXPECT_EQ(ReadText(target), "old");
     }},
    {"WithoutCommitNothingChanges",
     [](const std::string& dir) {
       std::ofstream(dir + "/a.bmp") << "old";
       return dir + "/a.bmp";
     },
     [](const std::string& dir, const std::string& target) {
       {
         TFileStream f(target, fmReplace);
         f.WriteBuffer("new", 3);
       }
       EXPECT_EQ(ReadText(target), "old");
       {
         // The same with no earlier file: an abandoned stream must not leave even an empty file
         // under the new name.
         TFileStream f(dir + "/b.bmp", fmReplace);
         f.WriteBuffer("new", 3);
       }
       EXPECT_FALSE(std::filesystem::exists(dir + "/b.bmp"));
     }},
    {"FailedWriteKeepsTheEarlierFile",
     [](const std::string& dir) {
       std::ofstream(dir + "/a.bmp") << "old";
       return dir + "/a.bmp";
     },
     [](const std::string&, const std::string& target) {
       // The file stops growing at 4 KiB, as on a full disk; all of it
       // waits in the write-behind block until Commit.
       const pid_t pid = fork();
       // Done in a child process, so that the size limit and the ignored signal do not affect the
       // tests that follow.
       if (pid == 0) {
         // By default this signal ends the process when the limit is passed; ignored, it lets the
         // write fail with an error instead.
         signal(SIGXFSZ, SIG_IGN);
         const rlimit limit{4096, 4096};
         setrlimit(RLIMIT_FSIZE, &limit);
         try {
           TFileStream f(target, fmReplace);
           const std::string bytes(10000, 'x');
           f.WriteBuffer(bytes.data(), bytes.size());
           f.Commit();
         } catch (const EWriteError&) {
           // By now the stream has left its scope and been destroyed, so its cleanup has run.
           // Leaving with _exit keeps the child from running the rest of the test or the fixture's
           // cleanup a second time.
           _exit(1);
         }
         _exit(0);
       }
       int status = 0;
       waitpid(pid, &status, 0);
       // The exit status means something only if the child exited by itself. Status 0 would mean
       // that Commit accepted a truncated file.
       EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "EWriteError at Commit";
       EXPECT_EQ(ReadText(target), "old");
     }},
};

INSTANTIATE_TEST_SUITE_P(Targets, FileReplace, ::testing::ValuesIn(kReplaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

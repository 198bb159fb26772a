// Writing files through FileReplacement: temporary names, leftovers, links,
// FIFOs and replacements on a disk with room for one copy only.

#include "platform/core/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/core/exceptions.h"
#include "platform/core/graphics.h"
#include "platform/core/streams.h"
#include "tests/tempdir.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A replacement takes a new file (a new inode) whatever the target's name's
// length: a second link to the old file keeps the old bytes.
TEST(FileReplacementNames, LongNamesStillGetATemporaryFile) {
  for (std::size_t length : {1u, 200u, 243u, 250u, 255u}) {
    TempDir dir;
    const std::string target = dir.File(std::string(length, 'n'));
    WriteText(target, "old");
    ASSERT_EQ(link(target.c_str(), dir.File("second").c_str()), 0);
    EXPECT_TRUE(WriteFileAtomically(target, "new", WriteMode::Replace)) << length;
    EXPECT_EQ(ReadText(target), "new") << length;
    EXPECT_EQ(ReadText(dir.File("second")), "old") << length << ": written in place";
    EXPECT_EQ(Names(dir.Path()).size(), 2u) << length << ": a temporary file left";
  }
}

// A writer that holds a temporary file's lock, in a process of its own.
class LockHolder {
 public:
  explicit LockHolder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(path.c_str(), O_RDWR);
      flock(fd, LOCK_EX);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
  }
  ~LockHolder() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_;
};

TEST(FileReplacementLeftovers, OnlyUnheldTemporaryFilesOfThisUserGo) {
  TempDir dir;
  const std::string stale = ".grabstow-0123456789abcdef.tmp";
  const std::string held = ".grabstow-fedcba9876543210.tmp";
  const std::string othersUser = ".grabstow-00000000000000aa.tmp";
  const std::string folder = ".grabstow-00000000000000bb.tmp";
  const std::string fifo = ".grabstow-00000000000000cc.tmp";
  const std::vector<std::string> notOurs = {
      ".grabstow-0123456789abcde.tmp",    // too short
      ".grabstow-0123456789abcdef0.tmp",  // too long
      ".grabstow-0123456789ABCDEF.tmp",   // not our digits
      ".grabstow-0123456789abcdeg.tmp",
      ".grabstow-0123456789abcdef.tmp.bak",
      "grabstow-0123456789abcdef.tmp",
      ".Screen01.BMP.1234.1.tmp",
      "Screen01.BMP",
  };
  for (const std::string& name : notOurs) WriteText(dir.File(name), "x");
  WriteText(dir.File(stale), "x");
  WriteText(dir.File(held), "x");
  WriteText(dir.File(othersUser), "x");
  fs::create_directory(dir.File(folder));
  ASSERT_EQ(mkfifo(dir.File(fifo).c_str(), 0600), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(dir.File(othersUser).c_str(), 65534, 65534), 0);
  }
  LockHolder writer(dir.File(held));

  RemoveStaleTemporaryFiles(dir.Path().string());
  EXPECT_FALSE(fs::exists(dir.File(stale)));
  EXPECT_TRUE(fs::exists(dir.File(held)));
  if (root) {
    EXPECT_TRUE(fs::exists(dir.File(othersUser)));
  }
  EXPECT_TRUE(fs::is_directory(dir.File(folder)));
  EXPECT_TRUE(fs::is_fifo(dir.File(fifo)));
  for (const std::string& name : notOurs) EXPECT_TRUE(fs::exists(dir.File(name))) << name;
}

// A save killed in the middle leaves its temporary file; the next save into
// that folder, to any name, removes it.
TEST(FileReplacementLeftovers, TheNextSaveIntoTheFolderRemovesThem) {
  TempDir dir;
  const pid_t pid = fork();
  if (pid == 0) {
    FileReplacement file;
    if (!file.Open(dir.File("Screen00.BMP"), WriteMode::Replace)) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  ASSERT_EQ(Names(dir.Path()).size(), 1u);
  EXPECT_TRUE(WriteFileAtomically(dir.File("Screen01.BMP"), "new", WriteMode::Replace));
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"Screen01.BMP"});
}

struct FollowCase {
  const char* what;
  mode_t folderMode;
  uid_t folderOwner;
  uid_t linkOwner;
  bool followed;
};

TEST(FileReplacementLinks, FollowedWhereTheSystemWouldFollowThem) {
  const uid_t me = 1000, other = 1001, owner = 1002;
  const FollowCase cases[] = {
      {"a private folder, another's link", 0755, owner, other, true},
      {"world-writable, not sticky", 0777, owner, other, true},
      {"sticky, not world-writable", 01775, owner, other, true},
      {"shared folder, the writer's own link", 01777, owner, me, true},
      {"shared folder, the folder owner's link", 01777, owner, owner, true},
      {"shared folder, another's link", 01777, owner, other, false},
      {"shared folder of root, another's link", 01777, 0, other, false},
  };
  for (const FollowCase& c : cases) {
    struct stat folder = {};
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = c.folderOwner;
    EXPECT_EQ(MayFollowLink(c.linkOwner, folder, me), c.followed) << c.what;
  }
}

// As root in a shared folder, another user's link to a root's file is not
// written through; the root's own link is.
TEST(FileReplacementLinks, AnotherUsersLinkInASharedFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make another user's link";
  TempDir dir;
  const std::string shared = dir.File("shared");
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string secret = dir.File("secret");
  WriteText(secret, "secret");
  const std::string planted = shared + "/out.jpg";
  ASSERT_EQ(symlink(secret.c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), 65534, 65534), 0);

  FileReplacement file;
  errno = 0;
  EXPECT_FALSE(file.Open(planted, WriteMode::Replace));
  EXPECT_EQ(errno, EACCES);
  EXPECT_THROW(TMemoryStream().SaveToFile(planted), EFCreateError);
  EXPECT_EQ(ReadText(secret), "secret");
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_TRUE(WriteTarget(planted).empty());

  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
  EXPECT_TRUE(WriteFileAtomically(planted, "mine", WriteMode::Replace));
  EXPECT_EQ(ReadText(secret), "mine");
}

TEST(FileReplacementFifo, OneThatNobodyReadsIsRefusedAtOnce) {
  TempDir dir;
  const std::string fifo = dir.File("Screen01.BMP");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FileReplacement file;
  errno = 0;
  EXPECT_FALSE(file.Open(fifo, WriteMode::Replace));
  EXPECT_EQ(errno, ENXIO);
  EXPECT_THROW(TFileStream(fifo, fmReplace), EFCreateError);

  // One that a process reads takes the bytes, and blocks as any file does.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(file.Open(fifo, WriteMode::Replace));
  EXPECT_EQ(fcntl(file.Descriptor(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(write(file.Descriptor(), "bytes", 5), 5);
  EXPECT_TRUE(file.Commit(false));
  char buf[8] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 5);
  close(reader);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

struct RoomCase {
  const char* what;
  std::uint64_t size, freeBytes, freedBytes, block;
  bool fits;
};

TEST(FileReplacementRoom, NewFileFitsInTheRoomTheOldOneFrees) {
  const RoomCase cases[] = {
      {"the same size", 10000, 0, 12288, 4096, true},
      {"smaller", 100, 0, 4096, 4096, true},
      {"one block more than the old file", 12289, 0, 12288, 4096, false},
      {"the rest in free room", 12289, 4096, 12288, 4096, true},
      {"partial free blocks do not count", 12289, 4095, 12288, 4096, false},
      {"empty", 0, 0, 0, 4096, true},
      {"nothing freed", 1, 0, 0, 4096, false},
      {"no block size", 5, 2, 3, 0, true},
      {"huge free room", ~std::uint64_t{0}, ~std::uint64_t{0}, 4096, 4096, true},
  };
  for (const RoomCase& c : cases)
    EXPECT_EQ(NewFileFits(c.size, c.freeBytes, c.freedBytes, c.block), c.fits) << c.what;
}

// A small real file system of its own, mounted in a mount namespace of this
// test process alone.
class SmallDisk : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a file system";
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);
    ASSERT_EQ(mount("snaprook-test", dir_.Path().c_str(), "tmpfs", 0, "size=256k,nr_inodes=64"), 0)
        << strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) umount2(dir_.Path().c_str(), MNT_DETACH);
  }
  // A 24-bit bitmap whose BMP file is about kb KiB.
  static TBitmap Picture(int kb, std::uint8_t shade) {
    TBitmap bitmap;
    bitmap.SetSize(256, kb * 4 / 3, 24);
    for (int y = 0; y < bitmap.Height(); ++y) std::memset(bitmap.ScanLine(y), shade, 256 * 3);
    return bitmap;
  }

  TempDir dir_;
  bool mounted_ = false;
};

TEST_F(SmallDisk, AReplacementWithRoomForOneCopyIsWrittenInPlace) {
  const std::string target = dir_.File("Screen00.BMP");
  Picture(150, 1).SaveToFile(target);
  const std::string old = ReadText(target);
  ASSERT_GT(old.size(), 150000u);

  // No room for a second copy beside it, but room for the new one in its place.
  const TBitmap same = Picture(150, 2);
  same.SaveToFile(target);
  const std::string now = ReadText(target);
  EXPECT_EQ(now.size(), old.size());
  EXPECT_EQ(static_cast<std::uint8_t>(now.back()), 2);
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"Screen00.BMP"});

  // Larger than the room the old file frees: refused, the old file stays.
  EXPECT_THROW(Picture(300, 3).SaveToFile(target), EWriteError);
  EXPECT_EQ(ReadText(target), now);
  EXPECT_EQ(Names(dir_.Path()), std::vector<std::string>{"Screen00.BMP"});

  // The same through a memory stream, which knows its size.
  TMemoryStream bigger;
  bigger.SetSize(300 * 1024);
  EXPECT_THROW(bigger.SaveToFile(target), EWriteError);
  EXPECT_EQ(ReadText(target), now);
  TMemoryStream fits;
  fits.SetSize(100 * 1024);
  fits.SaveToFile(target);
  EXPECT_EQ(ReadText(target), std::string(100 * 1024, '\0'));
}

// Without an inode left the folder takes no temporary file at all: the same
// room check decides.
TEST_F(SmallDisk, NoRoomEvenForAnEmptyFileStillReplacesInPlace) {
  const std::string target = dir_.File("Screen00.BMP");
  WriteText(target, std::string(1000, 'o'));
  for (int i = 0;; ++i) {
    const int fd = open(dir_.File("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
  }
  TMemoryStream data;
  data.SetSize(2000);
  data.SaveToFile(target);
  EXPECT_EQ(ReadText(target), std::string(2000, '\0'));
}

}  // namespace

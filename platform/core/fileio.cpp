#include "platform/core/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/core/uniquefd.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Temporary files are ".grabstow-<16 hex digits>.tmp": a name of fixed
// length, whatever the target's, so that a target's name of any length that
// the folder takes still gets one. Its writer holds an exclusive flock on it
// from its creation to its rename; one that nobody holds is a leftover.
constexpr std::string_view kTempPrefix = ".grabstow-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kTempDigits = 16;

bool IsTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size() ||
      !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix))
    return false;
  return name.substr(kTempPrefix.size(), kTempDigits).find_first_not_of("0123456789abcdef") ==
         std::string_view::npos;
}

std::string RandomTempName() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(getpid()) << 40) ^ static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(now.tv_sec) << 20);
  }
  value ^= ++counter * 0x9E3779B97F4A7C15u;
  static const char kHex[] = "0123456789abcdef";
  std::string name(kTempPrefix);
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(value >> shift) & 15];
  name += kTempSuffix;
  return name;
}

// Opens path for writing without waiting: a FIFO that no process reads
// fails (ENXIO) instead of blocking. The descriptor blocks again afterwards,
// so that writes go whole.
int OpenForWriting(const std::string& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  const int status = fcntl(fd, F_GETFL);
  if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// Creates a new temporary file in dir, exclusively, and takes its lock.
// Returns its descriptor and sets temp to its path, or -1.
int CreateTempFile(const std::string& dir, mode_t mode, std::string& temp) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir + "/" + RandomTempName();
    UniqueFd fd(open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.Valid()) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A cleaner may have taken the new file for a leftover before the lock:
    // then it holds the lock, or has removed the name. Whoever holds the
    // lock, the file is given up for a new one.
    // On a file system without locks the file is written unlocked (and
    // never taken for a leftover).
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK) return fd.Release();
      struct stat mine, now;
      if (fstat(fd.Get(), &mine) == 0 && lstat(temp.c_str(), &now) == 0 &&
          now.st_ino == mine.st_ino && now.st_dev == mine.st_dev)
        unlink(temp.c_str());
      continue;
    }
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return -1;
    if (st.st_nlink > 0) return fd.Release();
  }
  errno = EEXIST;
  return -1;
}

// Writes all of data, retrying after interruptions; false on any error.
bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Gives temp the name target unless target exists.
bool LinkWithoutReplacing(const std::string& temp, const std::string& target) {
  if (link(temp.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without hard links.
  return renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

// So that the new name itself survives a crash.
void SyncDirectory(const std::string& dir) {
  const UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

// What the last failed call's errno says of the file.
ReadResult MissingOrFailed() {
  return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& out, std::size_t maxSize) {
  // Anything but a regular file is refused unopened: opening a device can
  // have effects of its own.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return MissingOrFailed();
  if (!S_ISREG(st.st_mode)) return ReadResult::Failed;
  // Should the name have become a FIFO meanwhile, the open does not wait for
  // a writer, and the check below refuses it.
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid()) return MissingOrFailed();
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > maxSize)
    return ReadResult::Failed;
  out.clear();
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[8192];
  for (;;) {
    ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return ReadResult::Ok;
    // A file that grows past the limit while it is read is refused too.
    if (n < 0 || out.size() + static_cast<std::size_t>(n) > maxSize) return ReadResult::Failed;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

bool MayFollowLink(uid_t linkOwner, const struct stat& folder, uid_t writer) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  return (folder.st_mode & shared) != shared || linkOwner == writer || linkOwner == folder.st_uid;
}

bool NewFileFits(std::uint64_t size, std::uint64_t freeBytes, std::uint64_t freedBytes,
                 std::uint64_t blockSize) {
  if (blockSize == 0) blockSize = 1;
  const std::uint64_t blocks = size / blockSize + (size % blockSize != 0);
  std::uint64_t room = 0;
  if (__builtin_add_overflow(freeBytes, freedBytes, &room)) return true;
  return blocks <= room / blockSize;
}

namespace {

// The file that path names once symbolic links are followed; the last link
// may point to a name that does not exist yet. st describes it when it
// exists. Empty, with errno set, when a link cannot be read, they go round
// in a loop, the name cannot be looked up (not found is no failure: errno
// is then ENOENT), or a link lies where the system would not follow it
// either: in a shared folder (sticky and writable for all), a link that
// neither this process's user nor the folder's owner made (EACCES).
std::string FollowLinks(std::string path, struct stat& st, bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(path.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT ? path : std::string();
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) return path;
    struct stat folder;
    if (stat(DirectoryOf(path).c_str(), &folder) != 0) return {};
    if (!MayFollowLink(st.st_uid, folder, geteuid())) {
      errno = EACCES;
      return {};
    }
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = readlink(path.c_str(), link.data(), link.size());
    if (n <= 0) return {};
    if (static_cast<std::size_t>(n) == link.size()) continue;  // grew meanwhile: read it again
    link.resize(static_cast<std::size_t>(n));
    path = link.front() == '/' ? link : DirectoryOf(path) + "/" + link;
  }
  errno = ELOOP;
  return {};
}

// Whether this process may write the existing file st describes at path.
bool MayWrite(const std::string& path, const struct stat& st) {
  return (st.st_mode & 0222) != 0 && faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool LackOfRoom(int error) {
  return error == ENOSPC || error == EDQUOT;
}

}  // namespace

std::string WriteTarget(const std::string& path) {
  struct stat st;
  bool exists = false;
  return FollowLinks(path, st, exists);
}

FileReplacement::~FileReplacement() {
  Abandon();
}

void FileReplacement::Abandon() {
  fd_.Reset();
  if (!temp_.empty()) unlink(temp_.c_str());
  if (created_) unlink(target_.c_str());
  temp_.clear();
  created_ = false;
}

bool FileReplacement::Open(const std::string& path, WriteMode mode) {
  Abandon();
  mode_ = mode;
  replacing_ = false;
  struct stat old;
  bool exists = false;
  // A name to keep is taken also by a link, even one to nowhere.
  target_ = mode == WriteMode::KeepExisting ? path : FollowLinks(path, old, exists);
  if (target_.empty()) return false;
  if (mode == WriteMode::KeepExisting && lstat(path.c_str(), &old) == 0) {
    errno = EEXIST;
    return false;
  }
  if (exists) {
    if (S_ISDIR(old.st_mode)) {
      errno = EISDIR;
      return false;
    }
    if (!S_ISREG(old.st_mode)) {
      // A device or a FIFO has no content to keep, and no rename may put a
      // plain file in its place. A FIFO that nobody reads is refused.
      fd_.Reset(OpenForWriting(target_, 0));
      return fd_.Valid();
    }
    if (!MayWrite(target_, old)) {
      errno = EACCES;
      return false;
    }
  }
  const std::string dir = DirectoryOf(target_);
  RemoveStaleTemporaryFiles(dir);
  std::string temp;
  fd_.Reset(CreateTempFile(dir, exists ? 0600 : 0666, temp));
  if (fd_.Valid()) {
    temp_ = temp;
    if (!exists) return true;
    replacing_ = true;
    oldDevice_ = old.st_dev;
    oldInode_ = old.st_ino;
    if (fchown(fd_.Get(), old.st_uid, old.st_gid) != 0) {
      // Only a privileged writer can keep another user's ownership.
    }
    if (fchmod(fd_.Get(), old.st_mode & 07777) == 0) return true;
    Abandon();
    return false;
  }
  const int reason = errno;
  if (mode == WriteMode::KeepExisting) return false;
  if (LackOfRoom(reason)) {
    if (!exists) return false;
    // No room even for an empty file beside it. The bytes go where every
    // write fails for lack of room (the full device), so that the writer
    // learns it as from a temporary file that filled the disk, and can write
    // in place instead (WriteInPlace) once it knows the new size.
    fd_.Reset(open("/dev/full", O_WRONLY | O_CLOEXEC));
    replacing_ = fd_.Valid();
    oldDevice_ = old.st_dev;
    oldInode_ = old.st_ino;
    errno = reason;
    return fd_.Valid();
  }
  // The folder takes no new file (no write permission, say): the target
  // itself, where it can be written.
  fd_.Reset(OpenForWriting(target_, exists ? O_TRUNC : O_CREAT | O_EXCL));
  created_ = fd_.Valid() && !exists;
  return fd_.Valid();
}

bool FileReplacement::WriteInPlace(std::uint64_t size, int reason) {
  if (!replacing_ || !LackOfRoom(reason)) {
    errno = reason;
    return false;
  }
  replacing_ = false;
  Abandon();  // the temporary file's room is free again
  UniqueFd fd(OpenForWriting(target_, 0));
  if (!fd.Valid()) return false;
  struct stat st;
  struct statvfs vfs;
  if (fstat(fd.Get(), &st) != 0 || fstatvfs(fd.Get(), &vfs) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_dev != oldDevice_ || st.st_ino != oldInode_) {
    errno = reason;  // another file took the name meanwhile: it stays
    return false;
  }
  // Over a quota, the disk's free room is none of this user's.
  const std::uint64_t freeBytes =
      reason == EDQUOT
          ? 0
          : static_cast<std::uint64_t>(geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail) * vfs.f_frsize;
  const std::uint64_t freedBytes = static_cast<std::uint64_t>(st.st_blocks) * 512;
  if (!NewFileFits(size, freeBytes, freedBytes, vfs.f_bsize)) {
    errno = reason;
    return false;
  }
  if (ftruncate(fd.Get(), 0) != 0) return false;
  fd_ = std::move(fd);
  return true;
}

bool FileReplacement::Commit(bool sync) {
  if (!fd_.Valid()) return false;
  // Devices and FIFOs cannot be synced, and need not be.
  bool ok = !sync || fsync(fd_.Get()) == 0 || errno == EINVAL;
  // The temporary file's lock holds until it has its name.
  const UniqueFd lock(temp_.empty() ? -1 : fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
  // Some file systems report a failed write only here.
  ok = fd_.Close() && ok;
  if (!temp_.empty() && ok) {
    ok = mode_ == WriteMode::Replace ? rename(temp_.c_str(), target_.c_str()) == 0
                                     : LinkWithoutReplacing(temp_, target_);
    if (mode_ == WriteMode::Replace && ok) temp_.clear();  // renamed: nothing to remove
  }
  const int error = errno;
  if (ok) {
    created_ = false;
    replacing_ = false;
    if (sync) SyncDirectory(DirectoryOf(target_));
  }
  Abandon();
  errno = error;
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode) {
  FileReplacement file;
  return file.Open(path, mode) && WriteAll(file.Descriptor(), data) && file.Commit(true);
}

void RemoveStaleTemporaryFiles(const std::string& directory) {
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return;
  const int dirFd = dirfd(dir);
  const uid_t self = geteuid();
  while (const dirent* entry = readdir(dir)) {
    if (!IsTempName(entry->d_name)) continue;
    struct stat seen;
    if (fstatat(dirFd, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode) ||
        seen.st_uid != self)
      continue;
    int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    UniqueFd fd(openat(dirFd, entry->d_name, flags | O_RDONLY));
    if (!fd.Valid() && errno == EACCES) fd.Reset(openat(dirFd, entry->d_name, flags | O_WRONLY));
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || st.st_ino != seen.st_ino ||
        st.st_dev != seen.st_dev || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0)
      continue;  // its writer is at work
    // Nobody writes it. Removed while the lock is held, and only if the name
    // still is this file.
    if (fstatat(dirFd, entry->d_name, &seen, AT_SYMLINK_NOFOLLOW) == 0 &&
        seen.st_ino == st.st_ino && seen.st_dev == st.st_dev)
      unlinkat(dirFd, entry->d_name, 0);
  }
  closedir(dir);
}

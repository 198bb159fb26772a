#include "platform/core/fileio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace {

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

constexpr char kTempSuffix[] = ".tmp";

std::string TempPrefix(const std::string& base) {
  return "." + base + ".";
}

bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// The writer's process id in a temporary name of base, or 0 for any other name.
pid_t WriterOf(std::string_view name, const std::string& base) {
  const std::string prefix = TempPrefix(base);
  const std::string_view suffix = kTempSuffix;
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return 0;
  name = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos || !AllDigits(name.substr(0, dot)) ||
      !AllDigits(name.substr(dot + 1)) || dot > 9)
    return 0;
  return static_cast<pid_t>(std::stol(std::string(name.substr(0, dot))));
}

bool ProcessRuns(pid_t pid) {
  return pid == getpid() || kill(pid, 0) == 0 || errno == EPERM;
}

// Creates a new file with a unique name ".<base>.<pid>.<n>.tmp" in dir,
// exclusively. Returns its descriptor and sets temp to its path, or -1.
int CreateTempFile(const std::string& dir, const std::string& base, mode_t mode,
                   std::string& temp) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = dir + "/" + TempPrefix(base) + std::to_string(getpid()) + "." +
           std::to_string(++counter) + kTempSuffix;
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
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
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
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
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return MissingOrFailed();
  ReadResult result = ReadResult::Ok;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uintmax_t>(st.st_size) > maxSize) {
    result = ReadResult::Failed;
  } else {
    out.clear();
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[8192];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) break;
      // A file that grows past the limit while it is read is refused too.
      if (n < 0 || out.size() + static_cast<std::size_t>(n) > maxSize) {
        result = ReadResult::Failed;
        break;
      }
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return result;
}

namespace {

// The file that path names once symbolic links are followed; the last link
// may point to a name that does not exist yet. st describes it when it
// exists. Empty, with errno set, when a link cannot be read, they go round
// in a loop, or the name cannot be looked up (not found is no failure:
// errno is then ENOENT).
std::string FollowLinks(std::string path, struct stat& st, bool& exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (lstat(path.c_str(), &st) != 0) {
      exists = false;
      return errno == ENOENT ? path : std::string();
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) return path;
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

}  // namespace

FileReplacement::~FileReplacement() {
  Abandon();
}

void FileReplacement::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  if (created_) unlink(target_.c_str());
  temp_.clear();
  created_ = false;
}

bool FileReplacement::Open(const std::string& path, WriteMode mode) {
  Abandon();
  mode_ = mode;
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
      // plain file in its place.
      fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      return fd_ >= 0;
    }
    if (!MayWrite(target_, old)) {
      errno = EACCES;
      return false;
    }
  }
  fd_ = CreateTempFile(DirectoryOf(target_), NameOf(target_), exists ? 0600 : 0666, temp_);
  if (fd_ >= 0) {
    if (!exists) return true;
    if (fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Only a privileged writer can keep another user's ownership.
    }
    if (fchmod(fd_, old.st_mode & 07777) == 0) return true;
    Abandon();
    return false;
  }
  temp_.clear();
  if (mode == WriteMode::KeepExisting) return false;
  // The folder takes no new file of that name (no room for one, no write
  // permission, a name too long for the temporary one's prefix and suffix):
  // the target itself, where it can be written.
  fd_ = open(target_.c_str(),
             O_WRONLY | O_NOCTTY | O_CLOEXEC | (exists ? O_TRUNC : O_CREAT | O_EXCL), 0666);
  created_ = fd_ >= 0 && !exists;
  return fd_ >= 0;
}

bool FileReplacement::Commit(bool sync) {
  if (fd_ < 0) return false;
  // Devices and FIFOs cannot be synced, and need not be.
  bool ok = !sync || fsync(fd_) == 0 || errno == EINVAL;
  // Some file systems report a failed write only here.
  ok = close(fd_) == 0 && ok;
  fd_ = -1;
  if (!temp_.empty() && ok) {
    ok = mode_ == WriteMode::Replace ? rename(temp_.c_str(), target_.c_str()) == 0
                                     : LinkWithoutReplacing(temp_, target_);
    if (mode_ == WriteMode::Replace && ok) temp_.clear();  // renamed: nothing to remove
  }
  if (ok) {
    created_ = false;
    if (sync) SyncDirectory(DirectoryOf(target_));
  }
  Abandon();
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode) {
  FileReplacement file;
  return file.Open(path, mode) && WriteAll(file.Descriptor(), data) && file.Commit(true);
}

void RemoveStaleTemporaryFiles(const std::string& path) {
  const std::string dir = DirectoryOf(path);
  const std::string base = NameOf(path);
  std::error_code error;
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename();
    const pid_t writer = WriterOf(name, base);
    if (writer <= 0 || ProcessRuns(writer)) continue;
    const std::string temp = dir + "/" + name;
    struct stat st;
    if (lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
    unlink(temp.c_str());
  }
}

#include "platform/system/fileio.h"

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
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

bool WriteFileAtomically(const std::string& path, const std::string& data, WriteMode mode) {
  const std::string dir = DirectoryOf(path);
  struct stat old;
  const bool replacing = mode == WriteMode::Replace && stat(path.c_str(), &old) == 0;
  std::string temp;
  int fd = CreateTempFile(dir, NameOf(path), replacing ? 0600 : 0666, temp);
  if (fd < 0) return false;
  bool ok = true;
  if (replacing) {
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
      // Only a privileged writer can keep another user's ownership.
    }
    ok = fchmod(fd, old.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (mode == WriteMode::Replace) {
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
  } else {
    ok = ok && LinkWithoutReplacing(temp, path);
    unlink(temp.c_str());  // after a rename, temp no longer exists
  }
  if (ok) SyncDirectory(dir);
  return ok;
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

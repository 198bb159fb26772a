// Seeding the Windows directory with the prepared language file. The copy is
// written to a temporary file and then linked to its name, which fails when
// the name already exists: a user's file is never replaced, not even by a
// second instance starting at the same moment.

#include "app/languagefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/system/fileio.h"
#include "platform/system/profile.h"

namespace {

const char kFileName[] = "Grabstow.ini";

// Gives temp the name target unless target exists.
bool PlaceWithoutReplacing(const std::string& temp, const std::string& target) {
  if (link(temp.c_str(), target.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  // File systems without hard links.
  return renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace

bool SeedLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory) {
  const std::string target = windowsDirectory + "/" + kFileName;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 || errno != ENOENT) return false;

  std::string data;
  if (ReadWholeFile(preparedFile, data) != ReadResult::Ok) return false;
  std::error_code error;
  std::filesystem::create_directories(windowsDirectory, error);
  if (error) return false;

  std::string temp;
  int fd = CreateTempFile(windowsDirectory, kFileName, 0666, temp);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && PlaceWithoutReplacing(temp, target);
  unlink(temp.c_str());  // after a rename, temp no longer exists
  return ok;
}

std::string PreparedLanguageFile() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = exe.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / ".." / "share" / "grabstow" / kFileName, dir / kFileName}) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

void SeedLanguageFile() {
  const std::string prepared = PreparedLanguageFile();
  if (!prepared.empty()) SeedLanguageFile(prepared, GetWindowsDirectory());
}

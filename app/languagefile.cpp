// Seeding the Windows directory with the prepared language file. The copy
// takes its name only if the name is free: a user's file is never replaced,
// not even by a second instance starting at the same moment.

#include "app/languagefile.h"

#include <filesystem>

#include "platform/core/fileio.h"
#include "platform/system/profile.h"

namespace {

const char kFileName[] = "Grabstow.ini";

}  // namespace

bool SeedLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory) {
  const std::string target = windowsDirectory + "/" + kFileName;
  std::error_code error;
  // Not even an empty file or a link to nowhere is replaced.
  if (std::filesystem::symlink_status(target, error).type() !=
      std::filesystem::file_type::not_found)
    return false;

  std::string data;
  if (ReadWholeFile(preparedFile, data, kMaxProfileFileSize) != ReadResult::Ok) return false;
  std::filesystem::create_directories(windowsDirectory, error);
  if (error) return false;
  return WriteFileAtomically(target, data, WriteMode::KeepExisting);
}

std::string PreparedLanguageFile() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  const std::filesystem::path dir = exe.parent_path();
  for (const std::filesystem::path& candidate :
       {dir / ".." / "share" / "grabstow" / kFileName,
        dir / ".." / ".." / "share" / "grabstow" / kFileName, dir / kFileName}) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

void RemoveStaleLanguageWrites() {
  const std::string file = GetWindowsDirectory() + "/" + kFileName;
  RemoveStaleTemporaryFiles(file);
  // A write through a link goes to the file it points to, and so does its
  // temporary file.
  std::error_code error;
  const std::string real = std::filesystem::canonical(file, error);
  if (!error && real != file) RemoveStaleTemporaryFiles(real);
}

void SeedLanguageFile() {
  const std::string prepared = PreparedLanguageFile();
  if (!prepared.empty()) SeedLanguageFile(prepared, GetWindowsDirectory());
}

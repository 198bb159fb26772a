// The language texts, read from the user's file over the shipped one, and
// the start's cleanup of interrupted writes of the user's file.

#include "app/languagefile.h"

#include <filesystem>

#include "platform/core/fileio.h"
#include "platform/core/sysutils.h"
#include "platform/system/profile.h"

namespace {

const char kFileName[] = "Grabstow.ini";

// As the INI-file object cuts a value.
constexpr std::size_t kMaxText = 255;

}  // namespace

LanguageTexts::LanguageTexts(const std::string& fileName, const std::string& preparedFile)
    : user_(ReadProfileFile(fileName)) {
  if (!preparedFile.empty() &&
      ReadWholeFile(preparedFile, prepared_, kMaxProfileFileSize) != ReadResult::Ok)
    prepared_.clear();
}

std::string LanguageTexts::Text(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  const std::string shipped = GetProfileStringFromText(prepared_, section, key, fallback);
  return LeftStr(GetProfileStringFromText(user_, section, key, shipped), kMaxText);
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
  const std::string directory = GetWindowsDirectory();
  RemoveStaleTemporaryFiles(directory);
  // A write through a link goes to the file it points to, and so does its
  // temporary file.
  const std::string target = WriteTarget(directory + "/" + kFileName);
  const std::size_t slash = target.rfind('/');
  if (slash != std::string::npos && target.substr(0, slash) != directory)
    RemoveStaleTemporaryFiles(slash == 0 ? "/" : target.substr(0, slash));
}

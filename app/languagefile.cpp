// Seeding the Windows directory with the prepared language file. The copy
// takes its name only if the name is free: a user's file is never replaced,
// not even by a second instance starting at the same moment. A file that is
// there but lost texts gets the missing ones back.

#include "app/languagefile.h"

#include <filesystem>

#include "platform/core/fileio.h"
#include "platform/system/profile.h"

namespace {

const char kFileName[] = "Grabstow.ini";

// The sections of the shipped texts, one per language.
const char* const kTextSections[] = {"1", "2", "3"};

// A value as a line of the file holds it: quoted when blanks at its ends
// would be trimmed away.
std::string Stored(const std::string& value) {
  const bool blankEnd = !value.empty() && (value.front() == ' ' || value.front() == '\t' ||
                                           value.back() == ' ' || value.back() == '\t');
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  return blankEnd || quoted ? "\"" + value + "\"" : value;
}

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

bool CompleteLanguageFile(const std::string& preparedFile, const std::string& windowsDirectory) {
  const std::string target = windowsDirectory + "/" + kFileName;
  std::string prepared, text;
  if (ReadWholeFile(preparedFile, prepared, kMaxProfileFileSize) != ReadResult::Ok ||
      ReadWholeFile(target, text, kMaxProfileFileSize) != ReadResult::Ok)
    return false;
  // A line break cannot be a value: it marks a key the file lacks.
  const std::string missing = "\n";
  bool added = false;
  for (const char* section : kTextSections) {
    for (const std::string& key : GetProfileKeysFromText(prepared, section)) {
      if (GetProfileStringFromText(text, section, key, missing) != missing) continue;
      const std::string value = Stored(GetProfileStringFromText(prepared, section, key, ""));
      if (!IsWritableProfileEntry(section, key, value)) continue;
      text = SetProfileStringInText(text, section, key, value);
      added = true;
    }
  }
  return added && text.size() <= kMaxProfileFileSize &&
         WriteFileAtomically(target, text, WriteMode::Replace);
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

void SeedLanguageFile() {
  const std::string prepared = PreparedLanguageFile();
  if (prepared.empty()) return;
  const std::string windowsDirectory = GetWindowsDirectory();
  if (!SeedLanguageFile(prepared, windowsDirectory))
    CompleteLanguageFile(prepared, windowsDirectory);
}

#pragma once
// The INI-file object over the profile functions. Create one on a name for
// each use and release it right after.

#include <cstdint>
#include <string>

class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  // Values are cut to 255 characters.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;
  // The value as an integer: "0x" or "$" in front reads hexadecimal, anything
  // else by the platform's integer rule; no integer gives defaultValue.
  std::int32_t ReadInteger(const std::string& section, const std::string& key,
                           std::int32_t defaultValue) const;
  // A failed write raises EIniFileException "Unable to write to <file name>".
  void WriteString(const std::string& section, const std::string& key, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);

 private:
  std::string fileName_;
};

// An INI-file object that reads its file once, when it is created, and
// answers every read from that copy: a run of reads costs one read of the
// file. Create one for each such run and release it right after.
class TMemIniFile {
 public:
  explicit TMemIniFile(std::string fileName);

  const std::string& FileName() const { return fileName_; }

  // As TIniFile's.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue) const;

 private:
  std::string fileName_;
  std::string text_;
};

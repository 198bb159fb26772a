// The INI-file objects. TIniFile's calls go straight to the profile
// functions, so nothing is cached and a change to the file is seen at the
// next read; TMemIniFile keeps the text it read when it was created.

#include "platform/forms/inifiles.h"

#include "platform/core/exceptions.h"
#include "platform/core/sysutils.h"
#include "platform/system/profile.h"

namespace {
constexpr std::size_t kMaxValue = 255;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& defaultValue) const {
  return LeftStr(GetPrivateProfileString(section, key, defaultValue, fileName_), kMaxValue);
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t defaultValue) const {
  std::string text = ReadString(section, key, "");
  // C's hexadecimal prefix reads as the platform's "$".
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text = "$" + text.substr(2);
  std::int32_t value = defaultValue;
  if (!TryStrToInt(text, value)) return defaultValue;
  return value;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
  if (!WritePrivateProfileString(section, key, value, fileName_))
    throw EIniFileException(FormatMessage("Unable to write to %s", fileName_));
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
  WriteString(section, key, IntToStr(value));
}

TMemIniFile::TMemIniFile(std::string fileName)
    : fileName_(std::move(fileName)), text_(ReadProfileFile(fileName_)) {}

std::string TMemIniFile::ReadString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue) const {
  return LeftStr(GetProfileStringFromText(text_, section, key, defaultValue), kMaxValue);
}

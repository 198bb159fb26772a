// The language file's format: arbitrary bytes are the INI file's text, given
// straight to the format's pure functions (no file per input). Every key
// that a section lists reads back, the stored index reads back once written,
// and the write leaves every other key of the language file as it read, and
// the same write again leaves the text as it is.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/sysutils.h"
#include "platform/system/profile.h"

namespace {

const char* const kSections[] = {"language", "1", "2", "3"};
const char* const kKeys[] = {"File", "File1", "Printer",  "Form",     "Caption1", "11",
                             "21",   "31",    "Caption2", "12",       "22",       "32",
                             "42",   "52",    "Caption3", "Caption4", "Caption5", "Caption6"};

bool IsIndexKey(const std::string& section, const std::string& key) {
  std::string lower = key;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return section == "language" && lower == "param";
}

// What each key of the section reads as, but the stored index: the keys it
// lists, then the texts.
std::vector<std::string> Read(const std::string& text, const std::string& section) {
  std::vector<std::string> keys = GetProfileKeysFromText(text, section);
  for (const std::string& key : keys) {
    // A listed key is found, whatever the default.
    if (GetProfileStringFromText(text, section, key, "\x01") !=
        GetProfileStringFromText(text, section, key, "\x02"))
      abort();
  }
  if (section != "language")
    for (const char* key : kKeys) keys.push_back(key);
  std::vector<std::string> values;
  for (const std::string& key : keys)
    if (!IsIndexKey(section, key))
      values.push_back(key + "=" + GetProfileStringFromText(text, section, key, ""));
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> before[4];
  for (int i = 0; i < 4; ++i) before[i] = Read(text, kSections[i]);

  // The control panel's store: the next language after the one read.
  std::int32_t index = 0;
  if (!TryStrToInt(GetProfileStringFromText(text, "language", "param", ""), index)) index = 0;
  index = std::clamp(index, -1, 2);
  const std::string stored = IntToStr(index == 2 ? 0 : index + 1);
  if (!IsWritableProfileEntry("language", "param", stored)) abort();
  const std::string written = SetProfileStringInText(text, "language", "param", stored);

  if (GetProfileStringFromText(written, "language", "param", "") != stored) abort();
  for (int i = 0; i < 4; ++i) {
    const std::vector<std::string> after = Read(written, kSections[i]);
    if (after != before[i]) abort();
  }
  if (SetProfileStringInText(written, "language", "param", stored) != written) abort();
  return 0;
}

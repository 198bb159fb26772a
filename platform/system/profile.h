#pragma once
// The profile functions over initialisation files. A file name without a
// directory lives in the Windows directory.

#include <string>

// $WINDIR when set, else $XDG_CONFIG_HOME, else ~/.config.
std::string GetWindowsDirectory();

// The value of key in section (names compared without regard to case, blanks
// around them and the value trimmed; the first matching section and key win),
// or defaultValue when the file, section or key is missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName);

// Sets key in section to value, creating the file (and its directory), the
// section or the key as needed; every other line stays as it was. The file is
// replaced whole by a new one written beside it, so a failure leaves the old
// file intact. Returns false when the file cannot be written.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName);

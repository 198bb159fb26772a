#pragma once
// The profile functions over initialisation files. A file name without a
// directory lives in the Windows directory.

#include <cstddef>
#include <string>
#include <vector>

// Initialisation files are small. A larger one is refused: it reads as a
// missing file and cannot be written.
inline constexpr std::size_t kMaxProfileFileSize = 1 << 20;

// $WINDIR when set, else $XDG_CONFIG_HOME, else ~/.config.
std::string GetWindowsDirectory();

// The value of key in section (names compared without regard to case, blanks
// around them and the value trimmed; the first matching section and key win),
// or defaultValue when the file, section or key is missing. A file that is
// not a regular file (a FIFO, a device) or is too large reads as missing.
std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName);

// The text of an initialisation file, for many lookups at the cost of one
// read; empty where GetPrivateProfileString would find no file.
std::string ReadProfileFile(const std::string& fileName);

// What GetPrivateProfileString gives for a file whose text is text.
std::string GetProfileStringFromText(const std::string& text, const std::string& section,
                                     const std::string& key, const std::string& defaultValue);

// The keys of the first matching section of text, in their order, as
// GetProfileStringFromText finds them (a repeated key once, at its first
// place).
std::vector<std::string> GetProfileKeysFromText(const std::string& text,
                                                const std::string& section);

// Whether key in section can hold value so that it reads back as written:
// no line breaks, a section name without "]", a key that is not empty and
// neither holds "=" nor starts like a comment or a section.
bool IsWritableProfileEntry(const std::string& section, const std::string& key,
                            const std::string& value);

// The text of an initialisation file with key in section set to value, as
// WritePrivateProfileString writes it: the key's own line rewritten, or a
// new key line after the last key of the first matching section, or a new
// section at the end; every other line and each line's end kept. The entry
// must be writable (IsWritableProfileEntry).
std::string SetProfileStringInText(const std::string& text, const std::string& section,
                                   const std::string& key, const std::string& value);

// Sets key in section to value, creating the file (and its directory), the
// section or the key as needed; every other line stays as it was. The file is
// replaced whole by a new one written beside it, so a failure leaves the old
// file intact. Returns false when the file cannot be written, when it would
// grow past kMaxProfileFileSize, and for a file that GetPrivateProfileString
// reads as missing although the name exists.
bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName);

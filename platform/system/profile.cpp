// The profile functions over initialisation files: "[section]" lines, then
// "key=value" lines, ";" comments. Names match without regard to ASCII case;
// blanks (spaces and tabs) around names and values are ignored. A write
// rewrites only its own line and replaces the file atomically.

#include "platform/system/profile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include "platform/core/fileio.h"

namespace {

// One line of the file as it stands: the text without its line end, and
// which line end followed it, so that a rewrite reproduces it exactly.
struct Line {
  std::string body;
  bool cr = false;  // a "\r" before the "\n" (or at the very end of the file)
  bool nl = false;  // a "\n" follows; false only for the last line
};

enum class Kind { Other, Section, Key };

// What a line is, and for sections and keys the trimmed name; for keys also
// where the value starts and the value itself, trimmed.
struct Parsed {
  Kind kind = Kind::Other;
  std::string_view name;
  std::size_t valueStart = 0;  // index in the body just past the blanks after "="
  std::string_view value;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

Parsed Parse(std::string_view body) {
  Parsed p;
  std::string_view t = Trim(body);
  if (t.empty() || t.front() == ';') return p;
  if (t.front() == '[') {
    t.remove_prefix(1);
    std::size_t close = t.find(']');
    p.kind = Kind::Section;
    p.name = Trim(close == std::string_view::npos ? t : t.substr(0, close));
    return p;
  }
  std::size_t eq = body.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = Kind::Key;
  p.name = Trim(body.substr(0, eq));
  std::size_t start = eq + 1;
  while (start < body.size() && IsBlank(body[start])) ++start;
  p.valueStart = start;
  p.value = Trim(body.substr(start));
  return p;
}

std::vector<Line> SplitLines(const std::string& text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    Line line;
    std::size_t end = nl == std::string::npos ? text.size() : nl;
    line.nl = nl != std::string::npos;
    if (end > pos && text[end - 1] == '\r') {
      line.cr = true;
      --end;
    }
    line.body.assign(text, pos, end - pos);
    pos = line.nl ? nl + 1 : text.size();
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string JoinLines(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& line : lines) {
    text += line.body;
    if (line.cr) text += '\r';
    if (line.nl) text += '\n';
  }
  return text;
}

// A name without a directory lives in the Windows directory.
std::string ResolvePath(const std::string& fileName) {
  if (fileName.find('/') != std::string::npos) return fileName;
  return GetWindowsDirectory() + "/" + fileName;
}

std::string DirectoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool MakeDirectories(const std::string& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  return !error && std::filesystem::is_directory(dir, error);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

std::string GetWindowsDirectory() {
  const char* windir = std::getenv("WINDIR");
  if (windir && *windir) return windir;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config) return config;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    const passwd* pw = getpwuid(getuid());
    home = pw && pw->pw_dir ? pw->pw_dir : "";
  }
  return std::string(home) + "/.config";
}

std::string ReadProfileFile(const std::string& fileName) {
  std::string text;
  if (ReadWholeFile(ResolvePath(fileName), text, kMaxProfileFileSize) != ReadResult::Ok) return {};
  return text;
}

std::string GetProfileStringFromText(const std::string& text, const std::string& section,
                                     const std::string& key, const std::string& defaultValue) {
  if (key.empty()) return defaultValue;
  bool inSection = false;
  const std::string_view all = text;
  for (std::size_t pos = 0; pos < all.size();) {
    std::size_t end = all.find('\n', pos);
    if (end == std::string_view::npos) end = all.size();
    std::string_view body = all.substr(pos, end - pos);
    if (!body.empty() && body.back() == '\r') body.remove_suffix(1);
    pos = end + 1;
    Parsed p = Parse(body);
    if (p.kind == Kind::Section) {
      if (inSection) break;  // only the first matching section counts
      inSection = SameName(p.name, section);
    } else if (inSection && p.kind == Kind::Key && SameName(p.name, key)) {
      std::string_view v = p.value;
      // One pair of double quotes around a value is taken off, so a value
      // can keep blanks at its ends.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return std::string(v);
    }
  }
  return defaultValue;
}

std::vector<std::string> GetProfileKeysFromText(const std::string& text,
                                                const std::string& section) {
  std::vector<std::string> keys;
  bool inSection = false;
  for (const Line& line : SplitLines(text)) {
    const Parsed p = Parse(line.body);
    if (p.kind == Kind::Section) {
      if (inSection) break;
      inSection = SameName(p.name, section);
    } else if (inSection && p.kind == Kind::Key && !p.name.empty() &&
               std::none_of(keys.begin(), keys.end(),
                            [&](const std::string& k) { return SameName(k, p.name); })) {
      keys.emplace_back(p.name);
    }
  }
  return keys;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName) {
  if (key.empty()) return defaultValue;
  return GetProfileStringFromText(ReadProfileFile(fileName), section, key, defaultValue);
}

bool IsWritableProfileEntry(const std::string& section, const std::string& key,
                            const std::string& value) {
  const std::string_view trimmedKey = Trim(key);
  return !HasLineBreak(section) && section.find(']') == std::string::npos && !trimmedKey.empty() &&
         !HasLineBreak(key) && key.find('=') == std::string::npos && trimmedKey.front() != ';' &&
         trimmedKey.front() != '[' && !HasLineBreak(value);
}

std::string SetProfileStringInText(const std::string& text, const std::string& section,
                                   const std::string& key, const std::string& value) {
  const std::string_view trimmedKey = Trim(key);
  std::vector<Line> lines = SplitLines(text);
  std::size_t firstNl = text.find('\n');
  const bool crlf = firstNl != std::string::npos && firstNl > 0 && text[firstNl - 1] == '\r';
  const Line fresh{"", crlf, true};

  std::size_t sectionLine = lines.size();  // the header of the first matching section
  std::size_t insertAt = lines.size();     // just past the section's last key line
  bool done = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Parsed p = Parse(lines[i].body);
    if (p.kind == Kind::Section) {
      if (sectionLine != lines.size()) break;
      if (SameName(p.name, section)) sectionLine = insertAt = i;
    } else if (sectionLine != lines.size() && p.kind == Kind::Key) {
      if (SameName(p.name, trimmedKey)) {
        lines[i].body.resize(p.valueStart);
        lines[i].body += value;
        done = true;
        break;
      }
      insertAt = i;
    }
  }
  if (!done) {
    std::vector<Line> added;
    if (sectionLine == lines.size()) {
      insertAt = lines.size() - (lines.empty() ? 0 : 1);
      added.push_back(fresh);
      added.back().body = "[" + section + "]";
    }
    added.push_back(fresh);
    added.back().body = std::string(trimmedKey) + "=" + value;
    if (!lines.empty()) {
      // The line before the new ones needs a line end of its own.
      Line& before = lines[insertAt];
      if (!before.nl) {
        before.nl = true;
        before.cr = before.cr || crlf;
      }
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt) + 1, added.begin(),
                   added.end());
    } else {
      lines = std::move(added);
    }
  }
  return JoinLines(lines);
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& fileName) {
  // Names and values that could not be read back as written are refused.
  if (!IsWritableProfileEntry(section, key, value)) return false;

  // Read through a symbolic link; the write goes through it too.
  const std::string path = ResolvePath(fileName);
  std::string text;
  const ReadResult read = ReadWholeFile(path, text, kMaxProfileFileSize);
  if (read == ReadResult::Failed) return false;
  if (read == ReadResult::Missing && !MakeDirectories(DirectoryOf(path))) return false;

  const std::string result = SetProfileStringInText(text, section, key, value);
  // A file grown past the limit would read as missing from then on.
  if (result.size() > kMaxProfileFileSize) return false;
  // A read-only file stays read-only; a folder that takes no temporary file
  // has the file written in place.
  return WriteFileAtomically(path, result, WriteMode::Replace);
}

// The language file's read path: arbitrary bytes are the INI file. The
// control panel's reads go through the INI-file objects (the stored index,
// then the 18 texts of each language, which the one that reads the file once
// must give alike), then the index is stored and must read back, with the
// texts unchanged.

#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/exceptions.h"
#include "platform/forms/inifiles.h"

namespace {

// A private directory for the file, on a memory file system where there is one
// (every store ends with fsync).
struct Scratch {
  std::string dir;
  Scratch() {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/fuzz-ini-XXXXXX"
                                                                    : "/tmp/fuzz-ini-XXXXXX";
    if (mkdtemp(pattern.data())) dir = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

const char* const kKeys[] = {"File", "File1", "Printer",  "Form",     "Caption1", "11",
                             "21",   "31",    "Caption2", "12",       "22",       "32",
                             "42",   "52",    "Caption3", "Caption4", "Caption5", "Caption6"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  if (scratch.dir.empty()) return 0;
  const std::string path = scratch.dir + "/Grabstow.ini";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  TIniFile ini(path);
  const std::int32_t index = std::clamp(ini.ReadInteger("language", "param", 0), -1, 2);
  std::string texts[3][18];
  const TMemIniFile once(path);
  for (int section = 0; section < 3; ++section) {
    for (int k = 0; k < 18; ++k) {
      texts[section][k] = ini.ReadString(std::to_string(section + 1), kKeys[k], "");
      if (texts[section][k].size() > 255) abort();
      if (once.ReadString(std::to_string(section + 1), kKeys[k], "") != texts[section][k]) abort();
    }
  }

  const std::int32_t stored = index == 2 ? 0 : index + 1;
  try {
    ini.WriteInteger("language", "param", stored);
  } catch (const Exception&) {
    return 0;
  }
  if (ini.ReadInteger("language", "param", -100) != stored) abort();
  for (int section = 0; section < 3; ++section)
    for (int k = 0; k < 18; ++k)
      if (ini.ReadString(std::to_string(section + 1), kKeys[k], "") != texts[section][k]) abort();
  return 0;
}

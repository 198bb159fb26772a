/*
 * Keeps the base name that capture files share and counts it up through its last two characters.
 */
#include "app/capturenaming.h"

#include <cstdint>

#include "platform/core/sysutils.h"

namespace {
constexpr std::size_t kMaxNameLength = 255;
}

std::string CaptureFileName = "Screen00";

void AdvanceCaptureFileName() {
  std::string& name = CaptureFileName;
  std::int32_t value = 0;
  // "Screen99" loses "99" and becomes "Screen100"; a shorter name loses nothing, so "A" becomes
  // "A01".
  if (name.size() >= 2) {
    if (!TryStrToInt(name.substr(name.size() - 2), value)) value = 0;
    name.erase(name.size() - 2);
  }
  const std::uint16_t next = static_cast<std::uint16_t>(value + 1);
  const std::string digits = (next < 10 ? "0" : "") + IntToStr(next);
  name = LeftStr(name + digits, kMaxNameLength);
}

std::string CaptureFileNameWith(const std::string& extension) {
  return LeftStr(CaptureFileName + extension, kMaxNameLength);
}

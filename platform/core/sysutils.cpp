/*
 * Converts text to integers and back and cuts text short; TryStrToInt is the one parser, and
 * StrToInt and StrToIntDef differ only in what they do with text it refuses.
 */
#include "platform/core/sysutils.h"

#include "platform/core/exceptions.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool TryStrToInt(const std::string& text, std::int32_t& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && text[i] == '$') {
    hex = true;
    ++i;
  }
  // Refuses an empty text and a lone sign or $.
  if (i == n) return false;  // no digits

  // Decimal texts must fit the signed range; hexadecimal ones may use all 32
  // bits, the upper half standing for the negative numbers.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  const unsigned base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const int d = hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (d < 0) return false;
    // magnitude fits 32 bits before each step, so the 64-bit product cannot overflow ahead of the
    // check.
    magnitude = magnitude * base + static_cast<unsigned>(d);
    if (magnitude > limit) return false;
  }
  std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
  // Negating as unsigned also covers -2147483648, as 0 - 0x80000000 is 0x80000000 again. Without a
  // sign, $FFFFFFFF becomes -1.
  if (negative) bits = 0u - bits;
  // Written only on success; StrToIntDef relies on this to keep its default.
  value = static_cast<std::int32_t>(bits);
  return true;
}

std::int32_t StrToInt(const std::string& text) {
  std::int32_t value = 0;
  if (!TryStrToInt(text, value))
    throw EConvertError(FormatMessage("'%s' is not a valid integer value", text));
  return value;
}

std::int32_t StrToIntDef(const std::string& text, std::int32_t defaultValue) {
  std::int32_t value = defaultValue;
  TryStrToInt(text, value);
  return value;
}

std::string IntToStr(std::int64_t value) {
  return std::to_string(value);
}

std::string LeftStr(const std::string& text, std::size_t count) {
  // substr stops at the end, so a count beyond the length gives the whole text.
  return text.substr(0, count);
}

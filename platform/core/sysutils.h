#pragma once
// Text and number conversions of the run-time library.

#include <cstdint>
#include <string>

// The platform's text-to-32-bit-integer rule: leading spaces (code 32 only),
// an optional sign, then decimal digits or "$" and hexadecimal digits, and
// nothing after them. Returns false for any other text and leaves value as it was.
// Decimal texts must lie in -2147483648..2147483647; "$" texts may use all 32
// bits, $80000000..$FFFFFFFF standing for the negative numbers (two's
// complement); a sign before "$" negates that value. Wider values are invalid.
bool TryStrToInt(const std::string& text, std::int32_t& value);

// As TryStrToInt; an invalid text raises EConvertError
// "'<text>' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);

// As TryStrToInt; an invalid text gives defaultValue.
std::int32_t StrToIntDef(const std::string& text, std::int32_t defaultValue);

// Decimal text of a value, "-" for negatives, no leading zeros.
std::string IntToStr(std::int64_t value);

// Cuts a text to at most count characters.
std::string LeftStr(const std::string& text, std::size_t count);

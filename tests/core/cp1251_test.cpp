#include "platform/core/cp1251.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/testnames.h"

namespace {

struct Reading {
  const char* name;
  std::string text;
  bool utf8;          // well-formed UTF-8
  std::string shown;  // SystemTextToUtf8
};

class SystemText : public ::testing::TestWithParam<Reading> {};

TEST_P(SystemText, ReadAsUtf8OrWindows1251) {
  EXPECT_EQ(IsValidUtf8(GetParam().text), GetParam().utf8);
  EXPECT_EQ(SystemTextToUtf8(GetParam().text), GetParam().shown);
}

// "Панель" in Windows-1251 and in UTF-8.
const std::string kPanelCp1251 = "\xCF\xE0\xED\xE5\xEB\xFC";
const std::string kPanelUtf8 = "\xD0\x9F\xD0\xB0\xD0\xBD\xD0\xB5\xD0\xBB\xD1\x8C";

INSTANTIATE_TEST_SUITE_P(
    TextRule, SystemText,
    ::testing::Values(Reading{"empty", "", true, ""},
                      Reading{"ascii", "Snaprook", true, "Snaprook"},
                      Reading{"utf8_cyrillic", kPanelUtf8, true, kPanelUtf8},
                      Reading{"utf8_four_bytes", "\xF0\x9F\x93\xB7", true, "\xF0\x9F\x93\xB7"},
                      Reading{"cp1251_cyrillic", kPanelCp1251, false, kPanelUtf8},
                      // Not UTF-8, so every byte is Windows-1251: 0xC0 is "А", 0xAF "Ї".
                      Reading{"overlong_slash", "\xC0\xAF", false, "\xD0\x90\xD0\x87"},
                      // A surrogate half, encoded: 0xED "н", 0xA0 no-break space, 0x80 "Ђ".
                      Reading{"surrogate", "\xED\xA0\x80", false, "\xD0\xBD\xC2\xA0\xD0\x82"},
                      // Above U+10FFFF: 0xF4 "ф", 0x90 "ђ".
                      Reading{"above_10ffff", "\xF4\x90\x80\x80", false,
                              "\xD1\x84\xD1\x92\xD0\x82\xD0\x82"},
                      Reading{"cut_short", "ab\xD0", false, "ab\xD0\xA0"},
                      // The one byte Windows-1251 leaves unassigned.
                      Reading{"unassigned_0x98", "\x98", false, "\xEF\xBF\xBD"}),
    [](const ::testing::TestParamInfo<Reading>& info) { return TestCaseName(info.param.name); });

}  // namespace

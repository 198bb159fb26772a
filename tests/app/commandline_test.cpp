// The failure line the command prints for a request that failed: one line,
// whatever text the answer carried.

#include <gtest/gtest.h>

#include <string>

#include "app/commandline.h"

TEST(FailureLine, IsOneLineWithoutControlCharacters) {
  struct Case {
    std::string text, line;
  };
  const Case cases[] = {
      {"Cannot create file /tmp/x/Screen00.BMP", "Cannot create file /tmp/x/Screen00.BMP"},
      {"Out of memory", "Out of memory"},
      {"\xD0\x9D\xD0\xB5\xD1\x82 \xE2\x82\xAC \xF0\x9F\x93\xB7",
       "\xD0\x9D\xD0\xB5\xD1\x82 \xE2\x82\xAC \xF0\x9F\x93\xB7"},
      {"two\nlines", "two lines"},
      {"a\r\n\tb\n", "a b "},
      {"\x1B[2J\x1B]0;title\x07gone", " [2J ]0;title gone"},
      {std::string("nul\0byte", 8), "nul byte"},
      {"del\x7F", "del "},
      {"c1 \xC2\x9B"
       "2J",
       "c1  2J"},  // U+009B, the 8-bit CSI
      {"raw \x9B"
       "2J",
       "raw ?2J"},  // not UTF-8
      {"\xC0\xAF \xED\xA0\x80 \xF4\x90\x80\x80 \xE2\x82", "?? ??? ???? ??"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FailureLine(c.text), c.line) << c.text;
}

/*
 * Checks the conversions between text and 32-bit integers, then the prefix function and the
 * message texts of the exceptions. Two tables drive the integer part: one pairs texts with the
 * values they must give, the other lists texts that must be refused. Each row runs as its own
 * case, through both the form that returns a flag and one that returns a value.
 */
#include "platform/core/sysutils.h"

#include <gtest/gtest.h>

#include "platform/core/exceptions.h"
#include "tests/testnames.h"

namespace {

struct Valid {
  const char* text;
  std::int32_t value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Valid. A
// failing row then reads "$F" = 15.
void PrintTo(const Valid& v, std::ostream* os) {
  *os << '"' << v.text << "\" = " << v.value;
}

class ValidIntegers : public ::testing::TestWithParam<Valid> {};

TEST_P(ValidIntegers, Parse) {
  // No row expects 12345, so a parse that reports success without storing its result still fails.
  std::int32_t value = 12345;
  ASSERT_TRUE(TryStrToInt(GetParam().text, value)) << '"' << GetParam().text << '"';
  EXPECT_EQ(value, GetParam().value);
  EXPECT_EQ(StrToInt(GetParam().text), GetParam().value);
}

// Hex digits fill the 32 bits as two's complement: $FFFFFFFF is -1, and -$FFFFFFFF negates that to
// 1.
INSTANTIATE_TEST_SUITE_P(
    IntegerRule, ValidIntegers,
    ::testing::Values(Valid{"0", 0}, Valid{"7", 7}, Valid{"007", 7}, Valid{"+5", 5},
                      Valid{"-5", -5}, Valid{"-0", 0}, Valid{"   42", 42}, Valid{" -3", -3},
                      Valid{"$F", 15}, Valid{"$f", 15}, Valid{"$aB", 0xAB}, Valid{"-$10", -16},
                      Valid{"+$A", 10}, Valid{"  $0", 0}, Valid{"2147483647", 2147483647},
                      Valid{"-2147483648", INT32_MIN}, Valid{"0000000000042", 42},
                      Valid{"$7FFFFFFF", 2147483647}, Valid{"$80000000", INT32_MIN},
                      Valid{"$FFFFFFFF", -1}, Valid{"$000000000001", 1}, Valid{"-$FFFFFFFF", 1}),
    IndexedCaseName());

class InvalidIntegers : public ::testing::TestWithParam<const char*> {};

TEST_P(InvalidIntegers, Refused) {
  std::int32_t value = 12345;
  EXPECT_FALSE(TryStrToInt(GetParam(), value)) << '"' << GetParam() << '"';
  EXPECT_EQ(value, 12345) << "value left as it was";
  EXPECT_EQ(StrToIntDef(GetParam(), -7), -7);
}

// Blanks may only lead, and a tab is no blank. Decimals stop at the signed range, while hex is
// refused from $100000000, which needs a 33rd bit.
INSTANTIATE_TEST_SUITE_P(IntegerRule, InvalidIntegers,
                         ::testing::Values("", " ", "   ", "+", "-", "$", "-$", "+$", "12 ", "7 ",
                                           "1 2", "- 1", "$ 1", "\t5", "\n5", "5x", "x5", "0x10",
                                           "$G", "$1G", "++1", "+-1", "$-1", "$+1", "1.0", "1e3",
                                           "2147483648", "-2147483649", "99999999999999999999",
                                           "$100000000", "$1FFFFFFFF"),
                         IndexedCaseName());

TEST(IntegerRule, StrToIntRaisesWithTheText) {
  try {
    StrToInt("12a");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12a' is not a valid integer value");
  }
}

TEST(IntegerRule, EmbeddedNulIsInvalid) {
  std::int32_t value = 0;
  // The explicit length keeps the NUL in the string; without it the text would end after "1" and
  // be valid.
  EXPECT_FALSE(TryStrToInt(std::string("1\0", 2), value));
}

TEST(Conversions, IntToStrAndLeftStr) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(65532), "65532");
  EXPECT_EQ(IntToStr(-5), "-5");
  EXPECT_EQ(LeftStr("abcdef", 3), "abc");
  EXPECT_EQ(LeftStr("ab", 5), "ab");
  EXPECT_EQ(LeftStr("ab", 0), "");
}

TEST(Exceptions, FormattedTexts) {
  EXPECT_EQ(FormatMessage("Cannot open file %s", "a.bmp"), "Cannot open file a.bmp");
  // A pattern without %s comes back unchanged and the argument is dropped.
  EXPECT_EQ(FormatMessage("no pattern", "x"), "no pattern");
  EXPECT_EQ(EFCreateError("x/y.BMP").Message(), "Cannot create file x/y.BMP");
  EXPECT_EQ(EFOpenError("z").Message(), "Cannot open file z");
  EXPECT_EQ(EReadError().Message(), "Stream read error");
  EXPECT_EQ(EWriteError().Message(), "Stream write error");
  EXPECT_EQ(EOutOfMemory().Message(), "Out of memory");
  EXPECT_STREQ(EOutOfMemory().what(), "Out of memory");
}

}  // namespace

#pragma once
// Names for the cases of parameterised tests (the last argument of
// INSTANTIATE_TEST_SUITE_P): test lists then read the same in every build,
// where a parameter printed as its bytes would show pointers.

#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <string>

// The letters and digits of text; every other run of characters becomes one
// "_", and a "-" before a number (decimal, or "$" hexadecimal) "minus".
inline std::string TestCaseName(const std::string& text) {
  std::string name;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (std::isalnum(c)) {
      name += static_cast<char>(c);
    } else if (c == '-' && i + 1 < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '$')) {
      if (!name.empty() && name.back() != '_') name += '_';
      name += "minus";
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

// The case's parameter as it prints (a number, or a type with a PrintTo).
struct PrintedCaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    return TestCaseName(::testing::PrintToString(info.param));
  }
};

// The same after the case's index, for texts that may name alike.
struct IndexedCaseName {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& info) const {
    const std::string name = TestCaseName(::testing::PrintToString(info.param));
    return std::to_string(info.index) + (name.empty() ? "" : "_" + name);
  }
};

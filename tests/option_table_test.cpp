/*
 * Checks how command-line words become a table from each key to its list of values, and how such
 * values are read as int and double. Parse sends a word list through the OptionTable constructor
 * and then ParseOptions, in that order, and the whole resulting map is compared. Other tests hand
 * the constructor raw pointer arrays to fix what it does with null. The conversion tests share one
 * error case type and one helper, which check the kind of exception together with its exact text.
 */
#include "driver/option_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tarvex {
namespace {

using Table = std::map<std::string, std::vector<std::string>>;

// Holds argument strings and the vector of pointers to them.
struct Arguments {
  // `all` holds the program's name first.
  explicit Arguments(std::vector<std::string> all) : words(std::move(all)) {
    // The pointers lead into the strings of `words`, so that vector must not change once this loop
    // has run. A copied object would hold pointers into the original's strings.
    for (std::string& word : words) pointers.push_back(word.data());
  }
  // The array holds exactly this many pointers, with no closing null after them, so code given
  // this count must not read the element behind the last one.
  int count() const { return static_cast<int>(pointers.size()); }
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

Table Parse(std::vector<std::string> words) {
  // Element 0 stands for the program's name. Parsing skips it, so "prog" doesn't show up in an
  // expected table.
  words.insert(words.begin(), "prog");
  Arguments arguments(std::move(words));
  OptionTable options(arguments.count(), arguments.pointers.data());
  ParseOptions(options);
  // The table is returned as a copy, as `options` and the strings it was built from end with this
  // function.
  return options.table;
}

struct ParseCase {
  std::vector<std::string> arguments;
  Table expected;
};

class ParseOptionsTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseOptionsTest, BuildsTable) {
  // Comparing whole maps also catches a key too many, not just wrong values.
  EXPECT_EQ(Parse(GetParam().arguments), GetParam().expected);
}

// In the case with "a--b", the word holds two dashes and so counts as a key. Dropping its first
// two bytes, "a-", leaves "-b", just as "---x" becomes "-x". In the case ending with "--", "c", no
// later key follows, so "c" is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionsTest,
    ::testing::Values(
        ParseCase{{}, {}},
        ParseCase{{"--s", "a.png", "--i", "b.png"},
                  {{"s", {"a.png"}}, {"i", {"b.png"}}}},
        // Values before the first key go to it, ahead of its own.
        ParseCase{{"x.png", "--s", "a.png"}, {{"s", {"x.png", "a.png"}}}},
        // A repeated key replaces its list; a key may have none.
        ParseCase{{"--a", "10", "--a", "20"}, {{"a", {"20"}}}},
        ParseCase{{"--a", "10", "--a"}, {{"a", {}}}},
        ParseCase{{"--sr"}, {{"sr", {}}}},
        // "--" alone is an empty key: values after it carry to the next key.
        ParseCase{{"--s", "a", "--i", "b", "--", "c", "d", "--z", "1"},
                  {{"s", {"a"}}, {"i", {"b"}}, {"z", {"c", "d", "1"}}}},
        ParseCase{{"--s", "a", "--", "c"}, {{"s", {"a"}}}},
        ParseCase{{"--S", "x"}, {{"S", {"x"}}}},
        // "--" anywhere makes a key, cut by its first two bytes.
        ParseCase{{"-5", "my-file.png", "---x", "a--b", "v"},
                  {{"-x", {"-5", "my-file.png"}}, {"-b", {"v"}}}},
        ParseCase{{"--s", "", "x"}, {{"s", {"", "x"}}}},
        // Bytes are kept as they are, valid UTF-8 or not.
        ParseCase{{"--s", "\xff\xfe name.png"},
                  {{"s", {"\xff\xfe name.png"}}}}));

TEST(OptionTableTest, RejectsNullVector) {
  EXPECT_THAT([] { OptionTable options(2, nullptr); },
              ::testing::ThrowsMessage<std::invalid_argument>(
                  ::testing::StrEq("Arguments are nullptr")));
}

TEST(OptionTableTest, NamesFirstNullElementAndReadsNoFurther) {
  char a[] = "prog", b[] = "--s", c[] = "x";
  // Element 4 would be read out of bounds if the check went past element 3.
  char* vector[] = {a, b, c, nullptr, nullptr};
  // The number in the message is the index with the program's name as 0. Element 4 is null too, so
  // naming 3 shows that the first one is reported.
  EXPECT_THAT([&] { OptionTable options(5, vector); },
              ::testing::ThrowsMessage<std::invalid_argument>(
                  ::testing::StrEq("Argument3 is nullptr")));
  char* shortVector[] = {a, b, nullptr};
  // The null at index 2 lies outside the count of 2 and must not be looked at. With a count of 0,
  // even a null first element is accepted.
  EXPECT_NO_THROW(OptionTable(2, shortVector));
  EXPECT_NO_THROW(OptionTable(0, shortVector + 2));
}

TEST(OptionTableTest, KeysAndValues) {
  char a[] = "prog", b[] = "--z", c[] = "1", d[] = "--sr";
  char* vector[] = {a, b, c, d};
  OptionTable options(4, vector);
  ParseOptions(options);
  EXPECT_EQ(OptionKeys(options), (std::set<std::string>{"sr", "z"}));
  EXPECT_EQ(OptionValues(options, "z"), std::vector<std::string>{"1"});
  // Asking for an unknown key returns an empty list but also adds the key to the table, so the
  // keys grow from two to three in the next check.
  EXPECT_TRUE(OptionValues(options, "q").empty());
  EXPECT_EQ(OptionKeys(options), (std::set<std::string>{"q", "sr", "z"}));
}

struct IntCase {
  std::string value;
  int expected;
};
class ValueToIntTest : public ::testing::TestWithParam<IntCase> {};
TEST_P(ValueToIntTest, Reads) {
  EXPECT_EQ(ValueToInt(GetParam().value), GetParam().expected);
}
// Leading white space and a sign are accepted, and reading stops at the first character that
// doesn't fit: "10.9" gives 10, and "0x10" gives 0 because decimal reading ends at the "x". The
// smallest int is written as a subtraction because 2147483648 alone doesn't fit in an int.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueToIntTest,
    ::testing::Values(IntCase{"42", 42}, IntCase{" 42", 42}, IntCase{"+7", 7},
                      IntCase{"-1", -1}, IntCase{"12abc", 12},
                      IntCase{"10.9", 10}, IntCase{"0x10", 0},
                      IntCase{"\t\n 5", 5}, IntCase{"2147483647", 2147483647},
                      IntCase{"-2147483648", -2147483647 - 1}));

struct ErrorCase {
  std::string value;
  bool outOfRange;  // otherwise invalid
  std::string message;
};

// Expects `convert` to refuse c.value with the exception and message of `c`.
template <class Convert>
void ExpectRejected(Convert convert, const ErrorCase& c) {
  // The matcher takes the exception type as a template argument, so it can't be chosen at run time
  // and each type needs its own branch.
  if (c.outOfRange) {
    EXPECT_THAT([&] { convert(c.value); },
                ::testing::ThrowsMessage<std::out_of_range>(
                    ::testing::StrEq(c.message)))
        << c.value;
  } else {
    EXPECT_THAT([&] { convert(c.value); },
                ::testing::ThrowsMessage<std::invalid_argument>(
                    ::testing::StrEq(c.message)))
        << c.value;
  }
}

class ValueToIntErrorTest : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(ValueToIntErrorTest, Rejects) {
  // The lambda drops the result and gives both converters the same form for ExpectRejected.
  ExpectRejected([](const std::string& value) { ValueToInt(value); },
                 GetParam());
}
// Text without a digit after the optional sign is invalid. The range cases start one step past
// each end of int, next to the accepted values in the table above.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueToIntErrorTest,
    ::testing::Values(
        ErrorCase{"abc", false, "invalid stoi argument"},
        ErrorCase{"", false, "invalid stoi argument"},
        ErrorCase{"-", false, "invalid stoi argument"},
        ErrorCase{" +x", false, "invalid stoi argument"},
        ErrorCase{"2147483648", true, "stoi argument out of range"},
        ErrorCase{"-2147483649", true, "stoi argument out of range"},
        ErrorCase{"99999999999999999999999", true,
                  "stoi argument out of range"}));

struct DoubleCase {
  std::string value;
  double expected;
};
class ValueToDoubleTest : public ::testing::TestWithParam<DoubleCase> {};
TEST_P(ValueToDoubleTest, Reads) {
  // Exact comparison works because the fractions used, such as 62.5 and -3.25, have exact binary
  // forms.
  EXPECT_EQ(ValueToDouble(GetParam().value), GetParam().expected);
}
// Hexadecimal is accepted here, unlike for int: "0x1p3" is 1 times 2 to the power 3, so 8. A comma
// isn't a decimal point, so "62,5" stops at 62.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueToDoubleTest,
    ::testing::Values(DoubleCase{"80", 80}, DoubleCase{"62.5", 62.5},
                      DoubleCase{"1e2", 100}, DoubleCase{"75%", 75},
                      DoubleCase{" -3.25x", -3.25}, DoubleCase{"0x1p3", 8},
                      DoubleCase{".5", 0.5}, DoubleCase{"62,5", 62},
                      DoubleCase{"inf", INFINITY},
                      DoubleCase{"-Infinity", -INFINITY}));

TEST(ValueToDoubleTest, ReadsNotANumber) {
  // NaN is unequal even to itself, so it can't be a row in the table above, which compares with
  // EXPECT_EQ.
  EXPECT_TRUE(std::isnan(ValueToDouble("nan")));
}

class ValueToDoubleErrorTest : public ::testing::TestWithParam<ErrorCase> {};
TEST_P(ValueToDoubleErrorTest, Rejects) {
  ExpectRejected([](const std::string& value) { ValueToDouble(value); },
                 GetParam());
}
// The largest double is about 1.8e308, so 1e400 is out of range with either sign. A lone "." has
// no digit and is invalid, whereas ".5" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueToDoubleErrorTest,
    ::testing::Values(ErrorCase{"abc", false, "invalid stod argument"},
                      ErrorCase{"", false, "invalid stod argument"},
                      ErrorCase{".", false, "invalid stod argument"},
                      ErrorCase{"1e400", true, "stod argument out of range"},
                      ErrorCase{"-1e400", true, "stod argument out of range"}));

}  // namespace
}  // namespace tarvex

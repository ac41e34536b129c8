// The string rules and number conversions, as tables of cases.
#include <gtest/gtest.h>

#include <string>

#include "common/bounded_string.h"

using namespace common;

namespace {

// The run wraps to first after 26 characters, so neighbouring bytes differ and a cut one byte off
// shows in a comparison.
std::string letters(int n, char first = 'a') {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>(first + i % 26);
  return s;
}

TEST(BoundedString, StoringCutsToCapacityAndKeepsEveryByte) {
  std::string twenty = letters(20);
  BoundedString<13> name(twenty);
  EXPECT_EQ(name.view(), twenty.substr(0, 13));
  EXPECT_EQ(sizeof(name), 14u);  // one length byte and room for 13

  BoundedString<1> one = "xyz";
  EXPECT_EQ(one.view(), "x");

  // Every byte value is a character: NUL, CR, bytes above 0x7F; no case folding.
  std::string odd("\x00\r\xC4\xFF" "aB", 6);
  BoundedString<255> all(odd);
  EXPECT_EQ(all.view(), odd);
  EXPECT_FALSE(all == BoundedString<255>("\x00\r\xC4\xFF" "ab"));

  // Storing a longer string of another capacity cuts too.
  BoundedString<255> long_one(letters(255));
  BoundedString<4> short_one = long_one;
  EXPECT_EQ(short_one.view(), "abcd");
  // A shorter value replaces the old one whole: the length drops from 4 to 2, and nothing of
  // "abcd" may show after "zz".
  short_one = BoundedString<2>("zz");
  EXPECT_EQ(short_one.view(), "zz");
}

// Only the length and the bytes count, never the capacity; a text that is a prefix of the other is
// not equal to it.
TEST(BoundedString, Equality) {
  EXPECT_TRUE(BoundedString<5>("abc") == BoundedString<9>("abc"));
  EXPECT_FALSE(BoundedString<5>("abc") == BoundedString<9>("abcd"));
  EXPECT_FALSE(BoundedString<5>("abc") == BoundedString<9>("abd"));
  EXPECT_TRUE(BoundedString<5>() == BoundedString<1>(""));
}

// Positions count from 1. A start below 1 is taken as 1 without shortening the count, so -5 with 2
// still gives "AB". The count is cut to what remains (4 with 10 gives "DE"), and a start past the
// end or a count of zero or less gives the empty string. The 16-bit extremes must not upset the
// arithmetic.
TEST(BoundedString, Substring) {
  struct Case {
    const char* text;
    int start, count;
    const char* want;
  } cases[] = {
      {"ABCDE", 0, 2, "AB"},   {"ABCDE", -5, 2, "AB"},     {"ABCDE", 4, 10, "DE"},
      {"ABCDE", 5, 1, "E"},    {"ABCDE", 6, 1, ""},        {"ABCDE", 2, 0, ""},
      {"ABCDE", 2, -3, ""},    {"ABCDE", 1, 5, "ABCDE"},   {"ABCDE", 2, 3, "BCD"},
      {"ABCDE", -32768, 32767, "ABCDE"},                   {"ABCDE", 32767, 1, ""},
      {"", 1, 1, ""},          {"", 0, 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(substring(c.text, static_cast<int16_t>(c.start), static_cast<int16_t>(c.count)).view(),
              c.want)
        << c.text << " start " << c.start << " count " << c.count;
  }
}

// The result is the 1-based place of the first match, or 0 for none: "cb" occurs in "abcbcb" at 3
// and 5, and 3 is wanted. An empty pattern matches at 1, even in an empty text.
TEST(BoundedString, Position) {
  struct Case {
    const char* pattern;
    const char* text;
    int want;
  } cases[] = {
      {"", "", 1},         {"", "abc", 1},      {"abcd", "abc", 0},   {"b", "abcb", 2},
      {"cb", "abcbcb", 3}, {"abc", "abc", 1},   {"c", "abc", 3},      {"x", "abc", 0},
      {"B", "abc", 0},     {"a", "", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(position(c.pattern, c.text), c.want) << '"' << c.pattern << "\" in \"" << c.text << '"';
  // Bytes compare by value, high bytes included.
  EXPECT_EQ(position("\xB3", "ab\xB3\xB3"), 3);
}

TEST(BoundedString, ConcatCutsEachStepTo255) {
  std::string a = letters(200, 'a'), b = letters(100, 'A');
  StringValue v = concat(a, b);
  EXPECT_EQ(v.length(), 255);
  // The 200 bytes of a leave room for 55 of b.
  EXPECT_EQ(v.view(), a + b.substr(0, 55));

  EXPECT_EQ(concat("ab", "", "cd", "e").view(), "abcde");
  // Left to right: once full, later operands add nothing.
  std::string full = letters(255);
  EXPECT_EQ(concat(full, "x", "y").view(), full);
  // One byte is free after 254: "x" takes it, "y" is cut from the same operand, and "z" finds no
  // room.
  EXPECT_EQ(concat(letters(254), "xy", "z").view(), letters(254) + "x");
}

// INT32_MIN is the case to watch: its magnitude does not fit in int32_t, so a conversion that
// simply negates the value would overflow.
TEST(BoundedString, ToDecimal) {
  struct Case {
    int32_t value;
    const char* want;
  } cases[] = {
      {0, "0"},           {7, "7"},           {-1, "-1"},         {10, "10"},
      {32767, "32767"},   {-32768, "-32768"}, {100000, "100000"}, {INT32_MIN, "-2147483648"},
      {INT32_MAX, "2147483647"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_decimal(c.value).view(), c.want) << c.value;
}

// Leading blanks, one sign and a "$" for hexadecimal are accepted, in that order. A good number is
// cut to its low 16 bits, signed: 65535 gives -1 and 65536 gives 0. On an error the value is 0 and
// the position is the 1-based place of the offending character, or length + 1 if the text ends too
// early ("-" gives 2). Decimal digits may reach 2147483647, hexadecimal ones $FFFFFFFF; the digit
// that passes the limit is the error, the tenth in "2147483648".
TEST(BoundedString, ParseInteger) {
  struct Case {
    const char* text;
    int want;
    int error_pos;
  } cases[] = {
      {"0", 0, 0},          {"12", 12, 0},        {"  12", 12, 0},        {"12 ", 0, 3},
      {"+5", 5, 0},         {"-5", -5, 0},        {"007", 7, 0},          {"$1F", 31, 0},
      {"$ff", 255, 0},      {"-$10", -16, 0},     {"$FFFF", -1, 0},       {"32767", 32767, 0},
      {"32768", -32768, 0}, {"65535", -1, 0},     {"65536", 0, 0},        {"-32768", -32768, 0},
      {"", 0, 1},           {"   ", 0, 4},        {"-", 0, 2},            {"+", 0, 2},
      {"$", 0, 2},          {"-$", 0, 3},         {" +$", 0, 4},          {"12x", 0, 3},
      {"\t5", 0, 1},        {"- 5", 0, 2},        {"$G", 0, 2},           {"1$", 0, 2},
      {"++1", 0, 2},        {"2147483647", -1, 0}, {"2147483648", 0, 10}, {"99999999999", 0, 10},
      {"$FFFFFFFF", -1, 0}, {"$000000001", 1, 0}, {"$100000000", 0, 10},  {"1.5", 0, 2},
  };
  for (const Case& c : cases) {
    // No case expects 77, so a call that leaves the position unwritten on success fails too.
    uint16_t pos = 77;
    EXPECT_EQ(parse_integer(c.text, &pos), c.want) << '"' << c.text << '"';
    EXPECT_EQ(pos, c.error_pos) << '"' << c.text << '"';
  }
}

// Without the 16-bit cut 65536 stays whole, and $80000000 fills the sign bit, giving INT32_MIN.
TEST(BoundedString, ParseInteger32KeepsAllBits) {
  struct Case {
    const char* text;
    int32_t want;
    int error_pos;
  } cases[] = {
      {"2147483647", INT32_MAX, 0}, {"-2147483647", -INT32_MAX, 0}, {"$80000000", INT32_MIN, 0},
      {"-$1", -1, 0},               {"65536", 65536, 0},             {"2147483648", 0, 10},
  };
  for (const Case& c : cases) {
    uint16_t pos = 77;
    EXPECT_EQ(parse_integer32(c.text, &pos), c.want) << c.text;
    EXPECT_EQ(pos, c.error_pos) << c.text;
  }
}

}  // namespace

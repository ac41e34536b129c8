// Number conversions on arbitrary text: parse_integer32 / parse_integer
// against a reference reading of the same rules, and to_decimal round trips.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/bounded_string.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::require;

namespace {

// The rules spelled out once more, as plainly as possible: blanks, a sign,
// "$" and hex digits or decimal digits, nothing after; 2^31-1 for decimal,
// 32 bits for hex; the error position of the first character not accepted.
struct Reference {
  int32_t value = 0;
  uint16_t error = 0;
};

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

Reference reference(const std::string& t) {
  size_t i = 0;
  while (i < t.size() && t[i] == ' ') ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  bool hex = i < t.size() && t[i] == '$';
  if (hex) ++i;
  uint64_t magnitude = 0;
  size_t digits = 0;
  const uint64_t limit = hex ? 0xFFFFFFFFull : 0x7FFFFFFFull;
  for (; i < t.size(); ++i, ++digits) {
    int d = hex ? hex_digit(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
    if (d < 0) break;
    uint64_t next = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(d);
    if (next > limit) return {0, static_cast<uint16_t>(i + 1)};
    magnitude = next;
  }
  if (digits == 0) return {0, static_cast<uint16_t>(i < t.size() ? i + 1 : t.size() + 1)};
  if (i < t.size()) return {0, static_cast<uint16_t>(i + 1)};
  uint32_t bits = static_cast<uint32_t>(magnitude);
  if (negative) bits = 0u - bits;
  return {static_cast<int32_t>(bits), 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);

  uint16_t err = 0xFFFF;
  int32_t v32 = common::parse_integer32(text, &err);
  Reference ref = reference(text);
  require(err == ref.error, "error position as the rules give it");
  require(v32 == ref.value, "value as the rules give it");
  require(err <= text.size() + 1, "error position inside the text or just past it");
  if (err != 0) require(v32 == 0, "a refused text reads as 0");

  uint16_t err16 = 0xFFFF;
  int16_t v16 = common::parse_integer(text, &err16);
  require(err16 == err, "16-bit reading reports the same position");
  require(v16 == static_cast<int16_t>(static_cast<uint16_t>(v32 & 0xFFFF)), "low 16 bits");

  // A leading blank changes nothing but the error position.
  if (text.size() < 255) {
    uint16_t err_b = 0;
    int32_t vb = common::parse_integer32(" " + text, &err_b);
    require(vb == v32, "leading blank keeps the value");
    require(err_b == (err ? err + 1 : 0), "leading blank moves the error by one");
  }

  // Any 32-bit value taken from the input comes back through its decimal text.
  if (size >= 4) {
    int32_t n;
    std::memcpy(&n, data, 4);
    common::StringValue dec = common::to_decimal(n);
    require(dec.view() == std::to_string(n), "decimal text");
    if (n != INT32_MIN) {
      uint16_t e = 1;
      require(common::parse_integer32(dec.view(), &e) == n && e == 0, "decimal round trip");
    }
  }
  return 0;
}

/*
 * Slices and searches text and converts it to and from integers, counting positions from 1;
 * to_decimal wraps decimal_text and parse_integer narrows the result of parse_integer32, so each
 * pair shares one set of rules.
 */
#include "common/bounded_string.h"

namespace common {

StringValue substring(std::string_view text, int16_t start, int16_t count) {
  int len = static_cast<int>(text.size());
  if (start < 1) start = 1;
  if (start > len) return StringValue();
  if (count < 0) count = 0;
  // A count past the end is cut to what remains: length 5, start 4, count 10 gives 5 - 4 + 1 = 2.
  int n = count < len - start + 1 ? count : len - start + 1;
  return StringValue(text.substr(start - 1, n));
}

uint16_t position(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return 1;
  if (pattern.size() > text.size()) return 0;
  size_t at = text.find(pattern);
  return at == std::string_view::npos ? 0 : static_cast<uint16_t>(at + 1);
}

int decimal_text(int32_t value, char* out) {
  char digits[10];
  int n = 0;
  // Negating as unsigned keeps -2147483648 defined; its magnitude, 2147483648, fills all ten
  // digits.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (value < 0) out[length++] = '-';
  while (n > 0) out[length++] = digits[--n];
  return length;
}

StringValue to_decimal(int32_t value) {
  char text[11];
  return StringValue(std::string_view(text, static_cast<size_t>(decimal_text(value, text))));
}

int32_t parse_integer32(std::string_view text, uint16_t* error_pos) {
  size_t i = 0;
  const size_t len = text.size();
  auto fail = [&](size_t pos) {
    *error_pos = static_cast<uint16_t>(pos + 1);
    return 0;
  };
  while (i < len && text[i] == ' ') ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint32_t magnitude = 0;
  if (i < len && text[i] == '$') {
    ++i;
    if (i == len) return fail(len);
    for (; i < len; ++i) {
      char c = text[i];
      uint32_t d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return fail(i);
      // Past this bound another hex digit would overflow 32 bits. The full width is allowed, so
      // $FFFFFFFF gives -1.
      if (magnitude > 0x0FFFFFFFu) return fail(i);
      magnitude = magnitude * 16 + d;
    }
  } else {
    if (i == len) return fail(len);
    for (; i < len; ++i) {
      char c = text[i];
      if (c < '0' || c > '9') return fail(i);
      uint64_t next = static_cast<uint64_t>(magnitude) * 10 + (c - '0');
      // The limit holds before the sign is applied, so -2147483648 fails at its last digit, while
      // -$80000000 gives that value.
      if (next > 0x7FFFFFFFu) return fail(i);
      magnitude = static_cast<uint32_t>(next);
    }
  }
  *error_pos = 0;
  if (negative) magnitude = 0u - magnitude;
  return static_cast<int32_t>(magnitude);
}

int16_t parse_integer(std::string_view text, uint16_t* error_pos) {
  // No range check at 16 bits: 65536 gives 0 with *error_pos 0.
  return static_cast<int16_t>(static_cast<uint16_t>(parse_integer32(text, error_pos) & 0xFFFF));
}

}  // namespace common

// Bounded strings: text of a fixed capacity of 1 to 255 bytes, held as a
// length byte and room for the characters. No operation allocates memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace common {

template <int C>
class BoundedString {
  static_assert(C >= 1 && C <= 255, "capacity is 1 to 255");

 public:
  static constexpr int kCapacity = C;

  BoundedString() = default;
  BoundedString(std::string_view value) { assign(value); }
  BoundedString(const char* value) { assign(value); }
  template <int D>
  BoundedString(const BoundedString<D>& other) { assign(other.view()); }

  // Storing: a value longer than the capacity keeps its first C characters.
  BoundedString& operator=(std::string_view value) { return assign(value); }
  BoundedString& operator=(const char* value) { return assign(value); }
  template <int D>
  BoundedString& operator=(const BoundedString<D>& other) { return assign(other.view()); }

  BoundedString& assign(std::string_view value) {
    size_t n = value.size() < static_cast<size_t>(C) ? value.size() : static_cast<size_t>(C);
    std::memmove(chars_, value.data(), n);
    length_ = static_cast<uint8_t>(n);
    return *this;
  }

  int length() const { return length_; }
  bool empty() const { return length_ == 0; }
  const char* data() const { return chars_; }
  std::string_view view() const { return std::string_view(chars_, length_); }
  operator std::string_view() const { return view(); }

  // Character at a 1-based position, which must lie within the length.
  char at(int pos) const { return chars_[pos - 1]; }
  void set(int pos, char c) { chars_[pos - 1] = c; }

  // Appends what fits; gives false when the capacity cut the value.
  bool append(std::string_view value) {
    size_t room = C - length_;
    size_t n = value.size() < room ? value.size() : room;
    std::memcpy(chars_ + length_, value.data(), n);
    length_ = static_cast<uint8_t>(length_ + n);
    return n == value.size();
  }
  bool push(char c) { return append(std::string_view(&c, 1)); }

  // In-place filling for readers: write up to C characters at chars(), then
  // set the length (0 to C).
  char* chars() { return chars_; }
  void set_length(int n) { length_ = static_cast<uint8_t>(n); }

 private:
  uint8_t length_ = 0;
  char chars_[C];
};

// The value of a string expression: at most 255 characters.
using StringValue = BoundedString<255>;

template <int A, int B>
bool operator==(const BoundedString<A>& a, const BoundedString<B>& b) {
  return a.view() == b.view();
}
template <int A>
bool operator==(const BoundedString<A>& a, std::string_view b) {
  return a.view() == b;
}

// Characters from `start` on (1-based, below 1 taken as 1), at most `count`.
StringValue substring(std::string_view text, int16_t start, int16_t count);
// First 1-based position of `pattern` in `text`; 1 for the empty pattern, 0 when absent.
uint16_t position(std::string_view pattern, std::string_view text);

// Concatenation, cut to 255 characters at each step.
inline StringValue concat(std::string_view a) { return StringValue(a); }
template <class... Rest>
StringValue concat(std::string_view a, std::string_view b, const Rest&... rest) {
  StringValue v(a);
  v.append(b);
  if constexpr (sizeof...(rest) == 0) {
    return v;
  } else {
    return concat(v.view(), rest...);
  }
}

// Decimal text: "-" for negatives, no leading zeros, "0" for zero.
StringValue to_decimal(int32_t value);
// The same text written to `out` (room for 11 characters); its length.
int decimal_text(int32_t value, char* out);

// Decimal or "$" hexadecimal text to a 32-bit value. *error_pos is 0 on
// success, else the 1-based position of the first character not accepted
// (the length plus 1 when the text ends before a digit), and the result 0.
int32_t parse_integer32(std::string_view text, uint16_t* error_pos);
// The same, as the low 16 bits of the value read as signed: 32768 gives -32768.
int16_t parse_integer(std::string_view text, uint16_t* error_pos);

}  // namespace common

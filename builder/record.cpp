#include "builder/record.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace builder {

namespace {

constexpr size_t kNameColumn = 12;

#if defined(__SSE2__)
// The bits of the bytes of `text` from `at` (16 of them, all within it)
// that equal `c`.
unsigned matches(std::string_view text, size_t at, char c) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
}
#endif

// The first `c` in `text` at or after `from`, or npos; 16 bytes at a time
// where SSE2 is there (the brackets stand within the first 32 bytes of most
// lines, which a library call costs more than finding).
size_t find_byte(std::string_view text, char c, size_t from) {
#if defined(__SSE2__)
  for (; from + 16 <= text.size(); from += 16)
    if (unsigned hit = matches(text, from, c)) return from + static_cast<size_t>(__builtin_ctz(hit));
#endif
  for (; from < text.size(); ++from)
    if (text[from] == c) return from;
  return std::string_view::npos;
}

// The end of the name: the first blank after a non-blank, or `close` when
// none comes before it; blanks in front belong to the name.
size_t name_end(std::string_view line, size_t close) {
  size_t end = 0;
#if defined(__SSE2__)
  if (line.size() >= 16) {
    unsigned blanks = matches(line, 0, ' ');
    unsigned first = static_cast<unsigned>(__builtin_ctz(~blanks));  // 16: all blank
    unsigned after = first < 16 ? blanks & (~0u << first) : 0;
    if (after) return std::min<size_t>(__builtin_ctz(after), close);
    end = std::min<size_t>(16, close);
    if (first < 16) {  // a name running on past the 16 bytes
      while (end < close && line[end] != ' ') ++end;
      return end;
    }
  }
#endif
  while (end < close && line[end] == ' ') ++end;
  while (end < close && line[end] != ' ') ++end;
  return end;
}

bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// True when one of the first `count` (upper-cased) entries equals the name
// upper-cased; the name itself is left as it is.
bool excluded(std::string_view name, const std::vector<std::string>& exclusions, size_t count) {
  for (size_t i = 0; i < count && i < exclusions.size(); ++i) {
    const std::string& entry = exclusions[i];
    if (entry.size() != name.size()) continue;
    size_t k = 0;
    while (k < name.size() && upper(name[k]) == entry[k]) ++k;
    if (k == name.size()) return true;
  }
  return false;
}

// The count zero-filled to three characters (a minus sign counts).
char* put_count(char* out, int16_t count) {
  if (count > 0 && count < 1000) {  // most counts: three digits
    out[0] = static_cast<char>('0' + count / 100);
    out[1] = static_cast<char>('0' + count / 10 % 10);
    out[2] = static_cast<char>('0' + count % 10);
    return out + 3;
  }
  bool negative = count < 0;
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(count) : static_cast<unsigned>(count);
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *out++ = '-';
  // At most two zeros: n is 1 at least, the width 3 at most.
  for (int zeros = (negative ? 2 : 3) - n; zeros > 0 && zeros <= 2; --zeros) *out++ = '0';
  while (n > 0) *out++ = digits[--n];
  return out;
}

}  // namespace

int16_t to_number(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && white(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  uint16_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(text[i] - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

void upper_case(std::string& text) {
  for (char& c : text) c = upper(c);
}

bool keep_name(std::string& name, const std::vector<std::string>& exclusions, size_t count) {
  upper_case(name);
  return !excluded(name, exclusions, count);
}

size_t record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                      char* out) {
  size_t open = find_byte(line, '[', 0);
  if (open == std::string_view::npos) return 0;
  size_t close = find_byte(line, ']', open + 1);
  if (close == std::string_view::npos) return 0;

  // The name runs from column 1 to the first blank after a non-blank, or
  // to the closing bracket; blanks in front belong to it.
  std::string_view name = line.substr(0, name_end(line, close));
  if (excluded(name, exclusions, count)) return 0;
  int16_t downloads = to_number(line.substr(open + 1, close - open - 1));
  if (downloads == 0) return 0;
  std::string_view description = line.substr(close + 1);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);

  // The count, a blank, the name upper-cased in a column of 12 (a longer
  // one is cut so the columns hold), a blank, the description, CR LF.
  char* at = put_count(out, downloads);
  *at++ = ' ';
  size_t shown = name.size() < kNameColumn ? name.size() : kNameColumn;
#if defined(__SSE2__)
  if (line.size() >= 16) {
    // 16 bytes at once: a-z upper-cased, blanks from `shown` on; the 4
    // after the column are written over below (the record has room).
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line.data()));
    __m128i lower = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('z' + 1)));
    v = _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8('a' - 'A')));
    __m128i keep = _mm_cmplt_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                  _mm_set1_epi8(static_cast<char>(shown)));
    v = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_set1_epi8(' ')));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
  } else
#endif
  {
    for (size_t i = 0; i < shown; ++i) at[i] = upper(name[i]);
    std::memset(at + shown, ' ', kNameColumn - shown);
  }
  at += kNameColumn;
  *at++ = ' ';
  std::memcpy(at, description.data(), description.size());
  at += description.size();
  *at++ = '\r';
  *at++ = '\n';
  return static_cast<size_t>(at - out);
}

bool record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                    std::string* record) {
  record->resize(record_room(line.size()));
  size_t n = record_of_line(line, exclusions, count, record->data());
  record->resize(n);
  return n != 0;
}

}  // namespace builder

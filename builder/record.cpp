#include "builder/record.h"

#include <cstring>

namespace builder {

namespace {

constexpr size_t kNameColumn = 12;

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
  bool negative = count < 0;
  unsigned magnitude = negative ? 0u - static_cast<unsigned>(count) : static_cast<unsigned>(count);
  char digits[8];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) *out++ = '-';
  for (int width = negative ? 2 : 3; n < width; --width) *out++ = '0';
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
  size_t open = line.find('[');
  if (open == std::string_view::npos) return 0;
  size_t close = line.find(']', open + 1);
  if (close == std::string_view::npos) return 0;

  // The name runs from column 1 to the first blank after a non-blank, or
  // to the closing bracket; blanks in front belong to it.
  size_t end = 0;
  while (end < close && line[end] == ' ') ++end;
  while (end < close && line[end] != ' ') ++end;
  std::string_view name = line.substr(0, end);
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
  for (size_t i = 0; i < shown; ++i) at[i] = upper(name[i]);
  std::memset(at + shown, ' ', kNameColumn - shown);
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

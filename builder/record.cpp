#include "builder/record.h"

#include <cstdio>

namespace builder {

namespace {

constexpr size_t kNameColumn = 12;

bool white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The count zero-filled to three characters (a minus sign counts), a blank,
// the name column of 12, a blank, the description, CR LF. A longer name is
// cut so the columns hold.
std::string format_record(int16_t count, std::string_view name, std::string_view description) {
  char number[16];
  std::snprintf(number, sizeof number, "%03d", static_cast<int>(count));
  std::string record = number;
  record += ' ';
  std::string column(name.substr(0, kNameColumn));
  column.resize(kNameColumn, ' ');
  record += column;
  record += ' ';
  record += description;
  record += "\r\n";
  return record;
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
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool keep_name(std::string& name, const std::vector<std::string>& exclusions, size_t count) {
  upper_case(name);
  for (size_t i = 0; i < count && i < exclusions.size(); ++i)
    if (exclusions[i] == name) return false;
  return true;
}

bool record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                    std::string* record) {
  size_t open = line.find('[');
  if (open == std::string_view::npos) return false;
  size_t close = line.find(']', open + 1);
  if (close == std::string_view::npos) return false;
  int16_t downloads = to_number(line.substr(open + 1, close - open - 1));
  std::string_view description = line.substr(close + 1);
  if (!description.empty() && description.back() == '\n') description.remove_suffix(1);

  // The name runs from column 1 to the first blank after a non-blank, or
  // to the closing bracket; blanks in front belong to it.
  size_t end = 0;
  bool seen_text = false;
  while (end < close && !(seen_text && line[end] == ' ')) {
    if (line[end] != ' ') seen_text = true;
    ++end;
  }
  std::string name(line.substr(0, end));
  if (!keep_name(name, exclusions, count)) return false;
  if (downloads == 0) return false;
  *record = format_record(downloads, name, description);
  return true;
}

}  // namespace builder

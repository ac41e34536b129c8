#include "counter/file_list.h"

#include <cstdint>
#include <string_view>

using namespace common;

namespace {

// --- State of one update -------------------------------------------------------

BoundedString<255> file_list_name;
BoundedString<255> temporary_name;
TextFile file_list;
TextFile temporary_list;
BoundedString<255> current_entry;  // the first 255 characters of the line
BoundedString<255> rest_piece;     // a further piece of a longer line
BoundedString<13> name_field;
int16_t count = 0;
BoundedString<255> description;
platform::FileId new_list, old_list;

constexpr std::string_view kBlanks = "             ";  // the 13 columns of a name field
constexpr int kNameColumns = 13;
constexpr int kBracketColumn = 14;
constexpr int kCountColumn = 15;

bool matches(const BoundedString<255>& file_name) {
  if (file_name.empty() || current_entry.length() < file_name.length()) return false;
  return current_entry.view().substr(0, file_name.length()) == file_name.view();
}

// The count that a counter text stands for. A text that does not convert is
// 0; a text of digits beyond the 16-bit range reads as the range's bound.
int16_t count_of(std::string_view text) {
  uint16_t error_pos = 0;
  int32_t value = parse_integer32(text, &error_pos);
  if (error_pos != 0) {
    // An overflow stops at a digit; anything else is a text that does not
    // convert. Only a sign and digits throughout count as an overflow.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    bool hex = i < text.size() && text[i] == '$';
    if (hex) ++i;
    if (i == text.size()) return 0;
    for (; i < text.size(); ++i) {
      char c = text[i];
      bool digit = (c >= '0' && c <= '9') ||
                   (hex && ((c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')));
      if (!digit) return 0;
    }
    return negative ? INT16_MIN : INT16_MAX;
  }
  if (value > INT16_MAX) return INT16_MAX;
  if (value < INT16_MIN) return INT16_MIN;
  return static_cast<int16_t>(value);
}

// Writes the matching line raised, without its line end: the name field
// filled to 13 columns, the new counter, the description.
void raise_entry(TextFile& activity_log) {
  name_field = substring(current_entry, 1, kNameColumns);
  uint16_t close_at = 0;
  if (current_entry.length() >= kBracketColumn && current_entry.at(kBracketColumn) == '[') {
    uint16_t p = position("]", substring(current_entry, kCountColumn, 255));
    if (p != 0) close_at = static_cast<uint16_t>(kCountColumn - 1 + p);
  }
  if (close_at != 0) {
    count = count_of(substring(current_entry, kCountColumn, static_cast<int16_t>(close_at - kCountColumn)));
    write_line(activity_log, "   OLD COUNT:", count);
    description = substring(current_entry, static_cast<int16_t>(close_at + 1), 255);
  } else {
    write_line(activity_log, "   Adding Counter..");
    count = 0;
    description = substring(current_entry, kBracketColumn, 255);
  }
  if (count < INT16_MAX) ++count;
  write(temporary_list, name_field, kBlanks.substr(0, kNameColumns - name_field.length()), '[', count,
        ']', description);
}

}  // namespace

void write_new_list(const BoundedString<255>& directory, const BoundedString<255>& file_name,
                    TextFile& activity_log) {
  file_list_name = concat(directory, "Files.bbs");
  temporary_name = concat(directory, "Files.$$$");
  bind_name(file_list, file_list_name);
  bind_name(temporary_list, temporary_name);
  file_list.lf_ends_lines = true;  // lists saved by a host editor
  open_read(file_list);
  old_list = file_identity(file_list);
  open_temporary(temporary_list);
  new_list = file_identity(temporary_list);
  expect_size(temporary_list, file_list);  // its disk space reserved at once

  // Line by line; a line longer than 255 characters is matched and raised on
  // its first 255 and the rest is copied through in pieces, so no line is cut.
  // Every line is written with CR LF, whatever ended it in the old list.
  while (!at_end(file_list)) {
    read(file_list, current_entry);
    if (matches(file_name)) raise_entry(activity_log);
    else write(temporary_list, current_entry);
    while (!at_line_end(file_list)) {
      read(file_list, rest_piece);
      write(temporary_list, rest_piece);
    }
    read_line(file_list);
    write_line(temporary_list);
  }

  close(file_list);
  commit(temporary_list);  // the new list is on disk before it takes the old one's place
  close(temporary_list);
}

platform::FileId new_list_id() { return new_list; }
platform::FileId old_list_id() { return old_list; }

void replace_list() { replace(temporary_list, file_list_name); }

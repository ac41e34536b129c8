// QOX's parsing of one file-list line into a master-list record. Input: one
// byte k (0 to 3 exclusion entries), then k entries of one length byte
// (0 to 15) and that many bytes, then the line. The line is handed over in a
// buffer of its exact size, so a read past it is caught by ASan.
//
// Checked against the rules: a record comes only from a line with a "[" and
// a "]" after it, whose count is not 0 and whose upper-cased name no entry
// equals; the record is the count zero-filled to at least three characters,
// a blank, the name in a column of 12, a blank, the bytes after the first
// "]" (less a final line feed) unchanged, CR LF.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "builder/record.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::require;

namespace {

// Leading white space, one sign, decimal digits; the value modulo 65536.
int model_number(const std::string& text) {
  size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return 0;
  bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  unsigned long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) value = (value * 10 + (text[i] - '0')) % 65536;
  if (negative) value = (65536 - value) % 65536;
  return value >= 32768 ? static_cast<int>(value) - 65536 : static_cast<int>(value);
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The count in at least three characters, zero-filled after a minus sign.
std::string count_column(int count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  size_t width = count < 0 ? 2 : 3;
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return count < 0 ? "-" + digits : digits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0 || size > 4096) return 0;
  size_t at = 1;
  std::vector<std::string> exclusions;
  for (int k = bytes[0] % 4; k > 0 && at < size; --k) {
    size_t n = bytes[at] % 16;
    ++at;
    n = std::min(n, size - at);
    exclusions.emplace_back(reinterpret_cast<const char*>(bytes + at), n);
    at += n;
  }
  // Entries as the exclusion list holds them: upper-cased.
  for (std::string& e : exclusions) e = upper(e);
  std::string text(reinterpret_cast<const char*>(bytes + at), size - at);
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::copy(text.begin(), text.end(), exact.get());
  std::string_view line(exact.get(), text.size());

  std::string record;
  bool made = builder::record_of_line(line, exclusions, exclusions.size(), &record);

  size_t open = text.find('['), close = open == std::string::npos ? open : text.find(']', open + 1);
  if (close == std::string::npos) {
    require(!made, "no record without a complete first bracket pair");
    return 0;
  }
  int count = model_number(text.substr(open + 1, close - open - 1));
  // The name: from column 1 to the first blank after a non-blank, or to the "]".
  size_t first = text.find_first_not_of(' ');
  size_t end = first < close ? std::min(text.find(' ', first), close) : close;
  std::string name = upper(text.substr(0, end));
  bool excluded = false;
  for (const std::string& e : exclusions) excluded = excluded || e == name;
  if (count == 0 || excluded) {
    require(!made, "no record for a count of 0 or an excluded name");
    return 0;
  }
  require(made, "a record for every counted line that is not excluded");

  std::string description = text.substr(close + 1);
  if (!description.empty() && description.back() == '\n') description.pop_back();
  std::string column = name.substr(0, 12);
  column.resize(12, ' ');
  require(record.size() >= description.size() + 2 &&
              record.compare(record.size() - description.size() - 2, std::string::npos, description + "\r\n") == 0,
          "the description is the bytes after the first ] unchanged, then CR LF");
  require(record == count_column(count) + " " + column + " " + description + "\r\n",
          "the record's columns: count, blank, 12-column name, blank, description");
  return 0;
}

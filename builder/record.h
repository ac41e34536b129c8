// QOX's reading of one file-list line: the first bracket pair gives the
// count, the name runs from column 1, the description follows the "]"; and
// the master-list record made from them. Uses nothing but the language's
// standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace builder {

// Signed 16-bit number: leading white space, an optional sign, the digits;
// the value is taken modulo 65536. No digits give 0.
int16_t to_number(std::string_view text);

// Upper-cases the letters a to z only.
void upper_case(std::string& text);

// Upper-cases the name in place; true when none of the first `count`
// exclusion entries equals it.
bool keep_name(std::string& name, const std::vector<std::string>& exclusions, size_t count);

// The most bytes the record of a line of `length` characters can take: the
// count (at most 6 characters), three blanks, the name column and CR LF
// beside the description, which is shorter than the line.
constexpr size_t record_room(size_t length) { return length + 24; }

// Writes the master-list record of one file-list line (its line feed, if
// any, at the end) to `out`, which has room for record_room(line.size())
// bytes, and gives its length; gives 0 when the line gives none: no "[",
// no "]" after it, a name in the exclusion list, or a count of 0. The
// exclusion entries are upper-cased.
size_t record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                      char* out);

// The same record as a string, or false when the line gives none.
bool record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                    std::string* record);

}  // namespace builder

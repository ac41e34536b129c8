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

// The master-list record of one file-list line (its line feed, if any, at
// the end), or false when the line gives none: no "[", no "]" after it, a
// name in the exclusion list, or a count of 0.
bool record_of_line(std::string_view line, const std::vector<std::string>& exclusions, size_t count,
                    std::string* record);

}  // namespace builder

// The line order of qsort: key switches, lines of a text, key values and
// the sort on them. No file handling here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qsort_order {

constexpr size_t kMaxKeys = 8;

struct Key {
  bool text = false;
  bool descending = false;
  uint32_t column = 1;  // from 1
  uint32_t width = 1;
};

struct Line {
  uint32_t offset;   // first byte in the file
  uint32_t content;  // bytes before the line end
  uint32_t length;   // bytes with the line end
};

// Parses a key switch "/[-][l]C:W"; false when malformed.
bool parse_key(std::string_view arg, Key* key);

// Splits the data into lines. A Ctrl-Z after the last line end is an end
// mark (*end_mark 1), kept at the end and not sorted.
std::vector<Line> split_lines(const std::string& data, size_t* end_mark);

// The signed number at p (an optional sign, then digits), within `available`
// bytes; *used is the count of bytes taken, 0 when no digit follows.
int64_t number_at(const char* p, uint32_t available, uint32_t* used);

// The lines' order by the keys (whole lines when there are none); full ties
// keep the file order. Large inputs are sorted by up to `threads` threads
// (at the most 8).
void sort_lines(const std::string& data, const std::vector<Line>& lines, std::vector<Key> keys,
                std::vector<uint32_t>& order, size_t threads = 1);

}  // namespace qsort_order

// qsort's line order on arbitrary text and keys: the order is a permutation
// of the lines, and every neighbouring pair is in order by a slow reading of
// the key rules that looks at nothing outside each line's text (columns
// from 1, numeric keys widening the columns to their right, text keys
// byte by byte, shorter first on a common beginning, full ties in file order).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qsort/line_order.h"

using qsort_order::Key;
using qsort_order::Line;

namespace {

struct Field {
  bool text;
  int64_t number;
  std::string bytes;
};

std::vector<Field> reference_fields(const std::string& line, const std::vector<Key>& keys) {
  std::vector<Field> fields;
  std::vector<std::pair<uint32_t, uint32_t>> widened;  // column, extra width
  for (const Key& k : keys) {
    uint64_t start = k.column - 1;
    for (auto [column, extra] : widened)
      if (k.column > column) start += extra;
    std::string rest = start < line.size() ? line.substr(start) : std::string();
    if (k.text) {
      fields.push_back({true, 0, rest.substr(0, k.width)});
      continue;
    }
    size_t i = 0;
    bool negative = false;
    if (i < rest.size() && (rest[i] == '-' || rest[i] == '+')) negative = rest[i++] == '-';
    size_t digits = i;
    int64_t value = 0;
    for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
      if (value < INT64_MAX / 10 - 9) value = value * 10 + (rest[i] - '0');
    size_t used = i == digits ? 0 : i;
    if (used > k.width) widened.push_back({k.column, static_cast<uint32_t>(used - k.width)});
    fields.push_back({false, negative ? -value : value, {}});
  }
  return fields;
}

int compare(const std::vector<Field>& a, const std::vector<Field>& b, const std::vector<Key>& keys) {
  for (size_t i = 0; i < keys.size(); ++i) {
    int c;
    if (a[i].text) c = a[i].bytes < b[i].bytes ? -1 : a[i].bytes > b[i].bytes ? 1 : 0;
    else c = a[i].number < b[i].number ? -1 : a[i].number > b[i].number ? 1 : 0;
    if (c != 0) return keys[i].descending ? -c : c;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size < 1) return 0;
  size_t key_count = input[0] % 5;
  if (size < 1 + 3 * key_count) return 0;
  std::vector<Key> keys;
  for (size_t i = 0; i < key_count; ++i) {
    const uint8_t* k = input + 1 + 3 * i;
    Key key;
    key.text = k[0] & 1;
    key.descending = k[0] & 2;
    key.column = 1 + k[1] % 24;
    key.width = 1 + k[2] % 12;
    keys.push_back(key);
  }
  size_t from = 1 + 3 * key_count;
  std::string data(reinterpret_cast<const char*>(input + from), size - from);

  size_t end_mark = 0;
  std::vector<Line> lines = qsort_order::split_lines(data, &end_mark);
  if (lines.empty()) return 0;
  std::vector<uint32_t> order;
  qsort_order::sort_lines(data, lines, keys, order);

  if (order.size() != lines.size()) std::abort();
  std::vector<bool> seen(lines.size());
  for (uint32_t i : order) {
    if (i >= lines.size() || seen[i]) std::abort();
    seen[i] = true;
  }
  std::vector<Key> used = keys;
  if (used.empty()) {
    Key whole;
    whole.text = true;
    whole.width = UINT32_MAX;
    used.push_back(whole);
  }
  auto text_of = [&](uint32_t i) { return data.substr(lines[i].offset, lines[i].content); };
  for (size_t i = 0; i + 1 < order.size(); ++i) {
    std::vector<Field> a = reference_fields(text_of(order[i]), used);
    std::vector<Field> b = reference_fields(text_of(order[i + 1]), used);
    int c = compare(a, b, used);
    if (c > 0 || (c == 0 && order[i] > order[i + 1])) std::abort();
  }
  return 0;
}

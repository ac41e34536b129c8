#include "qsort/line_order.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace qsort_order {

namespace {

// Parses a decimal number of at least one digit; false on anything else.
bool parse_count(std::string_view text, uint32_t* value) {
  if (text.empty() || text.size() > 9) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  *value = v;
  return true;
}

// "/[-][l]C:W"
}  // namespace

bool parse_key(std::string_view arg, Key* key) {
  arg.remove_prefix(1);
  if (!arg.empty() && arg[0] == '-') {
    key->descending = true;
    arg.remove_prefix(1);
  }
  if (!arg.empty() && (arg[0] == 'l' || arg[0] == 'L')) {
    key->text = true;
    arg.remove_prefix(1);
  }
  size_t colon = arg.find(':');
  if (colon == std::string_view::npos) return false;
  return parse_count(arg.substr(0, colon), &key->column) &&
         parse_count(arg.substr(colon + 1), &key->width) && key->column >= 1 && key->width >= 1;
}

namespace {

// Key values of every line, line after line: a numeric key takes one slot
// (its value), a text key two (its first 8 bytes in big-endian order, then
// offset and length), so most comparisons never touch the file's bytes.
struct KeyTable {
  std::vector<Key> keys;
  size_t slots = 0;
  std::vector<uint64_t> values;
  const char* data = nullptr;
};

}  // namespace

int64_t number_at(const char* p, uint32_t available, uint32_t* used) {
  uint32_t i = 0;
  bool negative = false;
  if (i < available && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
  uint32_t digits_from = i;
  int64_t value = 0;
  for (; i < available && p[i] >= '0' && p[i] <= '9'; ++i)
    if (value < INT64_MAX / 10 - 9) value = value * 10 + (p[i] - '0');
  *used = i == digits_from ? 0 : i;
  return negative ? -value : value;
}

namespace {

void compute_keys(const std::string& data, const std::vector<Line>& lines, KeyTable& table) {
  table.data = data.data();
  table.slots = 0;
  for (const Key& k : table.keys) table.slots += k.text ? 2 : 1;
  table.values.resize(table.slots * lines.size());
  uint64_t* out = table.values.data();
  for (const Line& line : lines) {
    const char* p = data.data() + line.offset;
    // Extra width of each widened numeric key, by its column: the columns
    // to the right of such a key move right by that much.
    uint32_t widened_at[kMaxKeys] = {}, extra[kMaxKeys] = {};
    size_t widened = 0;
    for (const Key& k : table.keys) {
      uint32_t shift = 0;
      for (size_t w = 0; w < widened; ++w)
        if (k.column > widened_at[w]) shift += extra[w];
      uint32_t start = k.column - 1 + shift;
      uint32_t available = start < line.content ? line.content - start : 0;
      if (!k.text) {
        uint32_t used = 0;
        int64_t value = available ? number_at(p + start, available, &used) : 0;
        if (used > k.width) {
          widened_at[widened] = k.column;
          extra[widened++] = used - k.width;
        }
        *out++ = static_cast<uint64_t>(value);
      } else {
        uint32_t len = std::min(available, k.width);
        uint64_t prefix = 0;
        for (uint32_t i = 0; i < 8; ++i)
          prefix = (prefix << 8) | (i < len ? static_cast<unsigned char>(p[start + i]) : 0u);
        *out++ = prefix;
        *out++ = (static_cast<uint64_t>(line.offset + (len ? start : 0)) << 32) | len;
      }
    }
  }
}

}  // namespace

namespace {

// One line of a run: the first 8 bytes of its second key beside its number,
// so that most comparisons stay within one small array.
struct RunEntry {
  uint64_t prefix;
  uint32_t line;
};

// Sorts each run of `order` (between consecutive `starts`) on the full order
// `less`. The runs are independent: large inputs share them among a few
// threads, each taking the next unsorted run.
template <class Less>
void sort_runs(const KeyTable& table, const std::vector<uint32_t>& starts,
               std::vector<uint32_t>& order, const Less& less, size_t most_threads) {
  const bool by_prefix = table.keys.size() > 1 && table.keys[1].text;
  const bool prefix_descending = by_prefix && table.keys[1].descending;
  const size_t runs = starts.size() - 1;
  std::atomic<size_t> next_run{0};
  auto work = [&] {
    std::vector<RunEntry> entries;
    for (size_t r = next_run++; r < runs; r = next_run++) {
      uint32_t begin = starts[r], end = starts[r + 1];
      if (end - begin < 2) continue;
      if (!by_prefix) {
        std::sort(order.begin() + begin, order.begin() + end, less);
        continue;
      }
      entries.resize(end - begin);
      for (uint32_t i = begin; i < end; ++i)
        entries[i - begin] = RunEntry{table.values[order[i] * table.slots + 1], order[i]};
      // Within a run the first keys are equal, so the second key's prefix
      // decides first, exactly as in `less`, which settles prefix ties.
      std::sort(entries.begin(), entries.end(), [&](const RunEntry& x, const RunEntry& y) {
        if (x.prefix != y.prefix) return prefix_descending ? x.prefix > y.prefix : x.prefix < y.prefix;
        return less(x.line, y.line);
      });
      for (uint32_t i = begin; i < end; ++i) order[i] = entries[i - begin].line;
    }
  };
  constexpr size_t kLinesPerThread = 200000;
  size_t threads = std::min<size_t>({8, std::max<size_t>(1, most_threads), order.size() / kLinesPerThread + 1});
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& h : helpers) h.join();
}

}  // namespace

void sort_lines(const std::string& data, const std::vector<Line>& lines, std::vector<Key> keys,
                std::vector<uint32_t>& order, size_t threads) {
  if (keys.empty()) {
    Key whole;
    whole.text = true;
    whole.width = UINT32_MAX;
    keys.push_back(whole);
  }
  KeyTable table;
  table.keys = std::move(keys);
  compute_keys(data, lines, table);
  order.resize(lines.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;

  auto less = [&table](uint32_t a, uint32_t b) {
    const uint64_t* va = table.values.data() + a * table.slots;
    const uint64_t* vb = table.values.data() + b * table.slots;
    for (const Key& k : table.keys) {
      int c = 0;
      if (!k.text) {
        int64_t x = static_cast<int64_t>(*va++), y = static_cast<int64_t>(*vb++);
        c = x < y ? -1 : x > y ? 1 : 0;
      } else {
        uint64_t pa = *va++, pb = *vb++;
        uint64_t la = *va++, lb = *vb++;
        if (pa != pb) {
          c = pa < pb ? -1 : 1;
        } else {
          uint32_t na = static_cast<uint32_t>(la), nb = static_cast<uint32_t>(lb);
          if (na > 8 || nb > 8) {
            uint32_t n = std::min(na, nb);
            c = std::memcmp(table.data + (la >> 32), table.data + (lb >> 32), n);
          }
          if (c == 0) c = na < nb ? -1 : na > nb ? 1 : 0;
        }
      }
      if (c != 0) return k.descending ? c > 0 : c < 0;
    }
    return a < b;
  };
  // A first numeric key of few distinct values (the counts of a master
  // list): the lines are dealt into one run per value, in key order and, in
  // each run, in file order; each run is then sorted on the full order. The
  // result is the same as sorting all lines on it, in fewer steps.
  const Key& first = table.keys[0];
  constexpr uint64_t kMaxRuns = 1 << 16;
  if (!first.text && order.size() > 1) {
    int64_t low = INT64_MAX, high = INT64_MIN;
    for (size_t i = 0; i < order.size(); ++i) {
      int64_t v = static_cast<int64_t>(table.values[i * table.slots]);
      low = std::min(low, v);
      high = std::max(high, v);
    }
    if (static_cast<uint64_t>(high) - static_cast<uint64_t>(low) < kMaxRuns) {
      size_t runs = static_cast<size_t>(high - low) + 1;
      auto run_of = [&](uint32_t i) {
        size_t r = static_cast<size_t>(static_cast<int64_t>(table.values[i * table.slots]) - low);
        return first.descending ? runs - 1 - r : r;
      };
      std::vector<uint32_t> starts(runs + 1, 0);
      for (uint32_t i = 0; i < order.size(); ++i) ++starts[run_of(i) + 1];
      for (size_t r = 0; r < runs; ++r) starts[r + 1] += starts[r];
      std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
      for (uint32_t i = 0; i < order.size(); ++i) order[next[run_of(i)]++] = i;
      sort_runs(table, starts, order, less, threads);
      return;
    }
  }
  std::sort(order.begin(), order.end(), less);
}

std::vector<Line> split_lines(const std::string& data, size_t* end_mark) {
  size_t size = data.size();
  *end_mark = 0;
  if (size > 0 && data[size - 1] == 0x1A && (size == 1 || data[size - 2] == '\n')) {
    *end_mark = 1;
    --size;
  }
  std::vector<Line> lines;
  size_t from = 0;
  while (from < size) {
    const void* lf = std::memchr(data.data() + from, '\n', size - from);
    size_t end = lf ? static_cast<const char*>(lf) - data.data() + 1 : size;
    size_t content = end - from;
    if (lf) {
      --content;
      if (content > 0 && data[end - 2] == '\r') --content;
    }
    lines.push_back({static_cast<uint32_t>(from), static_cast<uint32_t>(content),
                     static_cast<uint32_t>(end - from)});
    from = end;
  }
  return lines;
}

}  // namespace qsort_order

// qsort: sorts the lines of a text file in place by column keys.
//
//   qsort [key ...] file
//
// The whole file is held in memory. Keys are computed once per line, the
// line order is sorted on them (the original position breaks full ties, so
// the sort is stable), and the sorted copy is written beside the file,
// flushed to stable storage and renamed over it: an interrupted sort leaves
// either the old file or the new one, never a part of either.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace {

const char kUsage[] =
    "Usage: qsort [key ...] file\n"
    "Sorts the lines of a text file in place.\n"
    "\n"
    "Keys, compared in the order given:\n"
    "  /C:W     numeric key: the signed number that begins at column C, at least\n"
    "           W columns wide, and wider when it has more digits\n"
    "  /lC:W    text key: the W columns that begin at column C, byte by byte\n"
    "  /-C:W    /-lC:W   the same keys, highest first\n"
    "\n"
    "Columns count from 1. When a numeric key is wider than W, every column to\n"
    "its right moves right by the extra width, for the keys that follow it.\n"
    "At most 8 keys. Lines whose keys are all equal keep their order.\n"
    "Without keys, whole lines are compared.\n"
    "The sorted copy is written beside the file, flushed to disk and renamed\n"
    "over it.\n"
    "\n"
    "Example: qsort /-1:3 /l5:12 mainlist.qox\n";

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

void write_all(platform::Handle handle, std::string_view text) {
  while (!text.empty()) {
    uint32_t written = 0;
    platform::ErrorCode err =
        platform::write_file(handle, text.data(), static_cast<uint32_t>(text.size()), &written);
    text.remove_prefix(written);
    if (err || written == 0) return;
  }
}

[[noreturn]] void usage(std::string_view problem) {
  if (!problem.empty()) {
    write_all(platform::kStderr, "qsort: ");
    write_all(platform::kStderr, problem);
    write_all(platform::kStderr, "\n\n");
  }
  write_all(platform::kStderr, kUsage);
  platform::exit_process(2);
}

std::string describe(platform::ErrorCode err) {
  switch (err) {
    case platform::kFileNotFound: return "file not found";
    case platform::kPathNotFound: return "path not found";
    case platform::kTooManyOpenFiles: return "too many open files";
    case platform::kAccessDenied: return "access denied";
    case platform::kDiskWrite: return "disk full";
    case platform::kWriteProtected: return "disk write-protected";
    case platform::kGeneralFailure: return "general failure";
    default: return "DOS error " + std::to_string(err);
  }
}

[[noreturn]] void fail(std::string_view what, std::string_view name, platform::ErrorCode err) {
  std::string text = "qsort: cannot ";
  text += what;
  text += ' ';
  text += name;
  text += ": ";
  text += describe(err);
  text += "; the file is unchanged\n";
  write_all(platform::kStderr, text);
  platform::exit_process(1);
}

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

std::string temporary_name(const std::string& name) {
  size_t base = name.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot < base ? name : name.substr(0, dot);
  std::string extension = name.substr(stem.size());
  bool clash = extension.size() == 4 && extension.compare(0, 3, ".$$") == 0;
  return stem + (clash ? ".$q$" : ".$$$");
}

std::string read_whole(const std::string& name) {
  platform::Handle handle;
  if (platform::ErrorCode err = platform::open_file(name, platform::OpenMode::Read, &handle))
    fail("open", name, err);
  std::string data;
  constexpr uint32_t kChunk = 1 << 20;
  for (;;) {
    size_t have = data.size();
    data.resize(have + kChunk);
    uint32_t got = 0;
    platform::ErrorCode err = platform::read_file(handle, data.data() + have, kChunk, &got);
    data.resize(have + got);
    if (err) {
      platform::close_file(handle);
      fail("read", name, err);
    }
    if (got == 0) break;
    if (data.size() > UINT32_MAX - kChunk) {
      platform::close_file(handle);
      fail("read", name, platform::kGeneralFailure);
    }
  }
  platform::close_file(handle);
  return data;
}

// Key values of every line, line after line: a numeric key takes one slot
// (its value), a text key two (its first 8 bytes in big-endian order, then
// offset and length), so most comparisons never touch the file's bytes.
struct KeyTable {
  std::vector<Key> keys;
  size_t slots = 0;
  std::vector<uint64_t> values;
  const char* data = nullptr;
};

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

void sort_lines(const std::string& data, const std::vector<Line>& lines, std::vector<Key> keys,
                std::vector<uint32_t>& order) {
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
  std::sort(order.begin(), order.end(), less);
}

// Splits the data into lines. A Ctrl-Z after the last line end is an end
// mark, kept at the end and not sorted.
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

void write_sorted(const std::string& name, const std::string& data, const std::vector<Line>& lines,
                  const std::vector<uint32_t>& order, size_t end_mark) {
  // A last line without a line end gets one when another line follows it.
  const char* line_end = "\r\n";
  if (lines[0].length == lines[0].content + 1) line_end = "\n";
  std::string out;
  out.reserve(data.size() + 2);
  for (size_t i = 0; i < order.size(); ++i) {
    const Line& line = lines[order[i]];
    out.append(data, line.offset, line.length);
    if (line.length == line.content && i + 1 < order.size()) out += line_end;
  }
  if (end_mark) out += '\x1A';

  std::string temp = temporary_name(name);
  platform::Handle handle;
  if (platform::ErrorCode err = platform::open_file(temp, platform::OpenMode::Create, &handle))
    fail("write the sorted copy of", name, err);
  platform::ErrorCode err = platform::kOk;
  size_t done = 0;
  while (done < out.size() && !err) {
    uint32_t ask = static_cast<uint32_t>(std::min<size_t>(out.size() - done, 1 << 20));
    uint32_t written = 0;
    err = platform::write_file(handle, out.data() + done, ask, &written);
    done += written;
    if (!err && written == 0) err = platform::kDiskWrite;
  }
  if (!err) err = platform::flush_file(handle);
  platform::ErrorCode close_err = platform::close_file(handle);
  if (!err) err = close_err;
  if (!err) err = platform::replace_file(temp, name);
  if (err) {
    platform::erase_file(temp);
    fail("write the sorted copy of", name, err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_process(platform::BreakHandling::EndsProcess);
  std::vector<Key> keys;
  std::string name;
  bool have_name = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.empty() && arg[0] == '/') {
      Key key;
      if (!parse_key(arg, &key)) usage("bad key switch: " + std::string(arg));
      if (keys.size() == kMaxKeys) usage("more than 8 keys");
      keys.push_back(key);
    } else if (arg.empty()) {
      usage("empty file name");
    } else if (have_name) {
      usage("more than one file named");
    } else {
      name = arg;
      have_name = true;
    }
  }
  if (!have_name) usage(argc > 1 ? "no file named" : "");

  std::string data = read_whole(name);
  size_t end_mark = 0;
  std::vector<Line> lines = split_lines(data, &end_mark);
  if (lines.empty()) return 0;  // nothing to put in order
  std::vector<uint32_t> order;
  sort_lines(data, lines, keys, order);
  write_sorted(name, data, lines, order, end_mark);
  return 0;
}

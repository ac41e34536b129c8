// KORVADIN's file-list update on an arbitrary list and file name, in the
// in-memory directory. Input: one byte n, then n bytes of file name (as
// many as there are), then the bytes of Files.bbs.
//
// Checked: the lines are those of the list read with LF-only line ends and
// without its Ctrl-Z bytes; a line that does not begin with the file name
// comes through byte for byte, ended by CR LF; a raised line is the old one with only its counter changed (the
// name field, "[" count "]", then what followed the old counter, or the old
// text from column 14), however long the line; the count is the old one
// plus one and never wraps past 32767; the activity log gets exactly one
// outcome line per raised line, in list order; no temporary list is left.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "counter/file_list.h"
#include "fuzz/memfs.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::require;
using fuzz_support::model_lines;

namespace {

// The value of a counter text made of blanks, an optional sign and decimal
// digits only, held to the 16-bit range; -1 for any other text (not modelled
// here beyond the raise itself), with `plain` false.
long plain_count(const std::string& text, bool* plain) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  if (i == text.size()) {
    *plain = false;
    return -1;
  }
  long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') {
      *plain = false;
      return -1;
    }
    if (value <= 40000) value = value * 10 + (text[i] - '0');
  }
  *plain = true;
  if (negative) value = -value;
  return value > 32767 ? 32767 : value < -32768 ? -32768 : value;
}

// True when the text holds a decimal digit, or a "$" that may bring
// hexadecimal ones.
bool has_digit(const std::string& text) {
  for (char c : text)
    if ((c >= '0' && c <= '9') || c == '$') return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0 || size > 64 * 1024) return 0;
  size_t name_length = std::min<size_t>(bytes[0], size - 1);
  std::string file_name(reinterpret_cast<const char*>(bytes + 1), name_length);
  std::string list(reinterpret_cast<const char*>(bytes + 1 + name_length), size - 1 - name_length);

  memfs::reset();
  memfs::files()["Files.bbs"] = list;
  common::TextFile activity_log;
  try {
    common::bind_name(activity_log, "KORVADIN.LOG");
    common::open_create(activity_log);
    update_file_list(common::BoundedString<255>(".\\"), common::BoundedString<255>(file_name),
                     activity_log);
    common::close(activity_log);
  } catch (const memfs::Exit&) {
    require(false, "the update of a readable list never stops the run");
  }

  auto& files = memfs::files();
  require(files.count("Files.$$$") == 0, "no temporary list is left");
  require(files.count("Files.bbs") == 1, "the list keeps its name");
  const std::string& updated = files["Files.bbs"];
  const std::string& log = files["KORVADIN.LOG"];

  std::vector<std::string> old_lines = model_lines(list, true);  // lists read LF-only lines too
  size_t at = 0, log_at = 0;
  for (const std::string& old : old_lines) {
    size_t end = updated.find("\r\n", at);
    require(end != std::string::npos, "every line of the old list is in the new one, ended by CR LF");
    std::string line = updated.substr(at, end - at);
    at = end + 2;

    // The match looks at the first 255 characters, where the name must fit.
    std::string head = old.substr(0, 255), tail = old.size() > 255 ? old.substr(255) : "";
    bool match = !file_name.empty() && head.compare(0, file_name.size(), file_name) == 0;
    if (!match) {
      require(line == old, "a line that does not match comes through unchanged");
      continue;
    }

    size_t log_end = log.find("\r\n", log_at);
    require(log_end != std::string::npos, "a raised line has an outcome line");
    std::string outcome = log.substr(log_at, log_end - log_at);
    log_at = log_end + 2;

    std::string name_field = head.substr(0, 13);
    size_t close = head.size() >= 14 && head[13] == '[' ? head.find(']', 14) : std::string::npos;
    long old_count = 0;
    std::string rest;
    if (close != std::string::npos) {
      const std::string kOld = "   OLD COUNT:";
      require(outcome.compare(0, kOld.size(), kOld) == 0 && outcome.size() > kOld.size(),
              "a line with a counter logs its old count");
      old_count = std::strtol(outcome.c_str() + kOld.size(), nullptr, 10);
      require(std::to_string(old_count) == outcome.substr(kOld.size()), "the old count in plain decimal");
      std::string text = head.substr(14, close - 14);
      bool plain = false;
      long want = plain_count(text, &plain);
      if (plain) require(old_count == want, "a decimal counter text gives its value, held to the range");
      else if (!has_digit(text)) require(old_count == 0, "a counter text without digits counts 0");
      rest = head.substr(close + 1) + tail;
    } else {
      require(outcome == "   Adding Counter..", "a line without a counter logs the added counter");
      rest = head.size() > 13 ? head.substr(13) + tail : "";
    }
    require(old_count >= -32768 && old_count <= 32767, "the old count is a 16-bit value");
    long new_count = old_count < 32767 ? old_count + 1 : 32767;  // never wraps
    std::string want = name_field + std::string(13 - name_field.size(), ' ') + "[" +
                       std::to_string(new_count) + "]" + rest;
    require(line == want, "a raised line keeps every byte of the old one but the counter");
  }
  require(at == updated.size(), "the new list holds no more lines than the old one");
  require(log_at == log.size(), "one outcome line per raised line, and no other");
  return 0;
}

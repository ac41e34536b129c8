// bbsstats-report: a private helper of bbsstats-run --dry-run. Run in the
// BBS directory with the drives and the PLATFORM_OVERLAY of a dry run that
// has just ended, it writes on standard output, in code page 437, what the
// run would change: for each file list, the entries whose counter would
// change, old and new; the downloads korvadin counted and those it passed
// over, with the reason; the new top list as MERVION.ASC shows it; and
// where a step would stop, with the lines its stop wrote and its status.
//
// Standard input holds the outcome of each step that ran, in order: a
// line "step NAME STATUS OUT ERR", then OUT bytes of the step's standard
// output and ERR bytes of its standard error.
//
// What korvadin did with each download is read from its activity log: the
// downloads it echoed on its standard output are, in order, the last
// "ENTRY:" texts of KORVADIN.LOG, each followed by one outcome line per
// entry it raised. Exit status 0; 1 when the input or the output fails.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tools/helper_output.h"

namespace {

struct Step {
  std::string name;
  int status = 0;
  std::string out, err;
};

struct Download {
  std::string line;  // the log line, as korvadin echoed it
  int raised = 0;    // the entries it raised, or one of these:
};
constexpr int kStoppedAt = -1;  // korvadin stopped at this download
constexpr int kNotRead = -2;    // the activity log does not tell

constexpr std::string_view kSteps[] = {"korvadin", "qox", "mervion"};
constexpr std::string_view kEntry = "ENTRY:";
constexpr std::string_view kOldCount = "   OLD COUNT:";
constexpr std::string_view kAdding = "   Adding Counter..\r\n";
constexpr size_t kPathColumn = 29, kFirstSplitColumn = 31;  // of a download entry
constexpr size_t kBracketColumn = 14;                          // of a file-list entry

std::vector<Step> g_steps;
std::vector<Download> g_downloads;
std::string g_report;

[[noreturn]] void fail(std::string_view why) {
  std::string line = "bbsstats-report: " + std::string(why) + "\n";
  uint32_t written;
  platform::write_file(platform::kStderr, line.data(), static_cast<uint32_t>(line.size()), &written);
  platform::exit_process(1);
}

void say(std::string_view text) { g_report += text; }

std::string read_all(platform::Handle h) {
  std::string bytes;
  char buf[64 * 1024];
  for (;;) {
    uint32_t got = 0;
    if (platform::read_file(h, buf, sizeof buf, &got) != platform::kOk) return bytes;
    if (got == 0) return bytes;
    bytes.append(buf, got);
  }
}

// A file whole, as the run left it, or with `original` as the board holds
// it; false when there is none.
bool read_whole(std::string_view dos_name, bool original, std::string* bytes) {
  platform::Handle h;
  platform::ErrorCode err = original ? platform::open_original(dos_name, &h)
                                     : platform::open_file(dos_name, platform::OpenMode::Read, &h);
  if (err) return false;
  *bytes = read_all(h);
  platform::close_file(h);
  return true;
}

// The lines of a DOS text file, as the programs read them: a line ends at
// CR LF, CR or LF, and Ctrl-Z bytes are dropped.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\x1A') continue;
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

// --- Input -------------------------------------------------------------------

// A whole number of decimal digits, at most nine of them.
bool whole_number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 9) return false;
  *value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    *value = *value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

void read_steps() {
  std::string in = read_all(platform::kStdin);
  size_t p = 0;
  while (p < in.size()) {
    size_t end = in.find('\n', p);
    if (end == std::string::npos) fail("a step's line has no end");
    std::string_view head(in.data() + p, end - p);
    p = end + 1;
    Step s;
    std::vector<std::string> words;
    size_t w = 0;
    while (w < head.size()) {
      size_t blank = head.find(' ', w);
      if (blank == std::string_view::npos) blank = head.size();
      words.emplace_back(head.substr(w, blank - w));
      w = blank + 1;
    }
    uint64_t status = 0, out = 0, err = 0;
    if (words.size() != 5 || words[0] != "step" || !whole_number(words[2], &status) || !whole_number(words[3], &out) ||
        !whole_number(words[4], &err))
      fail("not a step's line: " + std::string(head));
    if (out > in.size() - p || err > in.size() - p - out) fail("a step's output is cut short");
    s.name = words[1];
    s.status = static_cast<int>(status);
    s.out = in.substr(p, out);
    s.err = in.substr(p + out, err);
    p += out + err;
    g_steps.push_back(s);
  }
}

const Step* step(std::string_view name) {
  for (const Step& s : g_steps)
    if (s.name == name) return &s;
  return nullptr;
}

// --- korvadin ------------------------------------------------------------------

// The downloads korvadin echoed: the lines after its banner (an empty
// line, the banner, an empty line), but the line of a run-time error stop.
std::vector<std::string> echoed(const Step& k) {
  std::vector<std::string> lines;
  std::string_view out = k.out;
  for (size_t p = 0, n = 0; p < out.size(); ++n) {
    size_t end = out.find("\r\n", p);
    if (end == std::string_view::npos) end = out.size();
    std::string_view line = out.substr(p, end - p);
    if (n >= 3 && line.rfind("Runtime error ", 0) != 0) lines.emplace_back(line);
    p = end + 2;
  }
  return lines;
}

// The length of the outcome line at `p` of the activity log, 0 for none.
size_t outcome_at(const std::string& log, size_t p) {
  if (log.compare(p, kAdding.size(), kAdding) == 0) return kAdding.size();
  if (log.compare(p, kOldCount.size(), kOldCount) != 0) return 0;
  size_t q = p + kOldCount.size();
  if (q < log.size() && log[q] == '-') ++q;
  size_t digits = q;
  while (q < log.size() && log[q] >= '0' && log[q] <= '9') ++q;
  if (q == digits || log.compare(q, 2, "\r\n") != 0) return 0;
  return q + 2 - p;
}

// The records of the downloads from `p` to the end of the log, each
// download's count of outcome lines in `raised`. A stopped korvadin may
// have left its last download's text cut short, or none of it.
bool records_from(const std::string& log, size_t p, bool stopped) {
  for (size_t i = 0; i < g_downloads.size(); ++i) {
    std::string head = std::string(kEntry) + g_downloads[i].line;
    bool last = i + 1 == g_downloads.size();
    if (log.compare(p, head.size(), head) != 0) {
      if (last && stopped && log.compare(p, std::string::npos, head, 0, log.size() - p) == 0) return true;
      return false;
    }
    p += head.size();
    int raised = 0;
    while (size_t n = outcome_at(log, p)) {
      p += n;
      ++raised;
    }
    g_downloads[i].raised = raised;
  }
  return p == log.size();
}

// The bytes of a file from `offset` to its end, as the run left it.
bool read_from(std::string_view dos_name, uint64_t offset, std::string* bytes) {
  platform::Handle h;
  if (platform::open_file(dos_name, platform::OpenMode::Read, &h)) return false;
  bool placed = platform::seek_file(h, static_cast<int64_t>(offset), platform::Whence::Begin, nullptr) == platform::kOk;
  if (placed) *bytes = read_all(h);
  platform::close_file(h);
  return placed;
}

// The size of a file as the board holds it; 0 when it has none.
uint64_t original_size(std::string_view dos_name) {
  platform::Handle h;
  if (platform::open_original(dos_name, &h)) return 0;
  uint64_t size = 0;
  if (platform::seek_file(h, 0, platform::Whence::End, &size) != platform::kOk) size = 0;
  platform::close_file(h);
  return size;
}

// What korvadin did with each download it echoed. The run's text begins
// where the log ended before it, or a little earlier (a closing Ctrl-Z
// taken off), or where a run that goes on after a stop cut the log back:
// the latest place from which the whole rest of the log reads as the
// records of these downloads. The log is read from a little before the
// old end, and further back only while no such place is found, so what is
// read is about what the run wrote. When there is none, the downloads are
// told as handled, no more.
void read_downloads() {
  const Step* k = step("korvadin");
  if (!k) return;
  for (const std::string& line : echoed(*k)) g_downloads.push_back({line, kNotRead});
  if (g_downloads.empty()) return;
  bool stopped = k->status != 0;
  uint64_t old_end = original_size("KORVADIN.LOG");
  std::string head = std::string(kEntry) + g_downloads.front().line, tail;
  bool found = false;
  for (uint64_t back = 256; !found; back *= 16) {
    uint64_t from = old_end > back ? old_end - back : 0;
    if (!read_from("KORVADIN.LOG", from, &tail)) break;
    size_t last = static_cast<size_t>(std::min<uint64_t>(old_end - from, tail.size()));
    for (size_t p = tail.rfind(head, last); !found && p != std::string::npos;
         p = p == 0 ? std::string::npos : tail.rfind(head, p - 1))
      found = records_from(tail, p, stopped);
    if (from == 0) break;
  }
  for (Download& d : g_downloads)
    if (!found) d.raised = kNotRead;
  if (stopped) g_downloads.back().raised = kStoppedAt;
}

// The directory of a download entry (to its last backslash, which stands
// at column 31 or later) and its file name; false when it names no list.
bool split_download(const std::string& line, std::string* directory, std::string* file) {
  std::string_view l = std::string_view(line).substr(0, 255);
  size_t split = l.rfind('\\');
  if (split == std::string_view::npos || split + 1 < kFirstSplitColumn) return false;
  *directory = std::string(l.substr(kPathColumn - 1, split + 2 - kPathColumn));
  *file = std::string(l.substr(split + 1));
  return true;
}

void report_downloads() {
  if (g_downloads.empty()) return;
  int counted = 0, passed = 0;
  for (const Download& d : g_downloads) {
    if (d.raised > 0) ++counted;
    if (d.raised == 0) ++passed;
  }
  say("korvadin: " + std::to_string(counted) + (counted == 1 ? " download" : " downloads") + " counted, " +
      std::to_string(passed) + " passed over\n");
  for (const Download& d : g_downloads) {
    if (d.raised == kStoppedAt) continue;
    if (d.raised == kNotRead) {
      say("  handled      " + d.line + "\n");
      continue;
    }
    if (d.raised > 0) {
      say("  counted      " + d.line + "\n");
      continue;
    }
    std::string directory, file;
    std::string why = !split_download(d.line, &directory, &file) ? "names no file list"
                      : file.empty()                             ? "names no file"
                                                                 : "not in its list";
    say("  passed over  " + d.line + " (" + why + ")\n");
  }
  say("\n");
}

// --- File lists --------------------------------------------------------------

// The counter of a file-list entry as korvadin reads it: the text between
// the "[" at column 14 and the first "]" after it; false for none.
bool counter_of(const std::string& line, std::string* text) {
  if (line.size() < kBracketColumn || line[kBracketColumn - 1] != '[') return false;
  size_t close = line.find(']', kBracketColumn);
  if (close == std::string::npos) return false;
  *text = line.substr(kBracketColumn, close - kBracketColumn);
  return true;
}

std::string name_field(const std::string& line) {
  std::string name = line.substr(0, kBracketColumn - 1);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

// Each list that a download names, once: the entries whose counter the
// run changed, in list order.
void report_lists() {
  std::vector<std::string> seen;
  std::string changes;
  int lists = 0;
  for (const Download& d : g_downloads) {
    std::string directory, file;
    if (!split_download(d.line, &directory, &file)) continue;
    std::string name = directory + "Files.bbs", host;
    if (platform::resolve_name(name, &host) != platform::kOk) continue;
    bool known = false;
    for (const std::string& s : seen) known = known || s == host;
    if (known) continue;
    seen.push_back(host);
    std::string before, after;
    if (!read_whole(name, true, &before) || !read_whole(name, false, &after)) continue;
    std::vector<std::string> old_lines = lines_of(before), new_lines = lines_of(after);
    std::string entries;
    for (size_t i = 0; i < old_lines.size() && i < new_lines.size(); ++i) {
      std::string was, now;
      bool had = counter_of(old_lines[i], &was), has = counter_of(new_lines[i], &now);
      if (had == has && was == now) continue;
      std::string field = name_field(new_lines[i]);
      field.resize(std::max<size_t>(field.size(), 12), ' ');
      entries += "  " + field + " " + (had ? was : "none") + " -> " + (has ? now : "none") + "\n";
    }
    if (entries.empty()) continue;
    ++lists;
    changes += name + "\n" + entries;
  }
  if (lists == 0) return;
  say("Counters that would change, in " + std::to_string(lists) + (lists == 1 ? " list:\n" : " lists:\n"));
  say(changes + "\n");
}

// --- The top list and the steps ----------------------------------------------

// The plain screen as a caller sees it: without the form feed that clears
// the screen before it and the byte 0x01 after its prompt.
void report_top_list() {
  const Step* m = step("mervion");
  if (!m || m->status != 0) return;
  std::string screen;
  if (!read_whole("MERVION.ASC", false, &screen)) return;
  std::string shown;
  for (const std::string& line : lines_of(screen)) {
    std::string l;
    for (char c : line)
      if (c != '\x0C' && c != '\x01') l += c;
    shown += l + "\n";
  }
  say("The new top list, as MERVION.ASC shows it:\n" + shown + "\n");
}

// The last line of a step's standard output: its stop's line.
std::string last_line(const std::string& out) {
  size_t end = out.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  size_t start = out.find_last_of("\r\n", end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

void report_steps() {
  std::string not_run;
  for (std::string_view name : kSteps) {
    const Step* s = step(name);
    if (!s) {
      not_run += " " + std::string(name);
      continue;
    }
    std::string status = std::to_string(s->status);
    if (s->status == 0) {
      say(s->name + " would end with status 0\n");
      continue;
    }
    if (s->status == 101) {
      say(s->name + " ran out of room in the scratch folder (status 101): the dry run cannot tell what the run would do from there\n");
    } else {
      say(s->name + " would stop with status " + status + "\n");
    }
    if (s->name == "korvadin" && !g_downloads.empty() && g_downloads.back().raised == kStoppedAt)
      say("  at the download " + g_downloads.back().line + "\n");
    for (const std::string& line : lines_of(s->err)) say("  " + line + "\n");
    std::string last = last_line(s->out);
    if (!last.empty()) say("  " + last + "\n");
  }
  if (!not_run.empty()) say("not run:" + not_run + "\n");
}

void write_report() {
  if (helper_output::write_whole(platform::kStdout, g_report)) fail("cannot write the report");
}

}  // namespace

int main() {
  platform::start_process(platform::BreakHandling::EndsProcess);
  read_steps();
  read_downloads();
  report_lists();
  report_downloads();
  report_top_list();
  report_steps();
  write_report();
  platform::exit_process(0);
}

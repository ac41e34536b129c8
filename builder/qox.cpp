// QOX, the download list builder: walks flsearch.ctl, reads the file list
// of every area up to the given security level, writes one record per
// counted file to mainlist.qox and hands the list to the sort program.
//
// QOX reads its text files by rules of its own: CRs are dropped, a line is
// read up to its line feed (kept) or a length limit. A Ctrl-Z ends the file
// only when nothing but Ctrl-Z bytes follows it; any other is dropped like
// a CR, so the text after it is read in its own columns.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "builder/record.h"
#include "platform/host_command.h"
#include "platform/platform.h"

namespace {

using builder::to_number;
using builder::upper_case;

// ---------------------------------------------------------------------------
// Console text: collected in a small buffer, flushed when full, before the
// command interpreter starts and at every end of the run.

char g_console[256];
size_t g_console_used = 0;

// Writes all of `data` to the handle: 0, or why the host took less.
platform::ErrorCode write_all(platform::Handle handle, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    uint32_t written = 0;
    platform::ErrorCode err =
        platform::write_file(handle, data + done, static_cast<uint32_t>(size - done), &written);
    done += written;
    if (err) return err;
    if (written == 0) return platform::kDiskWrite;
  }
  return platform::kOk;
}

// Each failure end also says on standard error what failed, in one line.
void report(std::string_view operation, std::string_view name, platform::ErrorCode code,
            std::string_view cause = {}) {
  platform::report_failure("qox", operation, name, code, {}, cause);
}

void flush_console() {
  write_all(platform::kStdout, g_console, g_console_used);  // nowhere left to report a failure
  g_console_used = 0;
}

void say(std::string_view text) {
  for (char c : text) {
    if (g_console_used == sizeof g_console) flush_console();
    g_console[g_console_used++] = c;
  }
}

// ---------------------------------------------------------------------------
// Text input.

// As large as the platform's read-ahead, which then reads straight into it.
constexpr uint32_t kInputBuffer = 256 * 1024;

struct TextInput {
  bool open = false;
  platform::Handle handle = 0;
  unsigned char buf[kInputBuffer];
  uint32_t pos = 0, end = 0;
  bool at_eof = false;      // end of the data or its closing Ctrl-Z bytes reached
  bool failed = false;      // a read failed before the end
  platform::ErrorCode error = platform::kOk;  // why the open or a read failed
  std::string pieced;       // a line put together byte by byte
};

bool open_input(TextInput& in, std::string_view name) {
  in.pos = in.end = 0;
  in.at_eof = in.failed = false;
  in.error = platform::open_file(name, platform::OpenMode::Read, &in.handle);
  in.open = in.error == platform::kOk;
  return in.open;
}

void close_input(TextInput& in) {
  if (in.open) platform::close_file(in.handle);
  in.open = false;
}

// Refills the buffer when it is used up; false at the end of the data or
// after a failed read.
bool refill(TextInput& in) {
  if (in.pos < in.end) return true;
  if (in.at_eof || in.failed) return false;
  uint32_t got = 0;
  if ((in.error = platform::read_file(in.handle, in.buf, sizeof in.buf, &got)) != platform::kOk) {
    in.failed = true;
    return false;
  }
  if (got == 0) {
    in.at_eof = true;
    return false;
  }
  in.pos = 0;
  in.end = got;
  return true;
}

// Next byte of the file, or -1 at its end or after a failed read. A run of
// Ctrl-Z bytes is passed over when more data follows it, and ends the file
// when nothing does.
int next_byte(TextInput& in) {
  if (!refill(in)) return -1;
  while (in.buf[in.pos] == 0x1A) {
    ++in.pos;
    if (!refill(in)) return -1;
  }
  return in.buf[in.pos++];
}

// Length of the run of bytes at `p`, at most `room`, that holds no line
// feed, CR or Ctrl-Z; taken 16 bytes at a time where SSE2 is there.
size_t ordinary_run(const unsigned char* p, size_t room) {
  size_t n = 0;
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), eof = _mm_set1_epi8(0x1A);
  for (; n + 16 <= room; n += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n));
    // The three are the only bytes at or below 0x1A that stop a run: the
    // others (tabs) are told apart only where such a byte stands.
    if (!_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, eof), v))) continue;
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                               _mm_cmpeq_epi8(v, eof));
    if (int mask = _mm_movemask_epi8(hit)) return n + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  while (n < room && p[n] != '\n' && p[n] != '\r' && p[n] != 0x1A) ++n;
  return n;
}

// read_line for any line: puts it together in `in.pieced`, refilling the
// buffer as it goes.
bool piece_line(TextInput& in, size_t limit, std::string_view& line) {
  std::string& text = in.pieced;
  text.clear();
  while (limit == 0 || text.size() < limit) {
    // next_byte refills the buffer, passes over stray Ctrl-Z bytes and
    // stops at the end or a failed read; the run of ordinary bytes after it
    // is taken in one step.
    int c = next_byte(in);
    if (c < 0) break;
    if (c == '\r') continue;
    text.push_back(static_cast<char>(c));
    if (c == '\n') break;
    size_t room = limit == 0 ? in.end - in.pos : std::min<size_t>(in.end - in.pos, limit - text.size());
    const unsigned char* run = in.buf + in.pos;
    size_t n = ordinary_run(run, room);
    text.append(reinterpret_cast<const char*>(run), n);
    in.pos += static_cast<uint32_t>(n);
  }
  line = text;
  if (in.failed) return false;
  return !text.empty();
}

// Reads one line: characters up to and including the line feed, at most
// `limit` of them (0: no limit); CRs are dropped and do not count. Gives
// false when no line came: at the end of the file, or when the read failed
// (the part read before the failure is dropped; `failed` tells the caller).
// The line stays valid until the next read from the same file.
//
// A line that lies whole in the buffer and holds no CR but one right before
// its line feed is given in place: that CR is overwritten by the line feed.
// Every other line is pieced together.
bool read_line(TextInput& in, size_t limit, std::string_view& line) {
  if (limit != 0 && !in.at_eof && !in.failed && in.pos < in.end) {
    unsigned char* start = in.buf + in.pos;
    size_t left = in.end - in.pos;
    size_t room = std::min<size_t>(left, limit);
    size_t n = ordinary_run(start, room);
    if (n == limit) {
      line = std::string_view(reinterpret_cast<char*>(start), n);
      in.pos += static_cast<uint32_t>(n);
      return true;
    }
    if (n < room && start[n] == '\n') {
      line = std::string_view(reinterpret_cast<char*>(start), n + 1);
      in.pos += static_cast<uint32_t>(n + 1);
      return true;
    }
    if (n < room && start[n] == '\r' && n + 1 < left && start[n + 1] == '\n') {
      start[n] = '\n';
      line = std::string_view(reinterpret_cast<char*>(start), n + 1);
      in.pos += static_cast<uint32_t>(n + 2);
      return true;
    }
  }
  return piece_line(in, limit, line);
}

// ---------------------------------------------------------------------------
// Text helpers.

// The token that starts at or after `from` (tokens are split at blanks
// only); `from` moves past it. Gives false when only blanks are left.
bool next_token(std::string_view line, size_t& from, std::string_view& token) {
  while (from < line.size() && line[from] == ' ') ++from;
  if (from == line.size()) return false;
  size_t start = from;
  while (from < line.size() && line[from] != ' ') ++from;
  token = line.substr(start, from - start);
  return true;
}

// The first argument of the command tail: blanks and tabs separate
// arguments, double quotes enclose blanks and tabs and are removed, and a
// backslash before a double quote stands for the quote itself.
bool first_argument(std::string_view tail, std::string& arg) {
  size_t i = 0;
  while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t')) ++i;
  if (i == tail.size()) return false;
  arg.clear();
  bool quoted = false;
  for (; i < tail.size(); ++i) {
    char c = tail[i];
    if (c == '\\' && i + 1 < tail.size() && tail[i + 1] == '"') {
      arg.push_back('"');
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      break;
    } else {
      arg.push_back(c);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Program-wide state.

constexpr size_t kAreaLineLimit = 119;
constexpr size_t kListLineLimit = 119;
constexpr size_t kMaxExclusions = 10;
constexpr const char* kMasterList = "mainlist.qox";
constexpr const char* kSortCommand = "qsort /-1:3 /l5:12 mainlist.qox";

std::vector<std::string> g_exclusions;  // upper-cased names from qox.cfg
TextInput g_config;                     // qox.cfg
TextInput g_control;                    // flsearch.ctl
TextInput g_list;                       // the file list of the area being read

bool g_master_open = false;
platform::Handle g_master = 0;
char g_master_buf[64 * 1024];
size_t g_master_used = 0;

// Writes out what the master list's buffer holds; false (reported) when it failed.
bool flush_master() {
  platform::ErrorCode err = write_all(g_master, g_master_buf, g_master_used);
  g_master_used = 0;
  if (err) report("write", kMasterList, err);
  return !err;
}

// Flushes and closes the master list; false when any of it failed.
bool close_master() {
  if (!g_master_open) return true;
  bool ok = flush_master();
  if (platform::ErrorCode err = platform::close_file(g_master)) {
    if (ok) report("close", kMasterList, err);
    ok = false;
  }
  g_master_open = false;
  return ok;
}

// Closes every open file. A master list that cannot be completed is
// reported, and the run cannot count as a success.
bool close_all_files() {
  close_input(g_list);
  close_input(g_control);
  close_input(g_config);
  if (close_master()) return true;
  say("\nERROR writing mainlist.qox, program terminated.\n");
  return false;
}

[[noreturn]] void end_run(int status) {
  if (!close_all_files()) status = 1;
  flush_console();
  platform::exit_process(status);
}

[[noreturn]] void master_write_failed() {
  g_master_used = 0;
  if (g_master_open) platform::close_file(g_master);
  g_master_open = false;
  say("\nERROR writing mainlist.qox, program terminated.\n");
  end_run(1);
}

// Room for `size` more bytes at the end of the master list's buffer, which
// is written out first when they would not fit.
char* master_room(size_t size) {
  if (g_master_used + size > sizeof g_master_buf && !flush_master()) master_write_failed();
  return g_master_buf + g_master_used;
}

// ---------------------------------------------------------------------------
// Operations of the run.

// Reads up to ten names from qox.cfg, one per line whatever its length.
size_t load_exclusion_list() {
  g_exclusions.clear();
  if (!open_input(g_config, "qox.cfg")) return 0;
  std::string_view line;
  while (g_exclusions.size() < kMaxExclusions && read_line(g_config, 0, line)) {
    if (line.back() == '\n') line.remove_suffix(1);
    std::string entry(line);
    upper_case(entry);
    g_exclusions.push_back(entry);
  }
  close_input(g_config);  // a failed read ends the list where it stands
  return g_exclusions.size();
}

void create_master_list() {
  g_master_used = 0;
  platform::ErrorCode err = platform::open_file(kMasterList, platform::OpenMode::Create, &g_master);
  g_master_open = err == platform::kOk;
  if (!g_master_open) {
    report("create", kMasterList, err);
    master_write_failed();
  }
}

void scan_area(std::string_view directory, const std::vector<std::string>& exclusions,
               size_t count) {
  std::string path(directory);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += "files.bbs";
  say("\rattempting to open ");
  say(path);
  if (!open_input(g_list, path)) {
    report("open", path, g_list.error);
    say("\nERROR opening file, program terminated.\n");
    end_run(1);
  }
  std::string_view line;
  while (read_line(g_list, kListLineLimit, line)) {
    char* out = master_room(builder::record_room(line.size()));
    g_master_used += builder::record_of_line(line, exclusions, count, out);
  }
  if (g_list.failed) {
    // A list that could not be read to its end is not a complete area.
    report("read", path, g_list.error);
    say("\nERROR opening file, program terminated.\n");
    end_run(1);
  }
  close_input(g_list);
}

// A sort that fails is reported on standard error, in one line, so that the
// console texts on standard output stay as they are.
void report_sort_failure(std::string_view what) {
  std::string line = platform::printable("qox: the sort failed: COMSPEC=" + platform::interpreter() + std::string(what));
  line += '\n';
  write_all(platform::kStderr, line.data(), line.size());  // nowhere left to report a failure
}

int hand_off_to_sort() {
  if (!close_all_files()) {
    flush_console();
    return 1;
  }
  say("\n\nsorting.\n");
  flush_console();
  int status = -1;
  platform::RunResult result = platform::run_command(kSortCommand, &status);
  if (result == platform::RunResult::NoInterpreter || result == platform::RunResult::NoMemory) {
    report("run the sort", {}, 0,
           result == platform::RunResult::NoInterpreter ? "COMSPEC is not set" : "not enough memory");
    return 255;
  }
  if (result == platform::RunResult::CannotStart) {
    report_sort_failure(" cannot be started");
    return 2;
  }
  if (status != 0) {
    report_sort_failure(std::string(" ran \"") + kSortCommand + "\" with exit status " + std::to_string(status));
    return 2;
  }
  return 0;
}

void show_banner() {
  say("\nQOX v.1.10 - Copyright (c) 2026 the QOX developers");
  say("\nA QuickBBS utility to generate sorted lists of downloads");
  say("\nusing Dorwick's QSORT\n");
}

// The maximum security level from the first argument (0: no limit); an
// argument whose number is 0 ends the run with the usage text.
int16_t take_security_level(int argc, char** argv) {
  std::string arg;
  if (!first_argument(platform::command_tail(argc, argv), arg)) return 0;
  int16_t level = to_number(arg);
  if (level == 0) {
    report("take \"" + arg + "\" for a security level", {}, 0, "give a number other than 0, or none");
    say("\n\nSyntax: QOX [n] Where [n] is the maximum security level");
    say("\nof files to be processed.");
    end_run(1);
  }
  return level;
}

// One run at a time: before the master list is emptied, the run takes its
// lock on flsearch.ctl, which it reads and which neither it nor the sort
// replaces (on Windows a file held open cannot be replaced, so the master
// list cannot be the one). A run that finds it held ends with 33, having
// changed nothing.
void open_area_control_file() {
  if (!open_input(g_control, "flsearch.ctl")) {
    report("open", "flsearch.ctl", g_control.error);
    say("\nEver heared that FLSEARCH.CTL must exist in the current directory?\n");
    end_run(1);
  }
  if (platform::ErrorCode err = platform::lock_run("flsearch.ctl", platform::OpenMode::Read)) {
    report("open", "flsearch.ctl", err);
    if (err == platform::kLockViolation) end_run(err);
    say("\nEver heared that FLSEARCH.CTL must exist in the current directory?\n");
    end_run(1);
  }
}

// Scans every area of flsearch.ctl whose level is within the limit.
void walk_areas(int16_t max_level, size_t count) {
  std::string_view line;
  while (read_line(g_control, kAreaLineLimit, line)) {
    size_t at = 0;
    std::string_view directory, level_text;
    if (!next_token(line, at, directory)) continue;  // blanks only, no line feed
    int16_t level = next_token(line, at, level_text) ? to_number(level_text) : 0;
    if (max_level != 0 && level > max_level) continue;
    scan_area(directory, g_exclusions, count);
  }
  if (g_control.failed) {
    // Areas after a line that could not be read were never scanned: the
    // master list would miss their records, so it is not handed on as complete.
    report("read", "flsearch.ctl", g_control.error);
    say("\nERROR opening file, program terminated.\n");
    end_run(1);
  }
}

constexpr std::string_view kHelp = R"(Usage: qox [n]
Gathers the counted files of the BBS's file areas into the master list
mainlist.qox and has it sorted, most downloaded first. Run it in the BBS
directory after korvadin.

  n   the highest security level of the areas to read; without it, every area

It reads the areas of flsearch.ctl, leaves out the names in qox.cfg, writes one
record per file with a non-zero download counter and runs
  $COMSPEC -c "qsort /-1:3 /l5:12 mainlist.qox"
Exit status: 0 written and sorted; 1 usage, no flsearch.ctl, a list that
cannot be read or a master list that cannot be written (no sort is run); 2 the
sort failed or could not be started; 33 another qox is under way in that
directory (nothing is changed); 255 no COMSPEC.
Environment: COMSPEC, the command interpreter (/bin/sh, with qsort on PATH);
DOSDRIVE_X, the host directory of DOS drive X:.

  qox --help      shows this text
  qox --version   shows the version

See qox(1).
)";

}  // namespace

int main(int argc, char** argv) {
  platform::answer_help_or_version(argc, argv, "qox", kHelp);
  platform::start_process(platform::BreakHandling::EndsProcess);
  show_banner();
  int16_t max_level = take_security_level(argc, argv);
  size_t count = load_exclusion_list();
  if (count >= 1) say("\n" + std::to_string(count) + " filename(s) found in qox.cfg\n");
  open_area_control_file();
  create_master_list();
  walk_areas(max_level, count);
  end_run(hand_off_to_sort());
}

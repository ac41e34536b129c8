// KORVADIN: reads the system log written since the previous run and, for
// every download entry, raises the download counters in the file list of the
// directory that the file came from. Takes no arguments.
//
// Each download is counted once, whatever stops a run. korvadin.ptr holds
// the marker of the last complete run in its first line, as it always did,
// and in its second the place in the log where that run stopped reading; a
// run goes on right after that place while the log still holds it. The
// progress of a run that has not completed is in korvadin.run
// (counter/progress.h): the run after a stop goes on after the last
// download whose list was replaced.
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include "common/bounded_string.h"
#include "common/program.h"
#include "common/text_file.h"
#include "counter/file_list.h"
#include "counter/progress.h"
#include "platform/host_command.h"
#include "platform/platform.h"

using namespace common;

namespace {

// --- Program-wide state ------------------------------------------------------

BoundedString<15> resume_marker;
BoundedString<255> place_text;  // the second line of korvadin.ptr
platform::FileId marker_file_id;
bool marker_found = false;
bool marker_tests = true;  // false when the run goes on from the saved place
// A log line with its place in the log (length 0: no line read yet). The
// current line and the one being read take turns in two of them, so a
// complete line becomes current without a copy.
struct LogLine {
  BoundedString<255> text;
  uint64_t offset = 0;
  uint64_t length = 0;
};
LogLine line_store[2];
LogLine* current_line = &line_store[0];  // after the scan: the last line read
LogLine* next_line = &line_store[1];
BoundedString<255> directory;
BoundedString<255> file_name;
TextFile activity_log;
TextFile system_log;
TextFile marker_file;

uint64_t run_start = 0;      // where the run started from (start_identity)
ProgressRecord last_record;  // the newest record of the run's progress
bool last_replaced = false;  // the list of its download is known to be replaced

const BoundedString<255>& log_line() { return current_line->text; }

constexpr std::string_view kBannerStart = "  KORVADIN  File Download Count Utility, ";
constexpr std::string_view kMakersNotice = "Copyright (c) 2026 the KORVADIN developers";
constexpr std::string_view kBannerEnd = "  v.0.0.0 BETA";
constexpr std::string_view kNoMarker = "*";
constexpr std::string_view kDownload = "Download";
constexpr int kMarkerColumns = 15;
constexpr int kDownloadColumn = 18;
constexpr int kPathColumn = 29;
constexpr int kFirstSplitColumn = 31;

void start_up() {
  write_line(standard_output);
  write_line(standard_output, kBannerStart, kMakersNotice, kBannerEnd);
  write_line(standard_output);

  marker_found = false;

  // One run at a time in the BBS directory: the run's lock is taken on the
  // activity log, which no run erases or renames, before anything changes
  // (the open for appending may cut its trailing Ctrl-Z bytes). A run that
  // finds it held stops with 33, having changed nothing.
  constexpr std::string_view kActivityLog = "KORVADIN.LOG";
  if (platform::ErrorCode err = platform::lock_run(kActivityLog, platform::OpenMode::Create))
    runtime_error_stop(err, location_of(std::source_location::current()), FailedOperation{"append to", kActivityLog, {}});

  // A missing activity log is created; any other failure to open it stops
  // the run, since creating it anew would throw its earlier text away.
  bind_name(activity_log, kActivityLog);
  uint16_t code;
  {
    Quiet quiet;
    open_append(activity_log);
    code = io_result();
  }
  if (code == platform::kFileNotFound) open_create(activity_log);
  else if (code != 0)
    runtime_error_stop(code, location_of(std::source_location::current()),
                       FailedOperation{"append to", activity_log.bound_name(), {}});

  bind_name(system_log, "system.log");
  system_log.lf_ends_lines = true;

  bind_name(marker_file, "korvadin.ptr");
  marker_file.lf_ends_lines = true;
  {
    Quiet quiet;
    open_read(marker_file);
    code = io_result();
  }
  // Only a missing marker file means "start from the top": any other failure
  // stops the run, or the whole log would be counted once more.
  if (code == platform::kFileNotFound) {
    resume_marker = kNoMarker;
  } else if (code != 0) {
    runtime_error_stop(code, location_of(std::source_location::current()),
                       FailedOperation{"open", marker_file.bound_name(), {}});
  } else {
    read_line(marker_file, resume_marker);
    if (!at_end(marker_file)) read_line(marker_file, place_text);
    marker_file_id = file_identity(marker_file);
    close(marker_file);
  }
}

// Splits the current log line's path at its last backslash into the
// directory and the file name; false when there is no backslash at column
// 31 or later (the line names no file list).
bool split_path() {
  int split = 0;
  for (int column = log_line().length(); column >= kFirstSplitColumn; --column) {
    if (log_line().at(column) == '\\') {
      split = column;
      break;
    }
  }
  if (split == 0) return false;
  directory = substring(log_line(), kPathColumn, static_cast<int16_t>(split - kPathColumn + 1));
  file_name = substring(log_line(), static_cast<int16_t>(split + 1), 255);
  return true;
}

LinePlace place_of_current() {
  return LinePlace{current_line->offset, current_line->length, hash_of(log_line().view())};
}

// The progress of one download is saved once, after its new list is
// complete on disk and before it takes the old list's place: the record
// names the new list's file, so the next run can tell by the directory
// whether the replacement happened (list_replaced). The replacement
// flushes the directory before the next record can be saved.
void handle_download() {
  uint64_t log_before = position(activity_log);
  write(activity_log, "ENTRY:", log_line());
  write_line(standard_output, log_line());
  if (!split_path()) return;
  write_new_list(directory, file_name, activity_log);
  flush(activity_log);  // the download's text is in the file before its progress is saved

  ProgressRecord record;
  record.start = run_start;
  record.state = Progress::UnderWay;
  record.line = place_of_current();
  record.new_list = new_list_id();
  record.old_list = old_list_id();
  record.log_before = log_before;
  record.log_after = position(activity_log);
  save_progress(record, true);
  last_record = record;
  last_replaced = false;
  replace_list();
  last_replaced = true;
}

// At a stop or a break: a download whose list this run replaced is saved
// as done, so that nothing done to that list before the next run can make
// it look unreplaced.
void settle_progress() {
  if (last_record.state != Progress::UnderWay || !last_replaced) return;
  ProgressRecord record = last_record;
  record.state = Progress::Done;
  save_progress_quietly(record);
}

// Reads the next line of the system log into the current log line. A last
// line without a line end may be one that the BBS is still writing: it is
// left for the next run (false, the current log line unchanged), so that it
// is neither handled half nor taken as the resume marker. So is a last line
// that ends in a CR alone, whose LF may be still to come: its place would
// no longer match once it has come. A line that the log's closing Ctrl-Z
// ends is complete. False too at the end of the log; stray Ctrl-Z bytes
// before a line are passed over first (at_end, asked only where text does
// not follow at once), so the line's place is its own.
[[gnu::always_inline]] inline bool read_log_line() {
  if (!text_follows(system_log) && at_end(system_log)) return false;
  next_line->offset = position(system_log);
  LineEnd end = read_whole_line(system_log, next_line->text);
  if (end == LineEnd::DataEnd || end == LineEnd::LastCR) return false;
  next_line->length = position(system_log) - next_line->offset;
  std::swap(current_line, next_line);
  return true;
}

// True when the system log holds `place`; it then stands right after that
// line, which is the current log line.
bool at_line(const LinePlace& place) {
  seek(system_log, place.offset);
  return read_log_line() && place_of_current() == place;
}

// The columns of the line from `start` on, at most `count` of them (none
// when the line is shorter), as a view into the line itself.
std::string_view columns(std::string_view line, size_t start, size_t count) {
  return start - 1 <= line.size() ? line.substr(start - 1, count) : std::string_view();
}

// True when `a` and `b` are the same: for texts of 8 to 16 bytes (the
// marker's 15 columns) two 8-byte words each.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() < 8 || a.size() > 16) return a == b;
  uint64_t a1, a2, b1, b2;
  std::memcpy(&a1, a.data(), 8);
  std::memcpy(&b1, b.data(), 8);
  std::memcpy(&a2, a.data() + a.size() - 8, 8);
  std::memcpy(&b2, b.data() + b.size() - 8, 8);
  return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}

// The lines from where the system log stands to its end. Lines after the
// one that matches the resume marker are examined; the matching line
// itself never is. Going on from the saved place there are no marker tests.
void scan_lines() {
  bool after_marker = false;  // the line after the marker's is no marker
  while (read_log_line()) {
    if (marker_tests && !after_marker &&
        same_text(columns(log_line().view(), 1, kMarkerColumns), resume_marker.view())) {
      marker_found = true;
      after_marker = true;
      continue;
    }
    after_marker = false;
    if (marker_found && columns(log_line().view(), kDownloadColumn, kDownload.size()) == kDownload)
      handle_download();
  }
}

// One pass over the whole system log.
void scan_system_log() {
  open_read(system_log);
  scan_lines();
}

// What identifies the place the run starts from: korvadin.ptr (its two
// lines and the file itself, which a complete run replaces) and whether
// the saved place was found. A record of korvadin.run that names another
// start belongs to a run that has completed since.
uint64_t start_identity(bool placed) {
  uint64_t h = hash_of(resume_marker.view());
  h = hash_of(std::string_view("\n", 1), h);
  h = hash_of(place_text.view(), h);
  h = hash_of(placed ? "\nP" : "\nM", h);
  const uint64_t id[] = {marker_file_id.device, marker_file_id.inode};
  return hash_of(std::string_view(reinterpret_cast<const char*>(id), sizeof id), h);
}

// Cuts the activity log back to `size`: what a stopped run wrote after its
// last saved progress is written again by this run.
void cut_activity_log(uint64_t size) {
  if (position(activity_log) <= size) return;
  seek(activity_log, size);
  truncate(activity_log);
}

// Whether the list of a recorded download was replaced, told by its
// directory: the list is its new copy, or it is still the old list, or the
// new copy still lies under Files.$$$. A list that is neither (replaced by
// someone else since) with no such copy beside it was replaced. A
// directory that no longer resolves is not: the download is handled again,
// and its stop says what is missing.
bool list_replaced(const ProgressRecord& record) {
  split_path();
  platform::FileId list, copy;
  platform::ErrorCode err = platform::file_id(concat(directory, "Files.bbs").view(), &list);
  if (err == platform::kOk && list.same_file(record.new_list)) return true;
  if (err == platform::kOk && list == record.old_list) return false;
  if (err != platform::kOk && err != platform::kFileNotFound) return false;
  err = platform::file_id(concat(directory, "Files.$$$").view(), &copy);
  if (err == platform::kOk) return !copy.same_file(record.new_list);
  return err == platform::kFileNotFound;
}

// Goes on after the download of a stopped run's last record, which the
// system log still holds as the current line: after it when its list was
// replaced, else with that download itself.
void go_on_from(const ProgressRecord& record, bool placed) {
  marker_found = true;
  marker_tests = !placed;
  last_record = record;
  if (record.state == Progress::Done || list_replaced(record)) {
    cut_activity_log(record.log_after);
    last_replaced = true;
  } else {
    cut_activity_log(record.log_before);
    handle_download();
  }
}

// Where the scan begins. Right after the saved place while the log still
// holds it, with no marker tests; else from the top, by the marker. When
// korvadin.run holds the progress of a run that started here, after the
// last download that run handled. True when the scan goes on from where
// the log stands, false for passes from the top.
bool find_place() {
  open_read(system_log);
  LinePlace saved;
  bool placed = parse_place(place_text.view(), &saved) && at_line(saved);
  // Nothing may change before both the progress and the marker can be saved.
  check_replaceable(marker_file);
  run_start = start_identity(placed);
  ProgressRecord found;
  bool have = open_progress(run_start, &found);
  set_stop_hook(settle_progress);
  if (have && found.state != Progress::NothingDone) {
    if (at_line(found.line)) {
      go_on_from(found, placed);
      return true;
    }
    have = false;  // the log was replaced since: a normal run
    if (placed) at_line(saved);
  }
  if (have) {
    cut_activity_log(found.log_after);
    last_record = found;
  } else {
    last_record = ProgressRecord{};
    last_record.start = run_start;
    last_record.log_after = position(activity_log);
    save_progress(last_record, false);
  }
  if (placed) {
    marker_found = true;
    marker_tests = false;
    return true;
  }
  *current_line = LogLine{};
  return false;
}

void end_run() {
  // The new marker is written beside the old one and moved over it in one
  // step: a stop while writing leaves the old marker whole, never an empty
  // one that would make the next run count the whole log again. The second
  // line is the place of the last line read.
  resume_marker = substring(log_line(), 1, kMarkerColumns);
  TextFile new_marker;
  bind_name(new_marker, "korvadin.$$$");
  open_temporary(new_marker);
  write_line(new_marker, resume_marker);
  if (current_line->length != 0) write_line(new_marker, text_of(place_of_current()));
  commit(new_marker);
  close(new_marker);
  // All of the run's text is in the activity log before the marker moves on.
  close(activity_log);
  replace(new_marker, "korvadin.ptr");
  close_progress();  // the progress belonged to this run, now complete
  platform::release_run_locks();  // nothing more changes
  close(system_log);
  end_program(0);
}

constexpr std::string_view kHelp = R"(Usage: korvadin
Counts the downloads of the BBS system log into the file lists. Run it in the
BBS directory. It takes no arguments: any others are ignored, as on DOS.

It reads system.log from the line after the last one that its last complete
run read (korvadin.ptr: the marker and the place in the log; all of it on a
first run), raises the download counter [n] of each downloaded file's entry
in the files.bbs of its directory, appends to KORVADIN.LOG and moves
korvadin.ptr on. A run that stops leaves its progress in korvadin.run, and
the next one goes on from there: every download is counted once.

Exit status: 0 after a complete run; otherwise the run-time error code:
2 file not found, 3 path not found, 5 access denied, 33 another run under
way in this directory (nothing is changed), 101 disk full, ...; a line on
standard error says what failed, on which file, and why.
Environment: DOSDRIVE_X, the host directory of DOS drive X:.

  korvadin --help      shows this text
  korvadin --version   shows the version

See korvadin(1).
)";

}  // namespace

int main(int argc, char** argv) {
  platform::answer_help_or_version(argc, argv, "korvadin", kHelp);
  start_program(argc, argv, "korvadin");
  start_up();
  if (find_place()) {
    scan_lines();
  } else {
    scan_system_log();
    if (!marker_found) {
      marker_found = true;
      scan_system_log();
    }
  }
  end_run();
}

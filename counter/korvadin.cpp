// KORVADIN: reads the system log written since the previous run and, for
// every download entry, raises the download counters in the file list of the
// directory that the file came from. Takes no arguments.
#include <cstdint>
#include <source_location>
#include <string_view>
#include <utility>

#include "common/bounded_string.h"
#include "common/program.h"
#include "common/text_file.h"
#include "counter/file_list.h"
#include "platform/host_command.h"
#include "platform/platform.h"

using namespace common;

namespace {

// --- Program-wide state ------------------------------------------------------

BoundedString<15> resume_marker;
bool marker_found = false;
// The current log line and the one being read take turns in two strings,
// so a complete line becomes current without a copy.
BoundedString<255> line_store[2];
BoundedString<255>* current_line = &line_store[0];  // after the scan: the last line read
BoundedString<255>* next_line = &line_store[1];
BoundedString<255> rest_of_line;
BoundedString<255> directory;
BoundedString<255> file_name;
TextFile activity_log;
TextFile system_log;
TextFile marker_file;

const BoundedString<255>& log_line() { return *current_line; }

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

  // A missing activity log is created; any other failure to open it stops
  // the run, since creating it anew would throw its earlier text away.
  bind_name(activity_log, "KORVADIN.LOG");
  uint16_t code;
  {
    Quiet quiet;
    open_append(activity_log);
    code = io_result();
  }
  if (code == platform::kFileNotFound) open_create(activity_log);
  else if (code != 0) runtime_error_stop(code, location_of(std::source_location::current()));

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
    runtime_error_stop(code, location_of(std::source_location::current()));
  } else {
    read_line(marker_file, resume_marker);
    close(marker_file);
  }
}

void handle_download() {
  write(activity_log, "ENTRY:", log_line());
  write_line(standard_output, log_line());

  int split = 0;
  for (int column = log_line().length(); column >= kFirstSplitColumn; --column) {
    if (log_line().at(column) == '\\') {
      split = column;
      break;
    }
  }
  if (split == 0) return;
  directory = substring(log_line(), kPathColumn, static_cast<int16_t>(split - kPathColumn + 1));
  file_name = substring(log_line(), static_cast<int16_t>(split + 1), 255);
  update_file_list(directory, file_name, activity_log);
}

// Reads the next line of the system log into the current log line. A last
// line without a line end may be one that the BBS is still writing: it is
// left for the next run (false, the current log line unchanged), so that it
// is neither handled half nor taken as the resume marker. A line that the
// log's closing Ctrl-Z ends is complete.
bool read_log_line() {
  read(system_log, *next_line);
  while (!at_line_end(system_log)) read(system_log, rest_of_line);
  if (at_end(system_log) && !at_end_mark(system_log)) return false;
  read_line(system_log);
  std::swap(current_line, next_line);
  return true;
}

// The columns of the line from `start` on, at most `count` of them (none
// when the line is shorter), as a view into the line itself.
std::string_view columns(std::string_view line, size_t start, size_t count) {
  return start - 1 <= line.size() ? line.substr(start - 1, count) : std::string_view();
}

// One pass over the whole system log. Lines after the one that matches the
// resume marker are examined; the matching line itself never is.
void scan_system_log() {
  open_read(system_log);
  while (!at_end(system_log)) {
    if (!read_log_line()) break;
    if (columns(log_line(), 1, kMarkerColumns) == resume_marker.view()) {
      marker_found = true;
      if (at_end(system_log)) break;
      if (!read_log_line()) break;
    }
    if (marker_found && columns(log_line(), kDownloadColumn, kDownload.size()) == kDownload)
      handle_download();
  }
}

void end_run() {
  // The new marker is written beside the old one and moved over it in one
  // step: a stop while writing leaves the old marker whole, never an empty
  // one that would make the next run count the whole log again.
  resume_marker = substring(log_line(), 1, kMarkerColumns);
  TextFile new_marker;
  bind_name(new_marker, "korvadin.$$$");
  open_temporary(new_marker);
  write_line(new_marker, resume_marker);
  commit(new_marker);
  close(new_marker);
  replace(new_marker, "korvadin.ptr");
  close(system_log);
  close(activity_log);
  end_program(0);
}

constexpr std::string_view kHelp = R"(Usage: korvadin
Counts the downloads of the BBS system log into the file lists. Run it in the
BBS directory. It takes no arguments: any others are ignored, as on DOS.

It reads system.log from the line after the one that korvadin.ptr names (all
of it on a first run), raises the download counter [n] of each downloaded
file's entry in the files.bbs of its directory, appends to KORVADIN.LOG and
moves korvadin.ptr on.

Exit status: 0 after a complete run; otherwise the run-time error code:
2 file not found, 3 path not found, 5 access denied, 101 disk full, ...
Environment: DOSDRIVE_X, the host directory of DOS drive X:.

  korvadin --help      shows this text
  korvadin --version   shows the version

See korvadin(1).
)";

}  // namespace

int main(int argc, char** argv) {
  platform::answer_help_or_version(argc, argv, "korvadin", kHelp);
  start_program(argc, argv);
  start_up();
  scan_system_log();
  if (!marker_found) {
    marker_found = true;
    scan_system_log();
  }
  end_run();
}

// bbsstats-files: a private helper of bbsstats-run. Run in the BBS directory,
// it prints the host path of every file that a run of the chain may change,
// one a line, sorted, each once: the programs' own files, and the file list
// and its temporary copy of every area that flsearch.ctl names and of every
// directory that a download entry of system.log names. The names are
// resolved by the platform layer, as the programs resolve them (drive
// letters through DOSDRIVE_X, case-blind components). A name that does not
// resolve (an unmapped drive, a missing directory) cannot be changed by the
// run and is left out. Exit status 0; 1 when a path cannot be given on one
// line.
//
// bbsstats-files --directory DIR prints instead where the DOS directory DIR
// is on the host, or would be once made: the part that exists as the host
// spells it, the rest as DIR spells it. Exit status 1 when no part of it
// resolves (an unmapped drive) or the path cannot be given on one line.
#include <set>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "tools/helper_output.h"

namespace {

// The files of the BBS directory that the programs write, the temporary
// copies beside them included.
constexpr std::string_view kProgramFiles[] = {
    "korvadin.ptr", "korvadin.$$$", "korvadin.run", "KORVADIN.LOG",  // korvadin
    "mainlist.qox", "mainlist.$$$",                  // qox, qsort
    "MERVION.ASC",  "MERVION.ANS",  "MERVASC.$$$", "MERVANS.$$$",  // mervion
};

// What korvadin and qox append to an area's directory.
constexpr std::string_view kListFiles[] = {"Files.bbs", "Files.$$$"};

std::set<std::string> g_paths;
bool g_unprintable = false;

void add(const std::string& dos_name) {
  std::string host;
  if (platform::resolve_name(dos_name, &host) != platform::kOk) return;
  if (host.find('\n') != std::string::npos) {
    g_unprintable = true;
    return;
  }
  g_paths.insert(host);
}

void add_area(std::string directory) {
  if (directory.empty()) return;
  if (directory.back() != '\\' && directory.back() != '/') directory += '\\';
  for (std::string_view file : kListFiles) add(directory + std::string(file));
}

// Calls `take` with each line of a DOS text file: lines end at a CR or a
// line feed (a superset of what either program takes for a line), and
// Ctrl-Z bytes are dropped, as the programs drop them: a stray one ends
// nothing, and those at the end leave no line. A file that cannot be opened
// gives no lines.
template <typename Take>
void each_line(std::string_view dos_name, Take take) {
  platform::Handle handle;
  if (platform::open_file(dos_name, platform::OpenMode::Read, &handle) != platform::kOk) return;
  std::string line;
  char buf[64 * 1024];
  for (;;) {
    uint32_t got = 0;
    if (platform::read_file(handle, buf, sizeof buf, &got) != platform::kOk || got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      char c = buf[i];
      if (c == '\x1A') continue;
      if (c == '\r' || c == '\n') {
        take(line);
        line.clear();
      } else {
        line += c;
      }
    }
  }
  if (!line.empty()) take(line);
  platform::close_file(handle);
}

// An area line: the directory is its first blank-separated token.
void take_area_line(const std::string& line) {
  size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return;
  add_area(line.substr(start, line.find(' ', start) - start));
}

// A download entry, as korvadin reads it: "Download" at columns 18-25 of
// the first 255 characters, the path from column 29, its directory up to
// the last backslash at column 31 or later.
void take_log_line(const std::string& whole) {
  std::string_view line = std::string_view(whole).substr(0, 255);
  if (line.size() < 25 || line.substr(17, 8) != "Download") return;
  size_t split = line.rfind('\\');
  if (split == std::string_view::npos || split < 30) return;
  add_area(std::string(line.substr(28, split - 28 + 1)));
}

// Where a DOS directory is or would be made: the longest part of it that
// resolves (its last component may be missing; it keeps its spelling), and
// the components after it as given. Empty when not even the drive resolves.
std::string directory_on_host(std::string dos) {
  while (dos.size() > 1 && (dos.back() == '\\' || dos.back() == '/') && dos[dos.size() - 2] != ':') dos.pop_back();
  std::string rest;
  for (;;) {
    std::string host;
    if (platform::resolve_name(dos, &host) == platform::kOk) return rest.empty() ? host : host + rest;
    size_t split = dos.find_last_of("\\/");
    if (split == std::string::npos || split == 0 || dos[split - 1] == ':') return {};
    rest = "/" + dos.substr(split + 1) + rest;
    dos.resize(split);
  }
}

void write_out(const std::string& out) {
  if (helper_output::write_whole(platform::kStdout, out)) platform::exit_process(1);
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_process(platform::BreakHandling::EndsProcess);
  if (argc == 3 && std::string_view(argv[1]) == "--directory") {
    std::string host = directory_on_host(argv[2]);
    if (host.empty() || host.find('\n') != std::string::npos) platform::exit_process(1);
    write_out(host + "\n");
    platform::exit_process(0);
  }
  for (std::string_view file : kProgramFiles) add(std::string(file));
  each_line("flsearch.ctl", take_area_line);
  each_line("system.log", take_log_line);
  std::string out;
  for (const std::string& path : g_paths) out += path + "\n";
  write_out(out);
  if (g_unprintable) {
    constexpr std::string_view kSay = "bbsstats-files: a host path holds a line feed\n";
    uint32_t written;
    platform::write_file(platform::kStderr, kSay.data(), kSay.size(), &written);
    platform::exit_process(1);
  }
  platform::exit_process(0);
}

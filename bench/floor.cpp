// design-floor: the in-process design floor of a KORVADIN run, the least file work
// that its design needs, done in one tight process. For each download line
// of the log after the marker (as the counter finds them: the marker's
// 15 columns, "Download" at columns 18-25, the path from column 29), the
// file list of the download's directory is copied to Files.$$$ beside it,
// the copy flushed, a 512-byte progress record written in place in
// korvadin.run and flushed (fdatasync), the copy renamed over the list, and
// the directory flushed. korvadin.run is removed at the end.
//
// It reads the log in large blocks and maps the DOS path straight to the
// host (DOSDRIVE_C and the spelling of the log, no name lookup); it raises
// no counter, writes no activity log and no marker. Usage, in the BBS
// directory: DOSDRIVE_C=DIR design-floor
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

std::string read_whole(const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path);
  std::string text;
  char block[1 << 16];
  for (ssize_t n; (n = read(fd, block, sizeof block)) != 0;) {
    if (n < 0) fail(path);
    text.append(block, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

std::vector<char> g_copy(1 << 20);
int g_progress = -1;   // korvadin.run
unsigned g_slot = 0;   // the record slot written next, of two

// The progress of one download, saved before its list is replaced.
void save_progress() {
  char record[512];
  std::memset(record, ' ', sizeof record);
  record[510] = '\r';
  record[511] = '\n';
  if (pwrite(g_progress, record, sizeof record, static_cast<off_t>(g_slot * sizeof record)) != sizeof record ||
      fdatasync(g_progress) != 0)
    fail("korvadin.run");
  g_slot ^= 1;
}

void copy_and_replace(const std::string& dir) {
  std::string list = dir + "/files.bbs", temporary = dir + "/Files.$$$";
  int in = open(list.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(list);
  int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) fail(temporary);
  for (ssize_t n; (n = read(in, g_copy.data(), g_copy.size())) != 0;) {
    if (n < 0) fail(list);
    if (write(out, g_copy.data(), static_cast<size_t>(n)) != n) fail(temporary);
  }
  close(in);
  if (fsync(out) != 0 || close(out) != 0) fail(temporary);
  save_progress();
  if (rename(temporary.c_str(), list.c_str()) != 0) fail(list);
  int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0 || fsync(d) != 0) fail(dir);
  close(d);
}

}  // namespace

int main() {
  const char* drive = std::getenv("DOSDRIVE_C");
  if (!drive) {
    std::fprintf(stderr, "design-floor: DOSDRIVE_C is not set\n");
    return 2;
  }
  std::string marker = read_whole("korvadin.ptr").substr(0, 15);
  std::string log = read_whole("system.log");
  g_progress = open("korvadin.run", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (g_progress < 0) fail("korvadin.run");
  bool after = false;
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!after) {
      after = line.substr(0, 15) == marker;
      continue;
    }
    if (line.size() < 32 || line.substr(17, 8) != "Download") continue;
    std::string_view path = line.substr(30);  // after "C:"
    size_t split = path.rfind('\\');
    if (split == std::string_view::npos) continue;
    std::string dir = drive;
    for (char c : path.substr(0, split)) dir += c == '\\' ? '/' : c;
    copy_and_replace(dir);
  }
  if (close(g_progress) != 0 || unlink("korvadin.run") != 0) fail("korvadin.run");
  return 0;
}

// bbsgen: writes a large synthetic BBS installation for the benchmarks.
//
// Everything is derived from the seed with our own generator (no standard
// distributions, whose results differ between libraries), so one seed gives
// the same bytes on every machine. All text files are DOS text: CR LF line
// ends, no Ctrl-Z.
//
// Layout written under --out DIR:
//   c/FILES/Annnn/files.bbs   one file list per area (drive C: is DIR/c)
//   flsearch.ctl              one line per area: directory, level, free text
//   qox.cfg                   a few excluded names
//   system.log                the activity log of the BBS, time-stamped
//                             (--line-bytes N: its other events in lines
//                             of N bytes with their CR LF)
//   korvadin.ptr              resume marker naming the last log line, so a
//                             counter run finds no new download
//   mainlist.qox              an unsorted master list of --master records
//   single/system.log         a short log with one download from area 1
//   night/system.log          with --downloads N: a night's log of N
//                             downloads spread over every area, and
//   night/korvadin.ptr        the marker of its first line (no download)
//   c/FILES/Annnn/<name>      with --files empty|small: each file that the
//                             area's list names, empty or of 1 to 4 KiB
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Options {
  uint64_t seed = 1;
  int areas = 10;
  int entries = 100;
  uint64_t log_bytes = 1 << 20;
  int download_share = 5;  // percent of log lines that are downloads
  int master = 10000;
  int downloads = 0;     // downloads of the night log (0: none written)
  int file_bytes = -1;   // files beside the lists: -1 none, 0 empty, else small
  int line_bytes = 0;    // other events' log lines of exactly this length with CR LF (0: 20 to 70)
  std::string out;
};

// splitmix64: small, fast, and fully specified.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((next() >> 32) * n >> 32); }
  uint32_t between(uint32_t lo, uint32_t hi) { return lo + below(hi - lo + 1); }
  bool percent(uint32_t p) { return below(100) < p; }
};

uint64_t mix(uint64_t a, uint64_t b) {
  Random r(a * 0x100000001B3ull ^ b);
  return r.next();
}

class Output {
 public:
  explicit Output(const std::filesystem::path& path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      std::fprintf(stderr, "bbsgen: cannot create %s\n", path.c_str());
      std::exit(1);
    }
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  ~Output() {
    if (std::fclose(file_) != 0) {
      std::fprintf(stderr, "bbsgen: write failed\n");
      std::exit(1);
    }
  }
  void line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), file_);
    std::fwrite("\r\n", 1, 2, file_);
    bytes_ += text.size() + 2;
  }
  uint64_t bytes() const { return bytes_; }

 private:
  std::FILE* file_;
  uint64_t bytes_ = 0;
};

const char* const kExtensions[] = {"ZIP", "ZIP", "ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "ARC", "COM"};
const char* const kWords[] = {
    "utility", "game", "shareware", "registered", "version", "disk", "tools", "graphics", "editor",
    "for", "the", "and", "with", "VGA", "EGA", "sound", "blaster", "modem", "terminal", "program",
    "BBS", "door", "adventure", "arcade", "update", "fixes", "new", "fast", "small", "complete",
    "source", "code", "Pascal", "C", "assembler", "library", "fonts", "printer", "driver", "menu",
    "system", "files", "archive", "viewer", "demo", "music", "MOD", "player", "chess", "puzzle"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The name of entry `index` of area `area`: the same for the file list and
// for the log lines that download it.
std::string file_name(uint64_t seed, int area, int index) {
  Random r(mix(seed ^ 0xF11E, (uint64_t(area) << 32) | uint32_t(index)));
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  std::string name;
  int length = static_cast<int>(r.between(1, 8));
  name += static_cast<char>('A' + r.below(26));
  for (int i = 1; i < length; ++i) name += kChars[r.below(sizeof kChars - 1)];
  name += '.';
  name += kExtensions[r.below(std::size(kExtensions))];
  return name;
}

std::string words(Random& r, size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text += ' ';
    text += kWords[r.below(std::size(kWords))];
  }
  text.resize(length);
  return text;
}

// A description: mostly 20 to 60 characters, some near the 73 that the
// master list holds, a few very long lines.
std::string description(Random& r) {
  uint32_t shape = r.below(1000);
  size_t length = shape < 5 ? r.between(200, 400) : shape < 150 ? r.between(60, 110) : r.between(12, 60);
  return words(r, length);
}

std::string area_dir(int area) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "A%04d", area);
  return buf;
}

// Counts as operators see them: most files downloaded a few times, a few
// very often; 1 to 4 digits.
int download_count(Random& r) {
  uint32_t digits = r.below(100);
  if (digits < 55) return static_cast<int>(r.between(1, 9));
  if (digits < 88) return static_cast<int>(r.between(10, 99));
  if (digits < 98) return static_cast<int>(r.between(100, 999));
  return static_cast<int>(r.between(1000, 9999));
}

// The files that the list of `area` names, beside it: empty, or of 1 to
// 4 KiB of bytes that depend on the name. A name that the list holds twice
// is written once.
void write_listed_files(const Options& o, int area, const std::filesystem::path& dir) {
  std::string bytes;
  for (int i = 0; i < o.entries; ++i) {
    std::filesystem::path file = dir / file_name(o.seed, area, i);
    if (std::filesystem::exists(file)) continue;
    bytes.clear();
    if (o.file_bytes > 0) {
      Random r(mix(o.seed ^ 0xB17E, (uint64_t(area) << 32) | uint32_t(i)));
      bytes.resize(r.between(1024, 4096));
      for (char& c : bytes) c = static_cast<char>(r.below(256));
    }
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
      std::fprintf(stderr, "bbsgen: cannot write %s\n", file.c_str());
      std::exit(1);
    }
  }
}

void write_file_list(const Options& o, int area, const std::filesystem::path& dir) {
  Output list(dir / "files.bbs");
  Random r(mix(o.seed ^ 0xA2EA, uint64_t(area)));
  list.line("-------------------------------------------------------------------------------");
  list.line(" Area " + std::to_string(area) + ": " + words(r, r.between(10, 40)));
  list.line("-------------------------------------------------------------------------------");
  for (int i = 0; i < o.entries; ++i) {
    std::string line = file_name(o.seed, area, i);
    line.resize(13, ' ');
    uint32_t kind = r.below(100);
    if (kind < 80) {
      line += '[' + std::to_string(download_count(r)) + ']';
    } else if (kind < 82) {
      line += "[0]";
    }  // else: no counter yet
    line += description(r);
    list.line(line);
    if (r.below(200) == 0) list.line("");  // a blank separator line now and then
  }
}

// The list first, then the files it names, as on a board where the files
// came after the list.
void write_file_lists(const Options& o) {
  for (int area = 1; area <= o.areas; ++area) {
    std::filesystem::path dir = std::filesystem::path(o.out) / "c" / "FILES" / area_dir(area);
    std::filesystem::create_directories(dir);
    write_file_list(o, area, dir);
    if (o.file_bytes >= 0) write_listed_files(o, area, dir);
  }
}

void write_control_files(const Options& o) {
  std::filesystem::path out(o.out);
  Output ctl(out / "flsearch.ctl");
  Random r(mix(o.seed, 0xC71));
  static const int kLevels[] = {5, 10, 10, 20, 50, 100, 255};
  for (int area = 1; area <= o.areas; ++area) {
    std::string line = "C:\\FILES\\" + area_dir(area);
    if (r.percent(50)) line += '\\';
    line += ' ' + std::to_string(kLevels[r.below(std::size(kLevels))]);
    line += ' ' + words(r, r.between(5, 30));
    ctl.line(line);
  }
  Output cfg(out / "qox.cfg");
  for (int i = 0; i < 3 && o.entries > 0; ++i) cfg.line(file_name(o.seed, 1 + i % o.areas, i));
}

struct Clock {
  int month = 0, day = 1, seconds = 8 * 3600;
  void advance(int s) {
    seconds += s;
    while (seconds >= 86400) {
      seconds -= 86400;
      if (++day > kMonthDays[month]) {
        day = 1;
        month = (month + 1) % 12;
      }
    }
  }
  // Columns 1-15: "dd-Mmm hh:mm:ss".
  std::string stamp() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d-%s %02d:%02d:%02d", day, kMonths[month], seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return buf;
  }
};

std::string download_line(const Clock& clock, int area, const std::string& name) {
  // "Download" at columns 18-25, the path from column 29.
  return clock.stamp() + "  Download : C:\\FILES\\" + area_dir(area) + '\\' + name;
}

// An event of the log. With `line_bytes`, every such line is of exactly
// that length with its CR LF (at least 18).
std::string log_event(Random& r, const Clock& clock, int line_bytes = 0) {
  static const char* const kEvents[] = {"Login   ", "Logoff  ", "Read msg", "Message ", "Upload  ",
                                        "Chat    ", "Door    ", "Search  "};
  std::string line = clock.stamp() + "  " + kEvents[r.below(std::size(kEvents))] + " : ";
  if (line_bytes > 0) {
    line += words(r, static_cast<size_t>(line_bytes));
    line.resize(static_cast<size_t>(line_bytes - 2));
    return line;
  }
  uint32_t shape = r.below(1000);
  if (shape < 3) {
    line += words(r, r.between(260, 600));  // a very long line
  } else {
    line += words(r, r.between(8, 50));
  }
  return line;
}

void write_system_log(const Options& o) {
  std::filesystem::path out(o.out);
  Random r(mix(o.seed, 0x106));
  Clock clock;
  std::string last;
  {
    Output log(out / "system.log");
    while (log.bytes() < o.log_bytes) {
      clock.advance(static_cast<int>(r.between(1, 3)));
      if (o.entries > 0 && r.percent(static_cast<uint32_t>(o.download_share))) {
        int area = static_cast<int>(r.between(1, o.areas));
        last = download_line(clock, area, file_name(o.seed, area, static_cast<int>(r.below(o.entries))));
      } else {
        last = log_event(r, clock, o.line_bytes);
      }
      log.line(last);
    }
  }
  // The marker of the last line: time stamps rise strictly, so it matches
  // that line alone (the log would need a year of seconds to repeat one).
  Output ptr(out / "korvadin.ptr");
  ptr.line(last.substr(0, 15));

  // One download from area 1, between a few other events.
  std::filesystem::create_directories(out / "single");
  Output single(out / "single" / "system.log");
  Clock c;
  Random rs(mix(o.seed, 0x5161E));
  for (int i = 0; i < 3; ++i, c.advance(7)) single.line(log_event(rs, c));
  if (o.entries > 0) single.line(download_line(c, 1, file_name(o.seed, 1, o.entries / 2)));
  c.advance(5);
  single.line(log_event(rs, c));
}

// A night of the board: `downloads` downloads over every area, three other
// events to each, and the marker of the first line, so that a counter run
// handles every download of the log.
void write_night_log(const Options& o) {
  std::filesystem::path night = std::filesystem::path(o.out) / "night";
  std::filesystem::create_directories(night);
  Random r(mix(o.seed, 0x416E7));
  Clock clock;
  std::string first;
  {
    Output log(night / "system.log");
    first = log_event(r, clock);
    log.line(first);
    for (int d = 0; d < o.downloads; ++d) {
      for (int e = 0; e < 3; ++e) {
        clock.advance(static_cast<int>(r.between(1, 3)));
        log.line(log_event(r, clock));
      }
      clock.advance(static_cast<int>(r.between(1, 3)));
      int area = static_cast<int>(r.between(1, o.areas));
      log.line(download_line(clock, area, file_name(o.seed, area, static_cast<int>(r.below(o.entries)))));
    }
  }
  Output ptr(night / "korvadin.ptr");
  ptr.line(first.substr(0, 15));
}

void write_master_list(const Options& o) {
  Output list(std::filesystem::path(o.out) / "mainlist.qox");
  Random r(mix(o.seed, 0x3A57));
  char count[16];
  for (int i = 0; i < o.master; ++i) {
    int n = download_count(r);
    std::snprintf(count, sizeof count, "%03d", n);
    std::string name = file_name(o.seed, 1 + static_cast<int>(r.below(1000)), static_cast<int>(r.below(100000)));
    name.resize(12, ' ');
    std::string text = r.percent(3) ? std::string() : words(r, r.between(5, 73));
    list.line(std::string(count) + ' ' + name + ' ' + text);
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bbsgen --out DIR [--seed N] [--areas N] [--entries N]\n"
               "              [--log-mb N | --log-kb N] [--download-share PERCENT] [--master N]\n"
               "              [--downloads N] [--files none|empty|small] [--line-bytes N]\n");
  std::exit(2);
}

long long number(const char* text) {
  char* end = nullptr;
  long long v = std::strtoll(text, &end, 10);
  if (!*text || *end || v < 0) usage();
  return v;
}

int files_option(std::string_view v) {
  if (v == "none") return -1;
  if (v == "empty") return 0;
  if (v == "small") return 1;
  usage();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) usage();
    const char* v = argv[++i];
    if (a == "--out") o.out = v;
    else if (a == "--seed") o.seed = static_cast<uint64_t>(number(v));
    else if (a == "--areas") o.areas = static_cast<int>(number(v));
    else if (a == "--entries") o.entries = static_cast<int>(number(v));
    else if (a == "--log-mb") o.log_bytes = static_cast<uint64_t>(number(v)) << 20;
    else if (a == "--log-kb") o.log_bytes = static_cast<uint64_t>(number(v)) << 10;
    else if (a == "--download-share") o.download_share = static_cast<int>(number(v));
    else if (a == "--master") o.master = static_cast<int>(number(v));
    else if (a == "--downloads") o.downloads = static_cast<int>(number(v));
    else if (a == "--files") o.file_bytes = files_option(v);
    else if (a == "--line-bytes") o.line_bytes = static_cast<int>(number(v));
    else usage();
  }
  if (o.out.empty() || o.areas < 1 || o.areas > 9999 || o.download_share > 100 ||
      (o.line_bytes != 0 && (o.line_bytes < 18 || o.line_bytes > 1000)))
    usage();
  std::filesystem::create_directories(o.out);
  write_file_lists(o);
  write_control_files(o);
  write_system_log(o);
  write_master_list(o);
  if (o.downloads > 0 && o.entries > 0) write_night_log(o);
  return 0;
}

// The whole chain on a copy of the sample BBS in examples/drive_c: korvadin,
// qox 50 (which runs qsort through COMSPEC) and mervion 10. The expected file
// lists, master list and screen rows are worked out here from the sample's
// system log, file lists, flsearch.ctl and qox.cfg by the file formats' rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string kSource = BBS_SOURCE_DIR;
const std::string kSample = kSource + "/examples/drive_c";
constexpr int kLevel = 50;  // qox's maximum security level in the runs below
constexpr int kRows = 10;   // mervion's rows
const std::string kSystemName = "Harbour Lights BBS";

std::vector<std::string> tokens(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Leading blanks, an optional sign, decimal digits; the rest is ignored.
long leading_number(const std::string& text) {
  return std::strtol(text.c_str(), nullptr, 10);
}

struct Area {
  std::string dos_dir;    // as in flsearch.ctl, ending in "\"
  std::string host_list;  // host path of its files.bbs
  int level = 0;
  std::vector<std::string> lines;  // the list as shipped
  std::vector<int> downloads;      // per line: downloads that raise it
};

// The sample installation copied to `drive`, with the downloads of its
// system log worked into per-line download counts.
struct Expected {
  std::vector<Area> areas;
  std::vector<std::string> excluded;

  Expected(const std::string& drive, const std::string& shipped_drive) {
    for (const std::string& line : split_lines(read_bytes(drive + "/bbs/flsearch.ctl"))) {
      std::vector<std::string> t = tokens(line);
      Area area;
      area.dos_dir = t.at(0);
      if (area.dos_dir.back() != '\\') area.dos_dir += '\\';
      area.level = t.size() > 1 ? static_cast<int>(leading_number(t[1])) : 0;
      // The sample's host directories are spelt in lower case.
      std::string rel = area.dos_dir.substr(3);
      for (char& c : rel) c = c == '\\' ? '/' : static_cast<char>(std::tolower(c));
      area.host_list = drive + "/" + rel + "files.bbs";
      area.lines = split_lines(read_bytes(shipped_drive + "/" + rel + "files.bbs"));
      area.downloads.assign(area.lines.size(), 0);
      areas.push_back(area);
    }
    for (const std::string& line : split_lines(read_bytes(drive + "/bbs/qox.cfg")))
      excluded.push_back(upper(line));
  }

  // Counts the download entries of `log_lines`: every list line of the
  // entry's directory that begins with the file name gains one.
  void count(const std::vector<std::string>& log_lines) {
    for (const std::string& line : log_lines) {
      if (line.size() < 25 || line.compare(17, 8, "Download") != 0) continue;
      size_t slash = line.rfind('\\');
      if (slash == std::string::npos || slash < 30) continue;
      std::string dir = line.substr(28, slash - 28 + 1);
      std::string name = line.substr(slash + 1);
      for (Area& area : areas) {
        if (upper(area.dos_dir) != upper(dir) || name.empty()) continue;
        for (size_t i = 0; i < area.lines.size(); ++i)
          if (area.lines[i].compare(0, name.size(), name) == 0) ++area.downloads[i];
      }
    }
  }

  // A list line after its downloads: "[count]" at column 14, the old counter
  // replaced, or [n] put in front of the old column 14.
  static std::string raised(const std::string& line, int downloads) {
    if (downloads == 0) return line;
    if (line.size() >= 14 && line[13] == '[') {
      size_t close = line.find(']', 14);
      long old = leading_number(line.substr(14, close - 14));
      return line.substr(0, 13) + "[" + std::to_string(old + downloads) + "]" + line.substr(close + 1);
    }
    return line.substr(0, 13) + "[" + std::to_string(downloads) + "]" + line.substr(13);
  }

  std::string list_bytes(const Area& area) const {
    std::string out;
    for (size_t i = 0; i < area.lines.size(); ++i) out += raised(area.lines[i], area.downloads[i]) + "\r\n";
    return out;
  }

  struct Record {
    long count;
    std::string name;  // upper case, filled to 12
    std::string description;
  };

  // The master list: counted entries of the areas up to kLevel, excluded
  // names left out, highest count first, equal counts by name.
  std::vector<Record> records() const {
    std::vector<Record> out;
    for (const Area& area : areas) {
      if (area.level > kLevel) continue;
      for (size_t i = 0; i < area.lines.size(); ++i) {
        std::string line = raised(area.lines[i], area.downloads[i]);
        size_t open = line.find('[');
        if (open == std::string::npos) continue;
        size_t close = line.find(']', open);
        if (close == std::string::npos) continue;
        long count = leading_number(line.substr(open + 1, close - open - 1));
        std::string name = upper(line.substr(0, std::min(line.find(' '), close)));
        if (count == 0 || std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
        EXPECT_LT(count, 1000) << "the sample keeps counts to three digits";
        name.resize(12, ' ');
        out.push_back({count, name, line.substr(close + 1)});
      }
    }
    std::stable_sort(out.begin(), out.end(), [](const Record& a, const Record& b) {
      return a.count != b.count ? a.count > b.count : a.name < b.name;
    });
    return out;
  }

  std::string master_list() const {
    std::string out;
    for (const Record& r : records()) {
      std::string count = std::to_string(r.count);
      out += std::string(3 - count.size(), '0') + count + " " + r.name + " " + r.description + "\r\n";
    }
    return out;
  }
};

const std::string kCyan = "\x1B[1;36m", kGreen = "\x1B[1;32m", kRed = "\x1B[1;31m", kMagenta = "\x1B[1;35m";

// Rows of the two screens for the first kRows records.
std::vector<std::string> plain_rows(const std::vector<Expected::Record>& records) {
  std::vector<std::string> rows;
  for (int i = 0; i < kRows && i < static_cast<int>(records.size()); ++i) {
    const Expected::Record& r = records[i];
    std::string count = std::to_string(r.count);
    count = std::string(3 - count.size(), '0') + count + " ";
    EXPECT_LE(r.description.size(), 56u) << "sample descriptions fit the box";
    std::string fill(56 - r.description.size(), ' ');
    rows.push_back("\xB3 " + count + "\xB3 " + r.name + " \xB3" + r.description + fill + "\xB3");
  }
  return rows;
}

std::vector<std::string> colour_rows(const std::vector<Expected::Record>& records) {
  std::vector<std::string> rows;
  for (int i = 0; i < kRows && i < static_cast<int>(records.size()); ++i) {
    const Expected::Record& r = records[i];
    std::string count = std::to_string(r.count);
    count = std::string(3 - count.size(), '0') + count + " ";
    std::string fill(56 - r.description.size(), ' ');
    rows.push_back(kCyan + "\xB3 " + kRed + count + kCyan + "\xB3 " + kGreen + r.name + " " + kCyan + "\xB3" +
                   kMagenta + r.description + kCyan + fill + "\xB3");
  }
  return rows;
}

// Checks the title and the rows of a screen and that the bottom line follows
// them.
void check_screen(const std::string& path, const std::string& title_colour, const std::vector<std::string>& rows,
                  const std::string& bottom_colour) {
  SCOPED_TRACE(path);
  std::vector<std::string> lines = split_lines(read_bytes(path));
  ASSERT_GE(lines.size(), rows.size() + 6);
  EXPECT_EQ(lines[0], "\x0C" + title_colour + "Top " + std::to_string(kRows) + " of files downloaded from " + kSystemName);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(lines[5 + i], rows[i]) << "row " << i + 1;
  EXPECT_EQ(lines[5 + rows.size()].substr(0, bottom_colour.size() + 1), bottom_colour + "\xC0");
}

class ChainTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(exists(kSample + "/bbs/system.log"));
    ASSERT_FALSE(exists(kSample + "/bbs/korvadin.ptr")) << "the sample is a first run";
    fs::copy(kSample, drive_, fs::copy_options::recursive);
    options_.cwd = drive_ + "/bbs";
    options_.env = {{"DOSDRIVE_C", drive_},
                    {"COMSPEC", interpreter()},
                    {"PATH", path_with_programs()}};
  }

  void run_chain() {
    Outcome k = run({program("korvadin")}, options_);
    ASSERT_EQ(k.status, 0) << k.out;
    Outcome q = run({program("qox"), std::to_string(kLevel)}, options_);
    ASSERT_EQ(q.status, 0) << q.out << q.err;
    Outcome m = run({program("mervion"), std::to_string(kRows), "Harbour_Lights_BBS"}, options_);
    ASSERT_EQ(m.status, 0) << m.err;
  }

  void check_all(const Expected& expected) {
    for (const Area& area : expected.areas) EXPECT_EQ(read_bytes(area.host_list), expected.list_bytes(area)) << area.dos_dir;
    EXPECT_EQ(read_bytes(drive_ + "/bbs/mainlist.qox"), expected.master_list());
    std::vector<Expected::Record> records = expected.records();
    ASSERT_GE(records.size(), static_cast<size_t>(kRows));
    check_screen(drive_ + "/bbs/MERVION.ASC", "", plain_rows(records), "");
    check_screen(drive_ + "/bbs/MERVION.ANS", kGreen, colour_rows(records), kCyan);
  }

  TempDir dir_;
  std::string drive_ = dir_ / "drive_c";
  RunOptions options_;
};

TEST_F(ChainTest, FirstRunCountsTheWholeLogIntoListsMasterListAndScreens) {
  run_chain();
  Expected expected(drive_, kSample);
  expected.count(split_lines(read_bytes(drive_ + "/bbs/system.log")));
  // The sample has downloads from the level-100 area and of the excluded
  // file: both raise their lists but stay off the top list.
  check_all(expected);
  std::vector<Expected::Record> records = expected.records();
  for (const Expected::Record& r : records) {
    EXPECT_NE(r.name, "ALLFILES.ZIP");
    EXPECT_NE(r.name, "USERS.ZIP   ");
  }
}

TEST_F(ChainTest, LaterRunsCountOnlyTheDownloadsLoggedSince) {
  run_chain();
  std::string log_path = drive_ + "/bbs/system.log";
  std::string session = dos_lines({
      "28-Mar-94 09:00  Logon      Rosa Lind, Harbour (node 1, 14400 bps)",
      "28-Mar-94 09:01  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP",
      "28-Mar-94 09:02  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP",
      "28-Mar-94 09:03  Download:  C:\\FILES\\UPLOADS\\MIDIPACK.ZIP",
      "28-Mar-94 09:04  Download:  C:\\FILES\\BBS\\ALLFILES.ZIP",
      "28-Mar-94 09:05  Download:  C:\\FILES\\SYSOP\\USERS.ZIP",
      "28-Mar-94 09:06  Logoff     Rosa Lind, 6 min online",
  });
  write_bytes(log_path, read_bytes(log_path) + session);
  run_chain();
  Expected expected(drive_, kSample);
  expected.count(split_lines(read_bytes(log_path)));
  check_all(expected);

  // Nothing logged since: a third run changes no count.
  std::string lists_before;
  for (const Area& area : expected.areas) lists_before += read_bytes(area.host_list);
  run_chain();
  std::string lists_after;
  for (const Area& area : expected.areas) lists_after += read_bytes(area.host_list);
  EXPECT_EQ(lists_after, lists_before);
  check_all(expected);
}

// A run that stops part-way (a read-only list) and, once the list is
// writable again, a plain rerun: every download of the log counted once,
// those handled before the stop too.
TEST_F(ChainTest, RerunAfterAStopCountsTheDownloadsBeforeTheStopOnce) {
  const std::string list = drive_ + "/files/sysop/files.bbs";
  std::vector<std::string> log = split_lines(read_bytes(drive_ + "/bbs/system.log"));
  size_t before = 0;
  for (const std::string& line : log) {
    if (line.find("Download:  C:\\FILES\\SYSOP\\") != std::string::npos) break;
    if (line.find("Download:  C:\\FILES\\") != std::string::npos) ++before;
  }
  ASSERT_GT(before, 8u) << "downloads of other areas come first";
  ASSERT_EQ(chmod(list.c_str(), 0444), 0);
  Outcome stopped = run({program("korvadin")}, options_);
  ASSERT_EQ(stopped.status, 5) << stopped.out;
  EXPECT_NE(stopped.err.find("korvadin: cannot replace C:\\FILES\\SYSOP\\Files.bbs ("), std::string::npos)
      << stopped.err;

  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  run_chain();
  Expected expected(drive_, kSample);
  expected.count(log);
  check_all(expected);
}

// examples/demo.sh as `make demo` runs it, on a build folder of its own.
TEST(DemoScript, RunsTheChainOnAScratchCopyAndMovesOnByTheAppendedDownloads) {
  if (on_windows()) GTEST_SKIP() << "examples/demo.sh is a POSIX shell script";
  std::map<std::string, std::string> shipped;
  for (const auto& e : fs::recursive_directory_iterator(kSample))
    if (e.is_regular_file()) shipped[e.path().string()] = read_bytes(e.path().string());

  TempDir build;
  fs::create_directory_symlink(BBS_BIN_DIR, build / "bin");
  RunOptions options;
  options.env = {{"BBS_DEMO_NO_INSTALL", "1"}};
  Outcome first = run({kSource + "/examples/demo.sh", build.path()}, options);
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::string drive = build / "demo/drive_c";
  std::string first_log = read_bytes(drive + "/bbs/system.log");
  EXPECT_EQ(first_log, shipped.at(kSample + "/bbs/system.log"));

  Outcome second = run({kSource + "/examples/demo.sh", build.path()}, options);
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  std::string log = read_bytes(drive + "/bbs/system.log");
  ASSERT_GT(log.size(), first_log.size());
  ASSERT_EQ(log.compare(0, first_log.size(), first_log), 0) << "the demo only appends to the log";
  std::vector<std::string> added = split_lines(log.substr(first_log.size()));
  int added_downloads = 0;
  for (const std::string& line : added)
    if (line.size() > 25 && line.compare(17, 8, "Download") == 0) ++added_downloads;
  EXPECT_GE(added_downloads, 2);

  Expected expected(drive, kSample);
  expected.count(split_lines(log));
  EXPECT_EQ(read_bytes(drive + "/bbs/mainlist.qox"), expected.master_list());

  // Not a terminal: the plain screen is shown, in UTF-8.
  std::vector<Expected::Record> records = expected.records();
  std::string top = plain_rows(records).at(0);
  std::string utf8;
  for (char c : top) utf8 += c == '\xB3' ? std::string("\u2502") : std::string(1, c);
  EXPECT_NE(second.out.find(utf8 + "\r\n"), std::string::npos) << second.out;
  EXPECT_EQ(second.out.find('\x1B'), std::string::npos);

  for (const auto& [path, bytes] : shipped) EXPECT_EQ(read_bytes(path), bytes) << path << " changed";
  for (const auto& e : fs::recursive_directory_iterator(kSample))
    EXPECT_TRUE(shipped.count(e.path().string()) || e.is_directory()) << e.path() << " added to examples/";
}

// `cmake --install`: the commands, a man page for each in section 1 with the
// package's version, the private helper of bbsstats-run, and the README,
// the guides, licence, sample board and examples under share/doc/bbsstats.
TEST(Install, PutsTheCommandsManPagesAndDocsUnderThePrefix) {
  if (on_windows()) GTEST_SKIP() << "the Windows install is one folder; .ci/steps/windows.sh checks it and its zip";
  TempDir prefix;
  Outcome install = run({BBS_CMAKE, "--install", BBS_BUILD_DIR, "--prefix", prefix.path()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  for (const std::string name : {"korvadin", "qox", "qsort", "mervion", "bbsstats-run"}) {
    SCOPED_TRACE(name);
    std::string bin = prefix / ("bin/" + name);
    EXPECT_EQ(read_bytes(bin), read_bytes(std::string(BBS_BUILT_BIN_DIR) + "/" + name));
    EXPECT_NE(fs::status(bin).permissions() & fs::perms::others_exec, fs::perms::none);
    std::string page = read_bytes(prefix / ("share/man/man1/" + name + ".1"));
    std::string title = name;
    for (char& c : title) c = static_cast<char>(std::toupper(c));
    std::string th = page.substr(0, page.find('\n'));
    EXPECT_EQ(th.rfind(".TH " + title + " 1 ", 0), 0u) << th;
    EXPECT_NE(th.find(" \"bbsstats " BBS_VERSION "\" "), std::string::npos) << th;
    for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "FILES",
                                      "ENVIRONMENT", "EXAMPLES", "SEE ALSO"})
      EXPECT_NE(page.find("\n.SH " + section + "\n"), std::string::npos) << section;
    EXPECT_NE(page.find("mount c "), std::string::npos) << "a DOSBox mount among the examples";
    EXPECT_NE(page.find("30 3 * * *"), std::string::npos) << "a cron line among the examples";
    EXPECT_NE(page.find("bbsstats.timer"), std::string::npos) << "the systemd timer among the examples";
  }
  EXPECT_TRUE(exists(prefix / "libexec/bbsstats/bbsstats-files"));
  EXPECT_TRUE(exists(prefix / "libexec/bbsstats/bbsstats-page"));
  EXPECT_FALSE(exists(prefix / "bin/bbsstats-files")) << "a private helper, not a command";
  // Its page names the helper where this install put it.
  EXPECT_NE(read_bytes(prefix / "share/man/man1/bbsstats-run.1").find("\n.I " + prefix.path() +
                                                                       "/libexec/bbsstats/bbsstats-files\n"),
            std::string::npos);

  std::string doc = prefix / "share/doc/bbsstats";
  EXPECT_EQ(read_bytes(doc + "/README.md"), read_bytes(kSource + "/README.md"));
  EXPECT_EQ(read_bytes(doc + "/LICENSE"), read_bytes(kSource + "/LICENSE"));
  size_t guides = 0;
  for (const auto& e : fs::directory_iterator(kSource + "/docs")) {
    ++guides;
    EXPECT_EQ(read_bytes(doc + "/docs/" + e.path().filename().string()), read_bytes(e.path().string()))
        << e.path().filename();
  }
  EXPECT_GT(guides, 0u) << "the operators' guides of docs/";
  // Every example but the demo and the Windows batch, its scripts runnable.
  size_t examples = 0;
  for (const auto& e : fs::recursive_directory_iterator(kSource + "/examples")) {
    std::string rel = fs::relative(e.path(), kSource + "/examples").string();
    if (!e.is_regular_file() || rel == "demo.sh" || rel.rfind("windows/", 0) == 0) continue;
    ++examples;
    std::string installed = doc + "/examples/" + rel;
    EXPECT_EQ(read_bytes(installed), read_bytes(e.path().string())) << rel;
    if (rel.ends_with(".sh")) {
      EXPECT_NE(fs::status(installed).permissions() & fs::perms::others_exec, fs::perms::none) << rel;
    }
  }
  EXPECT_TRUE(exists(doc + "/examples/etc/logrotate.d/bbsstats"));
  EXPECT_FALSE(exists(doc + "/examples/demo.sh"));
  EXPECT_GT(examples, 15u);

  // The installed script finds the installed helper: a backup lists the files.
  if (under_emulator())
    GTEST_SKIP() << "the installed programs are the target's, which this host starts only through the "
                    "emulator's launchers; the package step runs the installed script over them";
  TempDir board;
  fs::copy(kSample, board / "drive_c", fs::copy_options::recursive);
  Outcome o = run({prefix / "bin/bbsstats-run", "--drive", "C=" + board / "drive_c", "--dir", board / "drive_c/bbs",
                   "--system-name", "Harbour Lights BBS", "--backup", board / "backups"});
  ASSERT_EQ(o.status, 0) << o.err;
  fs::directory_iterator backup(board / "backups");
  ASSERT_NE(backup, fs::directory_iterator());
  std::string manifest = read_bytes(backup->path().string() + "/manifest");
  EXPECT_NE(manifest.find(" file " + fs::canonical(board / "drive_c/files/games").string() + "/files.bbs\n"),
            std::string::npos)
      << manifest;
}

}  // namespace

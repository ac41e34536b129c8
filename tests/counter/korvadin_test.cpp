// KORVADIN end to end: the built binary runs in a temporary directory that
// stands for drive C, on real system logs and file lists; the lists, the
// activity log, the resume marker and the console text are compared byte for
// byte with texts built here from the file formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::Outcome;
using testing_support::program;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::write_bytes;

const std::string kCrLf = "\r\n";
const std::string kBanner =
    kCrLf +
    "  KORVADIN  File Download Count Utility, Copyright (c) 2026 the KORVADIN developers"
    "  v.0.0.0 BETA" +
    kCrLf + kCrLf;

// A system-log line: the stamp in columns 1-17, the event word from column 18,
// the path from column 29.
std::string log_line(const std::string& stamp, const std::string& word, const std::string& path) {
  std::string line = stamp;
  line.resize(17, ' ');
  line += word;
  line.resize(28, ' ');
  return line + path;
}
std::string download(const std::string& stamp, const std::string& path) {
  return log_line(stamp, "Download", path);
}

// The resume-marker file a completed run leaves: the line's first 15 characters.
std::string marker_of(const std::string& line) { return line.substr(0, 15) + kCrLf; }

// Activity-log text of one download and its outcomes.
std::string entry_text(const std::string& line, const std::vector<std::string>& outcomes = {}) {
  std::string s = "ENTRY:" + line;
  for (const std::string& o : outcomes) s += o + kCrLf;
  return s;
}
std::string old_count(const std::string& n) { return "   OLD COUNT:" + n; }
const std::string kAdding = "   Adding Counter..";

std::string console(const std::vector<std::string>& echoed) { return kBanner + dos_lines(echoed); }

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class Korvadin : public ::testing::Test {
 protected:
  TempDir drive;  // drive C and the current directory

  std::string at(const std::string& relative) const { return drive / relative; }

  void write_log(const std::vector<std::string>& lines) { write_bytes(at("system.log"), dos_lines(lines)); }

  Outcome korvadin(RunOptions options = {}) {
    options.cwd = drive.path();
    options.env["DOSDRIVE_C"] = drive.path();
    return run({program("korvadin")}, options);
  }
};

// --- The run over the system log --------------------------------------------

TEST_F(Korvadin, FirstRunHandlesEveryDownloadOfTheLog) {
  make_dirs(at("files/Games"));
  write_bytes(at("files/Games/files.bbs"), dos_lines({"TOOLS.ZIP    [9]Disk tools", "OTHER.ZIP    Other"}));
  const std::vector<std::string> log = {
      log_line("01-01 10:00:01", "Login", "SYSOP"),
      download("01-01 10:00:02", "C:\\FILES\\GAMES\\TOOLS.ZIP"),
      log_line("01-01 10:00:03", "DOWNLOAD", "C:\\FILES\\GAMES\\OTHER.ZIP"),
      log_line("01-01 10:00:04", "download", "C:\\FILES\\GAMES\\OTHER.ZIP"),
      "short Download",
      download("01-01 10:00:05", "C:\\FILES\\GAMES\\OTHER.ZIP"),
      log_line("01-01 10:00:06", "Logoff", "SYSOP"),
  };
  write_log(log);

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, console({log[1], log[5]}));
  // The directory's host spelling differs in case; the list keeps its own name.
  EXPECT_EQ(names_in(at("files/Games")), std::set<std::string>{"files.bbs"});
  EXPECT_EQ(read_bytes(at("files/Games/files.bbs")),
            dos_lines({"TOOLS.ZIP    [10]Disk tools", "OTHER.ZIP    [1]Other"}));
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")),
            entry_text(log[1], {old_count("9")}) + entry_text(log[5], {kAdding}));
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_of(log[6]));
}

// Which downloads a run handles, by where the resume marker stands. Every
// log line downloads a file of its own, so the raised entries tell which ran.
TEST_F(Korvadin, ResumeMarkerDecidesWhichDownloadsAreHandled) {
  auto stamp = [](char c) { return std::string("2026-01-01 10:") + c; };  // 15 characters
  auto d = [&](char s, char file) { return download(stamp(s), std::string("C:\\AREA\\") + file + ".ZIP"); };
  struct Case {
    const char* name;
    std::string marker_file;  // empty: no marker file
    std::vector<std::string> log;
    std::vector<int> handled;  // the log lines handled, in order
    int marker_line;           // the line that gives the new marker; -1: none
    std::string bytes = "";    // the log's bytes, when not its lines with CR LF
  } cases[] = {
      {"marker in the middle", stamp('2') + "\r\n", {d('1', 'A'), d('2', 'B'), d('3', 'C')}, {2}, 2},
      {"marker on the last line", stamp('3') + "\r\n", {d('1', 'A'), d('3', 'B')}, {}, 1},
      // A line right after a match is examined without a marker test; a later
      // matching line is passed over and the line after it examined.
      {"repeated marker lines", stamp('0') + "\r\n",
       {d('0', 'A'), d('0', 'B'), d('0', 'C'), d('1', 'D'), d('0', 'E')}, {1, 3}, 4},
      {"marker not found", "2026-12-31 23:5\r\n", {d('1', 'A'), d('2', 'B')}, {0, 1}, 1},
      {"no marker file", "", {d('1', 'A'), "*", d('2', 'B')}, {2}, 2},
      // Only the first 15 characters of the first line count.
      {"long marker line", stamp('1') + " and more\r\nnext line\r\n", {d('1', 'A'), d('2', 'B')}, {1}, 1},
      // Ctrl-Z bytes with text after them hide nothing; those that close the
      // log end it, and a last line that they end is complete.
      {"an old end mark before appended lines", "", {d('1', 'A'), d('2', 'B'), d('3', 'C')}, {0, 1, 2}, 2,
       d('1', 'A') + "\r\n\x1A" + d('2', 'B') + "\r\n\x1A\x1A" + d('3', 'C') + "\r\n"},
      {"a Ctrl-Z typed into a line", "", {"x Chat     hello \x1A world", d('2', 'B')}, {1}, 1},
      {"closing Ctrl-Z after a last line without line end", "", {d('1', 'A'), d('2', 'B')}, {0, 1}, 1,
       d('1', 'A') + "\r\n" + d('2', 'B') + "\x1A\x1A"},
      // Lines that end with LF alone, as a host editor saves them.
      {"LF-only line ends", stamp('1') + "\n", {d('1', 'A'), d('2', 'B'), d('3', 'C')}, {1, 2}, 2,
       d('1', 'A') + "\n" + d('2', 'B') + "\n" + d('3', 'C') + "\n"},
      {"empty log", "", {}, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / "area");
    std::vector<std::string> before, after;
    std::string raised;
    for (int i : c.handled) raised += c.log[i][c.log[i].size() - 5];  // the letter of X.ZIP
    for (char f : std::string("ABCDE")) {
      before.push_back(std::string(1, f) + ".ZIP        File " + f);
      after.push_back(raised.find(f) != std::string::npos ? std::string(1, f) + ".ZIP        [1]File " + f
                                                           : before.back());
    }
    write_bytes(dir / "area/FILES.BBS", dos_lines(before));
    if (!c.marker_file.empty()) write_bytes(dir / "korvadin.ptr", c.marker_file);
    write_bytes(dir / "system.log", c.bytes.empty() ? dos_lines(c.log) : c.bytes);
    std::string expected_log, expected_console = kBanner;
    for (int i : c.handled) {
      std::string line = c.log[i];
      line.erase(std::remove(line.begin(), line.end(), '\x1A'), line.end());
      expected_log += entry_text(line, {kAdding});
      expected_console += line + kCrLf;
    }

    RunOptions options;
    options.cwd = dir.path();
    options.env["DOSDRIVE_C"] = dir.path();
    Outcome r = run({program("korvadin")}, options);

    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected_console);
    EXPECT_EQ(read_bytes(dir / "area/FILES.BBS"), dos_lines(after));
    EXPECT_EQ(read_bytes(dir / "KORVADIN.LOG"), expected_log);
    EXPECT_EQ(read_bytes(dir / "korvadin.ptr"),
              c.marker_line < 0 ? kCrLf : marker_of(c.log[c.marker_line]));
  }
}

TEST_F(Korvadin, ActivityLogIsAppendedAfterItsCtrlZ) {
  write_bytes(at("KORVADIN.LOG"), "ENTRY:earlier run\x1A");
  write_bytes(at("FILES.BBS"), dos_lines({"TOOLS.ZIP    [3]Disk tools"}));
  const std::string line = download("01-02 08:00:00", "C:\\TOOLS.ZIP");
  write_log({line});

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0);
  // A root-directory download rewrites C:\FILES.BBS.
  EXPECT_EQ(read_bytes(at("FILES.BBS")), dos_lines({"TOOLS.ZIP    [4]Disk tools"}));
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), "ENTRY:earlier run" + entry_text(line, {old_count("3")}));
}

// A path that names no file list, and one whose file name is empty, leave
// their "ENTRY:" texts open; the next one follows on the same line.
TEST_F(Korvadin, DownloadsThatRaiseNothingLeaveTheirEntryOpen) {
  make_dirs(at("AREA"));
  const std::string list = "TOOLS.ZIP    [2]x\r\nno line end";
  write_bytes(at("AREA/FILES.BBS"), list);
  const std::vector<std::string> log = {
      download("01-01 10:00:01", "\\TOOLS.ZIP"),          // only "\" at column 29
      download("01-01 10:00:02", "C:\\AREA\\"),           // empty file name
      download("01-01 10:00:03", "C:\\AREA\\tools.zip"),  // letter case counts
      download("01-01 10:00:04", "C:\\AREA\\TOOLS.ZIP"),
  };
  write_log(log);

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, console(log));
  EXPECT_EQ(read_bytes(at("AREA/FILES.BBS")), "TOOLS.ZIP    [3]x\r\nno line end\r\n");
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")),
            entry_text(log[0]) + entry_text(log[1]) + entry_text(log[2]) + entry_text(log[3], {old_count("2")}));
  EXPECT_FALSE(exists(at("TOOLS.ZIP")));
}

// --- The file-list entry update ----------------------------------------------

// Each case is a directory with its own list, downloaded from once (or
// twice) in one run; its list and its outcome lines are checked.
TEST_F(Korvadin, FileListEntriesAreRaisedByTheEntryRules) {
  const std::string long_desc(280, 'd');  // makes lines longer than 255
  const std::string pad254 = "TOOLS.ZIP    [9]" + std::string(238, 'e');  // 254 characters
  struct Case {
    const char* name;
    std::string file;
    std::string before, after;
    std::vector<std::string> outcomes;
    int downloads = 1;
    std::string host_name = "files.bbs";
  } cases[] = {
      {"counter 9 to 10", "TOOLS.ZIP", "TOOLS.ZIP    [9]Disk tools\r\nOTHER\r\n",
       "TOOLS.ZIP    [10]Disk tools\r\nOTHER\r\n", {old_count("9")}, 1, "FILES.BBS"},
      {"no counter", "TOOLS.ZIP", "TOOLS.ZIP    Disk tools\r\n", "TOOLS.ZIP    [1]Disk tools\r\n", {kAdding}, 1,
       "Files.Bbs"},
      {"letters", "T.ZIP", "T.ZIP        [abc]D\r\n", "T.ZIP        [1]D\r\n", {old_count("0")}},
      {"empty brackets", "T.ZIP", "T.ZIP        []D\r\n", "T.ZIP        [1]D\r\n", {old_count("0")}},
      {"blank after digits", "T.ZIP", "T.ZIP        [7 ]D\r\n", "T.ZIP        [1]D\r\n", {old_count("0")}},
      {"blank before digits", "T.ZIP", "T.ZIP        [ 7]D\r\n", "T.ZIP        [8]D\r\n", {old_count("7")}},
      {"negative", "T.ZIP", "T.ZIP        [-5]D\r\n", "T.ZIP        [-4]D\r\n", {old_count("-5")}},
      {"bracket at column 12", "TOOL.ZIP", "TOOL.ZIP   [3]D\r\n", "TOOL.ZIP   [3[1]]D\r\n", {kAdding}},
      {"prefix of a longer name", "TOOL.C", "TOOL.COM     [2]x\r\nTOOL.C       y\r\n",
       "TOOL.COM     [3]x\r\nTOOL.C       [1]y\r\n", {old_count("2"), kAdding}},
      // Every line of the new list ends with CR LF, whatever ended it before.
      {"no match", "NONE.ZIP", "A\nB\r\nC\rD\r\nE", "A\r\nB\r\nC\r\nD\r\nE\r\n", {}},
      {"LF-only lines", "T.ZIP", "A.ZIP        [3]a\nT.ZIP        [1]t\n\nB\n",
       "A.ZIP        [3]a\r\nT.ZIP        [2]t\r\n\r\nB\r\n", {old_count("1")}},
      // Ctrl-Z bytes: only those that close the list end it; every other one
      // is dropped and the text after it keeps its columns. The new list
      // holds every byte of the old one but its Ctrl-Z bytes.
      {"entries after an old end mark", "C.ZIP",
       "A.ZIP        [1]a\r\n\x1A" "B.ZIP        [2]b\r\nC.ZIP        [3]c\r\n",
       "A.ZIP        [1]a\r\nB.ZIP        [2]b\r\nC.ZIP        [4]c\r\n", {old_count("3")}},
      {"Ctrl-Z inside a line", "T.ZIP", "X\r\nT.ZIP        [1]x\x1A\r\nJUNK\x1Amore\r\n",
       "X\r\nT.ZIP        [2]x\r\nJUNKmore\r\n", {old_count("1")}},
      {"closing Ctrl-Z bytes", "T.ZIP", "T.ZIP        [1]x\r\n\x1A\x1A", "T.ZIP        [2]x\r\n", {old_count("1")}},
      {"empty list", "T.ZIP", "", "", {}},
      // Lines longer than 255 characters pass whole, raised or not.
      {"long lines", "T.ZIP", "OTHER" + long_desc + "\r\nT.ZIP        [5]" + long_desc + "\r\n",
       "OTHER" + long_desc + "\r\nT.ZIP        [6]" + long_desc + "\r\n", {old_count("5")}},
      {"raise past 255", "TOOLS.ZIP", pad254 + "\r\n", "TOOLS.ZIP    [10]" + std::string(238, 'e') + "\r\n",
       {old_count("9")}},
      // A short line's name field is filled to 13 columns, so the counter
      // stands at column 14 and the next download raises it.
      {"short line, two downloads", "AB.ZIP", "AB.ZIP\r\n", "AB.ZIP       [2]\r\n", {kAdding, old_count("1")}, 2},
      // The closing bracket is looked for from column 15 on.
      {"no closing bracket", "T.ZIP", "T.ZIP        [open desc\r\n", "T.ZIP        [1][open desc\r\n", {kAdding}},
      {"bracket inside the name field", "T]ZIP", "T]ZIP        [4]D\r\n", "T]ZIP        [5]D\r\n",
       {old_count("4")}},
      // Counts stay within the 16-bit range.
      {"count at its top", "T.ZIP", "T.ZIP        [32767]D\r\n", "T.ZIP        [32767]D\r\n", {old_count("32767")}},
      {"count above the range", "T.ZIP", "T.ZIP        [65536]D\r\n", "T.ZIP        [32767]D\r\n",
       {old_count("32767")}},
      {"count far above the range", "T.ZIP", "T.ZIP        [99999999999]D\r\n", "T.ZIP        [32767]D\r\n",
       {old_count("32767")}},
      {"count below the range", "T.ZIP", "T.ZIP        [-40000]D\r\n", "T.ZIP        [-32767]D\r\n",
       {old_count("-32768")}},
  };
  std::vector<std::string> log, expected_log;
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = "AREA" + std::to_string(++n);
    make_dirs(at(dir));
    write_bytes(at(dir + "/" + c.host_name), c.before);
    std::vector<std::string> outcomes = c.outcomes;
    for (int k = 0; k < c.downloads; ++k) {
      log.push_back(download("01-01 10:" + std::to_string(100 + n * 2 + k), "C:\\" + dir + "\\" + c.file));
      // With two downloads, the first takes the first outcome line.
      std::vector<std::string> mine;
      if (c.downloads == 1) mine = outcomes;
      else if (!outcomes.empty()) mine = {outcomes[k]};
      expected_log.push_back(entry_text(log.back(), mine));
    }
  }
  write_log(log);

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, console(log));
  std::string all_log;
  for (const std::string& s : expected_log) all_log += s;
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), all_log);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dir = at("AREA" + std::to_string(++n));
    EXPECT_EQ(names_in(dir), std::set<std::string>{c.host_name});
    EXPECT_EQ(read_bytes(dir + "/" + c.host_name), c.after);
  }
}

// The counter is looked for in the first 255 characters of a line, the
// part that is held while the line is raised: a closing "]" only past
// column 255 leaves the entry without a counter. The line still comes
// through whole behind its new [1]; no byte of it is lost.
TEST_F(Korvadin, ClosingBracketPastColumn255KeepsTheWholeLine) {
  struct Case {
    const char* name;
    std::string counter_text;  // between "[" at column 14 and the first "]"
  } cases[] = {
      {"blanks before the digits", std::string(245, ' ') + "7"},
      {"text that does not convert", std::string(300, 'x')},
  };
  std::vector<std::string> log;
  std::string expected_log;
  int n = 0;
  for (const Case& c : cases) {
    std::string dir = "LONG" + std::to_string(++n);
    make_dirs(at(dir));
    write_bytes(at(dir + "/FILES.BBS"), dos_lines({"T.ZIP        [" + c.counter_text + "]desc", "NEXT"}));
    log.push_back(download("01-01 10:00:0" + std::to_string(n), "C:\\" + dir + "\\T.ZIP"));
    expected_log += entry_text(log.back(), {kAdding});
  }
  write_log(log);

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), expected_log);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_bytes(at("LONG" + std::to_string(++n) + "/FILES.BBS")),
              dos_lines({"T.ZIP        [1][" + c.counter_text + "]desc", "NEXT"}));
  }
}

// --- Failures ------------------------------------------------------------------

const std::regex kStop(R"(Runtime error (\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\.\r\n)");

// The console text before the stop, and the stop's code.
void expect_stop(const Outcome& r, const std::string& before, int code) {
  EXPECT_EQ(r.status, code);
  ASSERT_GE(r.out.size(), before.size());
  EXPECT_EQ(r.out.substr(0, before.size()), before);
  std::smatch m;
  std::string rest = r.out.substr(before.size());
  ASSERT_TRUE(std::regex_match(rest, m, kStop)) << rest;
  EXPECT_EQ(std::stoi(m[1]), code);
}

TEST_F(Korvadin, MissingSystemLogStopsWithCode2) {
  write_bytes(at("korvadin.ptr"), "01-01 10:00:00\r\n");
  write_bytes(at("FILES.BBS"), "T.ZIP        [1]\r\n");

  Outcome r = korvadin();

  expect_stop(r, kBanner, 2);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), "01-01 10:00:00\r\n");
  EXPECT_EQ(read_bytes(at("FILES.BBS")), "T.ZIP        [1]\r\n");
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), "");
}

class KorvadinFailures : public Korvadin {
 protected:
  // Two downloads from two directories; the marker of an earlier run.
  const std::string list_a = dos_lines({"TOOLS.ZIP    [4]Disk tools", "OTHER.ZIP    Other"});
  const std::string list_b = dos_lines({"GAME.ZIP     [7]A game with a long description to fill the log"});
  const std::string raised_a = dos_lines({"TOOLS.ZIP    [5]Disk tools", "OTHER.ZIP    Other"});
  const std::string raised_b = dos_lines({"GAME.ZIP     [8]A game with a long description to fill the log"});
  const std::string marker = "01-01 09:00:00\r\n";
  const std::string a = "Files/utilities", b = "Files/GAMES/arcade";  // host spellings
  std::vector<std::string> log;

  void SetUp() override {
    make_dirs(at(a));
    make_dirs(at(b));
    write_bytes(at(a + "/FILES.BBS"), list_a);
    write_bytes(at(b + "/FILES.BBS"), list_b);
    write_bytes(at("korvadin.ptr"), marker);
    log = {download("01-01 10:00:01", "C:\\FILES\\UTILITIES\\TOOLS.ZIP"),
           download("01-01 10:00:02", "C:\\FILES\\GAMES\\ARCADE\\GAME.ZIP")};
    write_log(log);
  }
};

TEST_F(KorvadinFailures, MissingListOfTheSecondDownload) {
  std::filesystem::remove(at(b + "/FILES.BBS"));

  Outcome r = korvadin();

  expect_stop(r, console(log), 2);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  EXPECT_EQ(names_in(at(b)), std::set<std::string>{});
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
  // The stop leaves the activity log with its full 128-byte blocks only.
  std::string text = entry_text(log[0], {old_count("4")}) + entry_text(log[1]);
  ASSERT_GT(text.size(), 128u);
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), text.substr(0, text.size() / 128 * 128));
}

// A list is replaced in one step, so a list missing beside a Files.$$$ is
// none of our doing (the copy may be a partial one from a full disk): the
// run stops with 2 as for any missing list, and the copy stays as it is.
TEST_F(KorvadinFailures, MissingListBesideATemporaryCopyStopsWith2) {
  std::filesystem::rename(at(b + "/FILES.BBS"), at(b + "/Files.$$$"));

  Outcome r = korvadin();

  expect_stop(r, console(log), 2);
  EXPECT_EQ(names_in(at(b)), std::set<std::string>{"Files.$$$"});
  EXPECT_EQ(read_bytes(at(b + "/Files.$$$")), list_b);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
}

TEST_F(KorvadinFailures, ReadOnlyListKeepsTheNewListBesideIt) {
  ASSERT_EQ(chmod(at(b + "/FILES.BBS").c_str(), 0444), 0);

  Outcome r = korvadin();

  expect_stop(r, console(log), 5);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
  EXPECT_EQ(read_bytes(at(b + "/Files.$$$")), raised_b);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
}

TEST_F(KorvadinFailures, FullDiskWhileCopyingLeavesTheListUnchanged) {
  // A list of several blocks; the file-size limit stops its copy partway.
  std::vector<std::string> lines;
  for (int i = 0; i < 20; ++i) lines.push_back("FILE" + std::to_string(i) + ".ZIP    [3]Some description");
  write_bytes(at(a + "/FILES.BBS"), dos_lines(lines));

  RunOptions options;
  options.file_size_limit = 256;
  Outcome r = korvadin(options);

  expect_stop(r, console({log[0]}), 101);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), dos_lines(lines));
  std::string partial = read_bytes(at(a + "/Files.$$$"));
  EXPECT_EQ(partial.size(), 256u);
  EXPECT_EQ(partial, dos_lines(lines).substr(0, 256));
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
}

// A read-only marker file is not replaced: the run stops with 5 at the end
// step, and the marker of the earlier run stays, read-only.
TEST_F(KorvadinFailures, ReadOnlyMarkerFileStopsWith5AndStays) {
  ASSERT_EQ(chmod(at("korvadin.ptr").c_str(), 0444), 0);

  Outcome r = korvadin();

  expect_stop(r, console(log), 5);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
  struct stat st;
  ASSERT_EQ(stat(at("korvadin.ptr").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), raised_b);
}

// Faults at the steps that replace a list: flushing the new list, giving it
// the old one's mode, moving it over the old one, and flushing the directory
// after the move. Until the move the old list stands whole.
TEST_F(KorvadinFailures, FaultsWhileReplacingTheList) {
  struct Case {
    const char* fault;
    int code;
    std::set<std::string> names_a;
    std::string final_a, temp_a;
  } cases[] = {
      {"fsync:1:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"chmod:1:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"rename:1:EACCES", 5, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"fsync:2:EIO", 162, {"FILES.BBS"}, raised_a, ""},  // the directory's flush
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (std::string(c.fault) == "fsync:2:EIO" && !testing_support::flushes_directories()) {
      std::printf("[ SKIPPED  ] %s: no directory flush on this host, the move is written through\n", c.fault);
      continue;
    }
    SetUp();
    std::filesystem::remove(at(a + "/Files.$$$"));

    RunOptions options;
    options.env["PLATFORM_FAULT"] = c.fault;
    Outcome r = korvadin(options);

    expect_stop(r, console({log[0]}), c.code);
    EXPECT_EQ(names_in(at(a)), c.names_a);
    if (!c.final_a.empty()) {
      EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), c.final_a);
    }
    if (!c.temp_a.empty()) {
      EXPECT_EQ(read_bytes(at(a + "/Files.$$$")), c.temp_a);
    }
    EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
  }
}

}  // namespace

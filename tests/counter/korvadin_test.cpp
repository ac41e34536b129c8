// KORVADIN end to end: the built binary runs in a temporary directory that
// stands for drive C, on real system logs and file lists; the lists, the
// activity log, the resume marker and the console text are compared byte for
// byte with texts built here from the file formats.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::marker_file;
using testing_support::Outcome;
using testing_support::program;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::set_modified_time;
using testing_support::TempDir;
using testing_support::write_bytes;
using testing_support::write_sparse;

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
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(log, 6));
  EXPECT_FALSE(exists(at("korvadin.run"))) << "a complete run leaves no progress";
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
      // korvadin.ptr is written whole: a CR that ends it ends its line.
      {"marker ended by a CR alone", stamp('2') + "\r", {d('1', 'A'), d('2', 'B'), d('3', 'C')}, {2}, 2},
      {"marker on the last line", stamp('3') + "\r\n", {d('1', 'A'), d('3', 'B')}, {}, 1},
      // A line right after a match is examined without a marker test; a later
      // matching line is passed over and the line after it examined.
      {"repeated marker lines", stamp('0') + "\r\n",
       {d('0', 'A'), d('0', 'B'), d('0', 'C'), d('1', 'D'), d('0', 'E')}, {1, 3}, 4},
      {"marker not found", "2026-12-31 23:5\r\n", {d('1', 'A'), d('2', 'B')}, {0, 1}, 1},
      {"no marker file", "", {d('1', 'A'), "*", d('2', 'B')}, {2}, 2},
      // The marker is compared as the same length and the same bytes: lines
      // that merely begin with it do not match it.
      {"empty marker", "\r\n", {d('1', 'A'), d('2', 'B')}, {0, 1}, 1},
      {"asterisk before a longer line", "", {d('1', 'A'), "*  Chat     begins with an asterisk", d('2', 'B')},
       {0, 2}, 2},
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
    // The last line read stands at the log's end in every case.
    std::string bytes = c.bytes.empty() ? dos_lines(c.log) : c.bytes;
    if (c.marker_line < 0) {
      EXPECT_EQ(read_bytes(dir / "korvadin.ptr"), kCrLf);
    } else {
      const std::string& last = c.log[c.marker_line];
      size_t offset = bytes.find(last);
      ASSERT_NE(offset, std::string::npos);
      EXPECT_EQ(read_bytes(dir / "korvadin.ptr"), marker_file(last, offset, bytes.size() - offset));
    }
  }
}

// Two runs: the second goes on right after the last line that the first
// read while the log holds that line at its place (lines in the marker's
// minute neither passed over nor counted twice); where it does not (a
// replaced or shorter log), the 15-character marker decides as ever.
TEST_F(Korvadin, SavedPlaceDecidesWhereTheNextRunGoesOn) {
  auto d = [](const std::string& stamp, char file) {
    return download(stamp, std::string("C:\\AREA\\") + file + ".ZIP");
  };
  const std::string minute = "2026-01-01 10:0";  // the first 15 columns of the stamps below
  struct Case {
    const char* name;
    std::vector<std::string> first, second;  // the log at each run
    std::string handled;                     // the files the second run raises
  } cases[] = {
      {"C logged in the minute of A and B", {d(minute + "1", 'A'), d(minute + "2", 'B')},
       {d(minute + "1", 'A'), d(minute + "2", 'B'), d(minute + "3", 'C')}, "C"},
      {"B and C logged in the minute of A", {d(minute + "1", 'A')},
       {d(minute + "1", 'A'), d(minute + "2", 'B'), d(minute + "3", 'C')}, "BC"},
      {"nothing logged since", {d(minute + "1", 'A')}, {d(minute + "1", 'A')}, ""},
      // A rotated log whose first line shares the marker's minute: the
      // marker passes over that line.
      {"replaced log", {d(minute + "1", 'A'), d(minute + "2", 'B')},
       {d(minute + "5", 'D'), d("2026-01-01 10:10", 'E')}, "E"},
      {"shorter log", {d(minute + "1", 'A'), d(minute + "2", 'B')}, {d("2026-01-01 09:59", 'A')}, "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    make_dirs(dir / "area");
    std::vector<std::string> before, after;
    for (char f : std::string("ABCDE")) {
      std::string name = std::string(1, f) + ".ZIP        ";
      before.push_back(name + "File " + f);
      after.push_back(c.handled.find(f) != std::string::npos ? name + "[1]File " + f : before.back());
    }
    RunOptions options;
    options.cwd = dir.path();
    options.env["DOSDRIVE_C"] = dir.path();
    write_bytes(dir / "area/FILES.BBS", dos_lines(before));
    write_bytes(dir / "system.log", dos_lines(c.first));
    ASSERT_EQ(run({program("korvadin")}, options).status, 0);
    write_bytes(dir / "area/FILES.BBS", dos_lines(before));
    write_bytes(dir / "KORVADIN.LOG", "");
    write_bytes(dir / "system.log", dos_lines(c.second));

    Outcome r = run({program("korvadin")}, options);

    EXPECT_EQ(r.status, 0);
    std::string echoed = kBanner, activity;
    for (const std::string& line : c.second)
      if (c.handled.find(line[line.size() - 5]) != std::string::npos) {
        echoed += line + kCrLf;
        activity += entry_text(line, {kAdding});
      }
    EXPECT_EQ(r.out, echoed);
    EXPECT_EQ(read_bytes(dir / "area/FILES.BBS"), dos_lines(after));
    EXPECT_EQ(read_bytes(dir / "KORVADIN.LOG"), activity);
    EXPECT_EQ(read_bytes(dir / "korvadin.ptr"), marker_file(c.second, c.second.size() - 1));
  }
}

// A log that grew past 4 GiB and a list dated after January 2038 (both past
// what 32 bits hold): the run goes on at the saved place past 4 GiB,
// reading nothing before it, and raises the list like any other. The log
// is sparse: the hole before its last lines takes no disk space.
TEST_F(Korvadin, LogPast4GiBAndListDatedAfter2038) {
  make_dirs(at("area"));
  write_bytes(at("area/FILES.BBS"), dos_lines({"A.ZIP        [1]File A", "B.ZIP        File B"}));
  ASSERT_TRUE(set_modified_time(at("area/FILES.BBS"), 2208988800));  // 2040-01-01 00:00:00 UTC
  const std::string a = download("2026-01-01 10:01", "C:\\AREA\\A.ZIP");
  const std::string b = download("2026-01-01 10:02", "C:\\AREA\\B.ZIP");
  const uint64_t far = (uint64_t{1} << 32) + 1000;
  ASSERT_TRUE(write_sparse(at("system.log"), far, dos_lines({a, b}))) << "the file system holds no file of 4 GiB";
  write_bytes(at("korvadin.ptr"), marker_file(a, far, a.size() + 2));

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, console({b}));
  EXPECT_EQ(read_bytes(at("area/FILES.BBS")), dos_lines({"A.ZIP        [1]File A", "B.ZIP        [1]File B"}));
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), entry_text(b, {kAdding}));
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(b, far + a.size() + 2, b.size() + 2));
}

// The BBS writes a line's CR, then its LF: a run that finds the log ending
// in that CR leaves the line for the next run, as it leaves a line without
// its line end, so the place it saves is still there once the LF is. Three
// downloads logged in one minute across the runs count once each.
TEST_F(Korvadin, LineWhoseLFIsStillToComeWaitsForTheNextRun) {
  make_dirs(at("FILES/A"));
  write_bytes(at("FILES/A/FILES.BBS"), dos_lines({"A.ZIP        [1]a", "B.ZIP        [1]b", "C.ZIP        [1]c"}));
  write_bytes(at("korvadin.ptr"), "07-Mar-94 10:46\r\n");
  auto d = [](const std::string& stamp, char file) {
    return log_line(stamp, "Download:", std::string("C:\\FILES\\A\\") + file + ".ZIP");
  };
  const std::vector<std::string> log = {"07-Mar-94 10:46  Event", d("07-Mar-94 10:47", 'A'),
                                        d("07-Mar-94 10:47", 'B'), d("07-Mar-94 10:47", 'C'),
                                        "07-Mar-94 10:48  Event"};
  write_bytes(at("system.log"), dos_lines({log[0], log[1]}) + log[2] + "\r");

  Outcome first = korvadin();

  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(first.out, console({log[1]}));
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(log, 1));

  write_bytes(at("system.log"), dos_lines(log));
  Outcome second = korvadin();

  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(second.out, console({log[2], log[3]}));
  EXPECT_EQ(read_bytes(at("FILES/A/FILES.BBS")),
            dos_lines({"A.ZIP        [2]a", "B.ZIP        [2]b", "C.ZIP        [2]c"}));
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), entry_text(log[1], {old_count("1")}) +
                                                entry_text(log[2], {old_count("1")}) +
                                                entry_text(log[3], {old_count("1")}));
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(log, 4));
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
      {"bracket at column 13", "T.ZIP", "T.ZIP       [3]D\r\n", "T.ZIP       [[1]3]D\r\n", {kAdding}},
      {"bracket at column 15", "T.ZIP", "T.ZIP         [3]D\r\n", "T.ZIP        [1] [3]D\r\n", {kAdding}},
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
      // A CR that ends the list ends its last line (the copy is the same
      // whether an LF was still to come or not).
      {"CR the last byte", "T.ZIP", "A\r\nT.ZIP        [1]t\r", "A\r\nT.ZIP        [2]t\r\n", {old_count("1")}},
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

// A control byte in a logged path goes to standard output as it stands,
// and shows as \xNN in the stop's line on standard error, which stays one
// line.
TEST_F(Korvadin, StopLineShowsTheControlBytesOfANameEscaped) {
  const std::string line = download("01-01 10:00:01", "C:\\NEW\x01\x1B" "AREA\\X.ZIP");
  write_log({line});

  Outcome r = korvadin();

  expect_stop(r, console({line}), 3);
  EXPECT_EQ(r.err, "korvadin: cannot open C:\\NEW\\x01\\x1B" "AREA\\Files.bbs (directory NEW\\x01\\x1B" "AREA not found under " +
                       testing_support::host_path(drive.path()) + "): path not found\n");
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

  std::string text_of_a() const { return entry_text(log[0], {old_count("4")}); }
  std::string text_of_b() const { return entry_text(log[1], {old_count("7")}); }

  // With the cause of a stop removed, the next run completes and leaves
  // what one clean run leaves: each download counted once, its text once in
  // the activity log, and no progress behind.
  void expect_rerun_counts_once() {
    Outcome r = korvadin();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
    EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), raised_b);
    EXPECT_EQ(names_in(at(a)), std::set<std::string>{"FILES.BBS"});
    EXPECT_EQ(names_in(at(b)), std::set<std::string>{"FILES.BBS"});
    EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), text_of_a() + text_of_b());
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(log, 1));
    EXPECT_FALSE(exists(at("korvadin.run")));
  }
};

TEST_F(KorvadinFailures, MissingListOfTheSecondDownload) {
  std::filesystem::remove(at(b + "/FILES.BBS"));

  Outcome r = korvadin();

  expect_stop(r, console(log), 2);
  EXPECT_EQ(r.err, "korvadin: cannot open C:\\FILES\\GAMES\\ARCADE\\Files.bbs (" + testing_support::host_path(at(b) + "/Files.bbs") +
                       "): file not found\n");
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  EXPECT_EQ(names_in(at(b)), std::set<std::string>{});
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
  // The text of a download is written out before its progress is saved;
  // the stop loses what its 128-byte buffer held after that.
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), text_of_a());
  EXPECT_TRUE(exists(at("korvadin.run")));

  write_bytes(at(b + "/FILES.BBS"), list_b);
  expect_rerun_counts_once();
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

// The list made writable again, either by its mode or as an editor saves
// it (a new file of the same bytes in its place): either way the list is
// not the stopped run's new copy, which still lies under Files.$$$, so the
// rerun handles that download again, once.
TEST_F(KorvadinFailures, ReadOnlyListKeepsTheNewListBesideIt) {
  struct Case {
    const char* how;
    std::function<void(const std::string& list)> make_writable;
  } cases[] = {
      {"chmod", [](const std::string& list) { ASSERT_EQ(chmod(list.c_str(), 0644), 0); }},
      {"saved anew by an editor",
       [](const std::string& list) {
         // Windows moves no file over a read-only one, as an editor finds.
         if (testing_support::on_windows()) {
           ASSERT_EQ(chmod(list.c_str(), 0644), 0);
         }
         write_bytes(list + ".new", read_bytes(list));
         std::filesystem::rename(testing_support::file_system_path(list + ".new"),
                                 testing_support::file_system_path(list));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove(at("KORVADIN.LOG"));
    std::filesystem::remove(at("korvadin.run"));
    std::filesystem::remove(at(b + "/Files.$$$"));
    SetUp();
    ASSERT_EQ(chmod(at(b + "/FILES.BBS").c_str(), 0444), 0);

    Outcome r = korvadin();

    expect_stop(r, console(log), 5);
    EXPECT_EQ(r.err, "korvadin: cannot replace C:\\FILES\\GAMES\\ARCADE\\Files.bbs (" + testing_support::host_path(at(b) + "/FILES.BBS") +
                         ") with C:\\FILES\\GAMES\\ARCADE\\Files.$$$: access denied\n");
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
    EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
    EXPECT_EQ(read_bytes(at(b + "/Files.$$$")), raised_b);
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);

    c.make_writable(at(b + "/FILES.BBS"));
    expect_rerun_counts_once();
  }
}

TEST_F(KorvadinFailures, FullDiskWhileCopyingLeavesTheListUnchanged) {
  // A list of several blocks; the file-size limit stops its copy partway
  // (and leaves room for the progress file, two records of 512 bytes).
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) lines.push_back("FILE" + std::to_string(i) + ".ZIP    [3]Some description");
  lines.push_back("TOOLS.ZIP    [4]Disk tools");
  write_bytes(at(a + "/FILES.BBS"), dos_lines(lines));
  ASSERT_GT(dos_lines(lines).size(), 1024u);

  RunOptions options;
  options.file_size_limit = 1024;
  Outcome r = korvadin(options);

  expect_stop(r, console({log[0]}), 101);
  EXPECT_EQ(r.err, "korvadin: cannot write C:\\FILES\\UTILITIES\\Files.$$$ (" + testing_support::host_path(at(a) + "/Files.$$$") +
                       "): disk full\n");
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), dos_lines(lines));
  std::string partial = read_bytes(at(a + "/Files.$$$"));
  EXPECT_EQ(partial, dos_lines(lines).substr(0, 1024));
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);

  Outcome again = korvadin();
  EXPECT_EQ(again.status, 0) << again.out;
  lines.back() = "TOOLS.ZIP    [5]Disk tools";
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), dos_lines(lines));
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), raised_b);
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), text_of_a() + text_of_b());
}

// A run that could not save its marker or its progress at the end would
// have raised every list for nothing: it stops before it changes any.
TEST_F(KorvadinFailures, RunThatCannotSaveItsMarkerOrProgressChangesNothing) {
  bool no_cause = false;  // the host cannot make the cause
  struct Case {
    const char* name;
    std::function<void()> make;    // the cause
    std::function<void()> remove;  // the fix
    std::string err;
  } cases[] = {
      {"read-only marker file", [&] { chmod(at("korvadin.ptr").c_str(), 0444); },
       [&] { chmod(at("korvadin.ptr").c_str(), 0644); },
       "korvadin: cannot replace korvadin.ptr (" + testing_support::host_path(at("korvadin.ptr")) + "): access denied\n"},
      {"read-only progress file",
       [&] {
         write_bytes(at("korvadin.run"), "");
         chmod(at("korvadin.run").c_str(), 0444);
       },
       [&] {
         chmod(at("korvadin.run").c_str(), 0644);
         std::filesystem::remove(at("korvadin.run"));
       },
       "korvadin: cannot open korvadin.run (" + testing_support::host_path(at("korvadin.run")) + "): access denied\n"},
      {"a link at the progress file",
       [&] { no_cause = !testing_support::make_symlink(at("elsewhere"), at("korvadin.run")); },
       [&] { std::filesystem::remove(at("korvadin.run")); },
       "korvadin: cannot open korvadin.run (" + testing_support::host_path(at("korvadin.run")) + "): access denied\n"},
      {"a directory at the progress file", [&] { make_dirs(at("korvadin.run")); },
       [&] { std::filesystem::remove(at("korvadin.run")); },
       "korvadin: cannot open korvadin.run (" + testing_support::host_path(at("korvadin.run")) + "): access denied\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(drive.path() + "/Files");
    std::filesystem::remove(at("KORVADIN.LOG"));
    SetUp();
    no_cause = false;
    c.make();
    if (no_cause) {
      std::printf("[ SKIPPED  ] %s: this host makes no symbolic link here\n", c.name);
      continue;
    }

    Outcome r = korvadin();

    expect_stop(r, kBanner, 5);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), list_a);
    EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
    EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), "");
    EXPECT_FALSE(exists(at("elsewhere")));

    c.remove();
    expect_rerun_counts_once();
  }
}

// Faults at the steps that replace a list: flushing the new list, saving
// the progress, flushing the BBS directory once a run (the entry of
// korvadin.run, before any list is replaced), giving the new list the old
// one's mode, moving it over the old one, and flushing the directory after
// the move. Until the move the old list stands whole; after it, the new
// one. Either way the next run counts each download once.
TEST_F(KorvadinFailures, FaultsWhileReplacingTheList) {
  struct Case {
    const char* fault;
    int code;
    std::set<std::string> names_a;
    std::string final_a, temp_a;
    std::string err = "";  // the stop's line, where the table tells it
  } cases[] = {
      {"fsync:1:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"fsync:2:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},  // the progress
      {"fsync:3:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a,   // the BBS directory
       "korvadin: cannot flush korvadin.run (" + testing_support::host_path(at("korvadin.run")) +
           "): general failure\n"},
      {"chmod:1:EIO", 162, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"rename:1:EACCES", 5, {"FILES.BBS", "Files.$$$"}, list_a, raised_a},
      {"fsync:4:EIO", 162, {"FILES.BBS"}, raised_a, ""},  // the list's directory after the move
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    if (std::string(c.fault) == "fsync:4:EIO" && !testing_support::flushes_directories()) {
      std::printf("[ SKIPPED  ] %s: no directory flush on this host, the move is written through\n", c.fault);
      continue;
    }
    std::filesystem::remove(at("KORVADIN.LOG"));
    SetUp();
    std::filesystem::remove(at(a + "/Files.$$$"));
    // A mode that the copy does not have yet, so that it takes it with chmod.
    ASSERT_EQ(chmod(at(a + "/FILES.BBS").c_str(), 0640), 0);

    RunOptions options;
    options.env["PLATFORM_FAULT"] = c.fault;
    Outcome r = korvadin(options);

    expect_stop(r, console({log[0]}), c.code);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(names_in(at(a)), c.names_a);
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), c.final_a);
    if (!c.temp_a.empty()) {
      EXPECT_EQ(read_bytes(at(a + "/Files.$$$")), c.temp_a);
    }
    EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
    expect_rerun_counts_once();
  }
}

// A stop that repeats at the same line changes no counter on the reruns,
// and its line on standard error says what to fix.
TEST_F(KorvadinFailures, StopThatRepeatsChangesNothingOnTheReruns) {
  std::filesystem::rename(at(b), at("arcade.away"));
  const std::string err = "korvadin: cannot open C:\\FILES\\GAMES\\ARCADE\\Files.bbs (directory ARCADE not found under " +
                          testing_support::host_path(at("Files/GAMES")) + "): path not found\n";

  Outcome first = korvadin();
  expect_stop(first, console(log), 3);
  EXPECT_EQ(first.err, err);
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  const std::string activity = read_bytes(at("KORVADIN.LOG"));
  for (int rerun = 1; rerun <= 3; ++rerun) {
    SCOPED_TRACE(rerun);
    Outcome again = korvadin();
    // The download whose list was replaced is not handled again.
    expect_stop(again, console({log[1]}), 3);
    EXPECT_EQ(again.err, err);
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
    EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), activity);
    EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker);
  }

  std::filesystem::rename(at("arcade.away"), at(b));
  expect_rerun_counts_once();
}

// A run that stops on a failure notes the download whose list it replaced
// last as done: whatever happens to that list's directory before the next
// run (here it cannot be found), the next run does not handle it again.
TEST_F(KorvadinFailures, DownloadDoneBeforeAStopIsNotLookedAtAgain) {
  std::filesystem::remove(at(b + "/FILES.BBS"));
  ASSERT_EQ(korvadin().status, 2);
  std::filesystem::rename(at(a), at("utilities.away"));

  Outcome r = korvadin();

  expect_stop(r, console({log[1]}), 2);
  EXPECT_EQ(read_bytes(at("utilities.away/FILES.BBS")), raised_a);
  std::filesystem::rename(at("utilities.away"), at(a));
  write_bytes(at(b + "/FILES.BBS"), list_b);
  expect_rerun_counts_once();
}

// The progress of a stopped run belongs to its log: a log replaced since
// (rotated) makes the next run a normal one, by the marker, and the
// activity log keeps what the stopped run wrote.
TEST_F(KorvadinFailures, ProgressOfAReplacedLogIsNotUsed) {
  std::filesystem::remove(at(b + "/FILES.BBS"));
  ASSERT_EQ(korvadin().status, 2);
  write_bytes(at(b + "/FILES.BBS"), list_b);
  const std::vector<std::string> rotated = {download("01-02 08:00:00", "C:\\FILES\\UTILITIES\\TOOLS.ZIP")};
  write_log(rotated);

  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, console(rotated));
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), dos_lines({"TOOLS.ZIP    [6]Disk tools", "OTHER.ZIP    Other"}));
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), list_b);
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")), text_of_a() + entry_text(rotated[0], {old_count("5")}));
  EXPECT_EQ(read_bytes(at("korvadin.ptr")), marker_file(rotated, 0));
  EXPECT_FALSE(exists(at("korvadin.run")));
}

// Of the two records of korvadin.run, one spoilt (a write torn by a power
// cut) leaves the other: the run after goes on from that one.
TEST_F(KorvadinFailures, TornProgressRecordLeavesTheOtherOne) {
  std::filesystem::remove(at(b + "/FILES.BBS"));
  ASSERT_EQ(korvadin().status, 2);
  std::string progress = read_bytes(at("korvadin.run"));
  ASSERT_EQ(progress.size(), 1024u);
  for (size_t slot : {0u, 512u}) {
    SCOPED_TRACE(slot);
    // A digit of the download's place in the log, the fourth field.
    std::string torn = progress;
    size_t field = slot;
    for (int blanks = 0; blanks < 3; ++field) blanks += torn[field] == ' ';
    torn[field] ^= 0x01;
    write_bytes(at("korvadin.run"), torn);
    Outcome r = korvadin();
    expect_stop(r, console({log[1]}), 2);
    EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), raised_a);
  }
  write_bytes(at(b + "/FILES.BBS"), list_b);
  expect_rerun_counts_once();
}

// Progress left by a run that completed (killed after its marker was
// saved, before the progress was removed) belongs to a start that is gone:
// the next run goes on from the new marker's place, handling nothing twice.
TEST_F(KorvadinFailures, ProgressOfACompleteRunIsNotTakenForCurrent) {
  log.push_back(download("01-01 10:00:03", "\\TOOLS.ZIP"));  // names no list
  write_log(log);
  RunOptions options;
  options.env["PLATFORM_FAULT"] = "unlink:1:kill";  // the removal of korvadin.run
  Outcome killed = korvadin(options);
  ASSERT_EQ(killed.status, 128 + 9);
  ASSERT_TRUE(exists(at("korvadin.run")));
  ASSERT_EQ(read_bytes(at("korvadin.ptr")), marker_file(log, 2));

  log.push_back(download("01-01 10:00:04", "C:\\FILES\\UTILITIES\\TOOLS.ZIP"));
  write_log(log);
  Outcome r = korvadin();

  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, console({log[3]}));
  EXPECT_EQ(read_bytes(at(a + "/FILES.BBS")), dos_lines({"TOOLS.ZIP    [6]Disk tools", "OTHER.ZIP    Other"}));
  EXPECT_EQ(read_bytes(at(b + "/FILES.BBS")), raised_b);
  EXPECT_EQ(read_bytes(at("KORVADIN.LOG")),
            text_of_a() + text_of_b() + entry_text(log[2]) + entry_text(log[3], {old_count("5")}));
  EXPECT_FALSE(exists(at("korvadin.run")));
}

}  // namespace

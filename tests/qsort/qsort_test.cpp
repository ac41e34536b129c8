// qsort end to end: the built program sorting a master list in place in a
// temporary directory, and leaving it untouched whenever it cannot finish.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::Outcome;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::vector<std::string> kCommand = {"/-1:3", "/l5:12", "mainlist.qox"};

Outcome qsort(TempDir& dir, const std::vector<std::string>& args, RunOptions opt = {}) {
  std::vector<std::string> argv = {testing_support::program("qsort")};
  argv.insert(argv.end(), args.begin(), args.end());
  opt.cwd = dir.path();
  return testing_support::run(argv, opt);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l;
  return s;
}

// Records in the order the sort must give: count highest first, counts of
// every width the list builder writes, equal counts by the name column,
// full ties in their input order (the descriptions tell them apart).
const std::vector<std::string> kSorted = {
    "12345 HUGE.ZIP     five digits\r\n",
    "1000 BBB.ZIP      four digits\r\n",
    "1000 CCC.ZIP      four digits too\r\n",
    "999 AAA.ZIP      \r\n",
    "042 A.ZIP         first tie\r\n",
    "042 A.ZIP         second tie\r\n",
    "042 B.ZIP        b\r\n",
    "042 B.ZIPX       longer name\r\n",
    "007 TWELVECHARS1 [x]\r\n",
    "001 Z.ZIP        \r\n",
    "-05 NEG.ZIP      minus five\r\n",
    "-42 NEG.ZIP      minus forty-two\r\n",
    "-123 A.ZIP        minus one two three\r\n",
};

TEST(Qsort, OrdersByCountThenNameAndKeepsEveryByte) {
  // Input: a fixed scramble with the two full ties in their order.
  const std::vector<size_t> scramble = {10, 3, 12, 4, 0, 8, 5, 11, 1, 9, 7, 2, 6};
  std::vector<std::string> input;
  for (size_t i : scramble) input.push_back(kSorted[i]);
  ASSERT_LT(std::find(scramble.begin(), scramble.end(), 4), std::find(scramble.begin(), scramble.end(), 5));

  TempDir dir;
  write_bytes(dir / "mainlist.qox", join(input));
  Outcome o = qsort(dir, kCommand);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out + o.err, "");
  EXPECT_EQ(read_bytes(dir / "mainlist.qox"), join(kSorted));
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"mainlist.qox"});
}

TEST(Qsort, LineEndsAndEdges) {
  struct Case {
    const char* what;
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"empty file", "", ""},
      {"already sorted", "002 A.ZIP        a\r\n001 B.ZIP        b\r\n",
       "002 A.ZIP        a\r\n001 B.ZIP        b\r\n"},
      {"last line without line end gets one when moved", "001 A.ZIP        a\r\n005 B.ZIP        b",
       "005 B.ZIP        b\r\n001 A.ZIP        a\r\n"},
      {"last line without line end stays last", "005 B.ZIP        b\r\n001 A.ZIP        a",
       "005 B.ZIP        b\r\n001 A.ZIP        a"},
      {"end mark stays at the end", "001 A.ZIP        a\r\n005 B.ZIP        b\r\n\x1A",
       "005 B.ZIP        b\r\n001 A.ZIP        a\r\n\x1A"},
      {"widened counts move the name column",
       "1000 TWELVECHARS2 b\r\n1000 TWELVECHARS1 a\r\n-123 TWELVECHARS2 d\r\n-123 TWELVECHARS1 c\r\n",
       "1000 TWELVECHARS1 a\r\n1000 TWELVECHARS2 b\r\n-123 TWELVECHARS1 c\r\n-123 TWELVECHARS2 d\r\n"},
      {"lone line feeds kept", "001 A.ZIP        a\n003 B.ZIP        b\n",
       "003 B.ZIP        b\n001 A.ZIP        a\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_bytes(dir / "MAINLIST.QOX", c.in);  // found whatever its case
    Outcome o = qsort(dir, kCommand);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_bytes(dir / "MAINLIST.QOX"), c.out);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"MAINLIST.QOX"});
  }
}

TEST(Qsort, BadUsageLeavesTheFileUntouched) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/-1:3", "/l5:12"},
      {"/x", "mainlist.qox"},
      {"/-1", "mainlist.qox"},
      {"/0:3", "mainlist.qox"},
      {"/1:0", "mainlist.qox"},
      {"/l5:", "mainlist.qox"},
      {"/-1:3", "mainlist.qox", "other.qox"},
      {"/1:1", "/1:1", "/1:1", "/1:1", "/1:1", "/1:1", "/1:1", "/1:1", "/1:1", "mainlist.qox"},
  };
  const std::string list = "001 A.ZIP        a\r\n005 B.ZIP        b\r\n";
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "(none)" : args[0]);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", list);
    Outcome o = qsort(dir, args);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find("Usage: qsort [key ...] file\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_bytes(dir / "mainlist.qox"), list);
  }
  // The problem's line shows a control byte of the switch as \xNN.
  TempDir dir;
  Outcome o = qsort(dir, {"/x\x1B[2J", "mainlist.qox"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err.substr(0, o.err.find('\n') + 1), "qsort: bad key switch: /x\\x1B[2J\n");
}

TEST(Qsort, MissingOrUnreadableFile) {
  TempDir dir;
  Outcome o = qsort(dir, kCommand);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsort: cannot open mainlist.qox (" + testing_support::host_path(dir.path() + "/mainlist.qox") +
                       "): file not found; the file is unchanged\n");
  EXPECT_TRUE(entries(dir.path()).empty());

  make_dirs(dir / "mainlist.qox");
  o = qsort(dir, kCommand);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsort: cannot open mainlist.qox (" + testing_support::host_path(dir.path() + "/mainlist.qox") +
                       "): access denied; the file is unchanged\n");

  // A control byte of the name shows as \xNN: the line stays one line.
  if (testing_support::on_windows()) return;  // Windows names hold no control bytes
  o = qsort(dir, {"/-1:3", "no\nsuch.qox"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "qsort: cannot open no\\x0Asuch.qox (" + testing_support::host_path(dir.path()) +
                       "/no\\x0Asuch.qox): file not found; the file is unchanged\n");
}

TEST(Qsort, FailedWriteLosesNothing) {
  std::string list;
  for (int i = 1; i <= 200; ++i) list += "00" + std::to_string(i % 10) + " F" + std::to_string(i) + ".ZIP\r\n";
  struct Case {
    const char* what;
    long size_limit;
    const char* fault;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"disk full", 1000, nullptr, "disk full"},
      {"flush fails", -1, "fsync:1:EIO", "general failure"},
      {"rename fails", -1, "rename:1:EACCES", "access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", list);
    RunOptions opt;
    opt.file_size_limit = c.size_limit;
    if (c.fault) opt.env["PLATFORM_FAULT"] = c.fault;
    Outcome o = qsort(dir, kCommand, opt);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "qsort: cannot write the sorted copy of mainlist.qox (" + testing_support::host_path(dir.path() + "/mainlist.qox") + "): " +
                         c.reason + "; the file is unchanged\n");
    EXPECT_EQ(read_bytes(dir / "mainlist.qox"), list);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"mainlist.qox"});
  }
}

// The rename has put the sorted copy in place when only the flush of the
// directory fails: the failure is reported, and not as an unchanged file.
TEST(Qsort, DirectoryFlushFailureAfterTheRenameSaysTheFileIsSorted) {
  if (!testing_support::flushes_directories())
    GTEST_SKIP() << "no directory flush on this host: the move is written through";
  TempDir dir;
  write_bytes(dir / "mainlist.qox", "001 A.ZIP        a\r\n005 B.ZIP        b\r\n");
  RunOptions opt;
  opt.env["PLATFORM_FAULT"] = "fsync:2:EIO";  // the copy's flush succeeds, the directory's fails
  Outcome o = qsort(dir, kCommand, opt);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            "qsort: mainlist.qox (" + testing_support::host_path(dir.path() + "/mainlist.qox") +
                ") is sorted, but its directory could not be flushed to disk: general failure\n");
  EXPECT_EQ(read_bytes(dir / "mainlist.qox"), "005 B.ZIP        b\r\n001 A.ZIP        a\r\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"mainlist.qox"});
}

// Counts far apart (more distinct values than the sort deals into runs) and
// close together, highest or lowest first: the same order by the rules.
TEST(Qsort, NumericFirstKeyOfAnyRange) {
  struct Case {
    const char* big;  // the large magnitude, as six columns without sign
    bool descending;
  } cases[] = {{"70000", true}, {"70000", false}, {"00700", true}, {"00700", false}};
  for (const Case& c : cases) {
    std::string big = c.big;
    std::string plus = "+" + big + " BBBBB 1\r\n", zero = "0" + big + " AAAAA 2\r\n",
                minus = "-" + big + " AAAAA 3\r\n", twelve_c = "000012 CCCCC 4\r\n",
                twelve_a = "000012 AAAAA 5\r\n";
    std::string in = plus + minus + twelve_c + zero + twelve_a;
    // Equal values (+big and 0big) go by the name column.
    std::string out = c.descending ? zero + plus + twelve_a + twelve_c + minus
                                   : minus + twelve_a + twelve_c + zero + plus;
    SCOPED_TRACE(big + (c.descending ? " down" : " up"));
    TempDir dir;
    write_bytes(dir / "list.txt", in);
    Outcome o = qsort(dir, {c.descending ? "/-1:6" : "/1:6", "/l8:5", "list.txt"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_bytes(dir / "list.txt"), out);
  }
}

TEST(Qsort, OtherKeysAndNoKeys) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const std::string in = "b 10\r\na 9\r\nc 10\r\n";
  const std::vector<Case> cases = {
      {{"list.txt"}, "a 9\r\nb 10\r\nc 10\r\n"},
      {{"/3:1", "list.txt"}, "a 9\r\nb 10\r\nc 10\r\n"},
      {{"/-3:1", "/-l1:1", "list.txt"}, "c 10\r\nb 10\r\na 9\r\n"},
      {{"/-l1:1", "list.txt"}, "c 10\r\nb 10\r\na 9\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    TempDir dir;
    write_bytes(dir / "list.txt", in);
    Outcome o = qsort(dir, c.args);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(read_bytes(dir / "list.txt"), c.out);
  }
}

// A list large enough for the sort to share its work among threads: many
// counts, names that differ in their first 8 columns or only after them,
// and full ties. The expected order is worked out here: count highest
// first, then the 12-column name, then the input order.
TEST(Qsort, LargeListInTheSameOrderAsAStableSortByTheRules) {
  struct Record {
    int count;
    std::string name, line;
  };
  std::vector<Record> records;
  uint32_t x = 2026;
  auto next = [&x](uint32_t n) {
    x = x * 1664525u + 1013904223u;
    return (x >> 8) % n;
  };
  for (int i = 0; i < 500000; ++i) {
    int count = static_cast<int>(next(300)) + 1;
    std::string name = std::string(1, static_cast<char>('A' + next(2))) + "ILENAME" +
                       std::string(1, static_cast<char>('A' + next(3))) + ".Z" +
                       std::string(1, static_cast<char>('A' + next(2)));
    char digits[16];
    std::snprintf(digits, sizeof digits, "%03d", count);
    records.push_back({count, name, std::string(digits) + " " + name + " #" + std::to_string(i) + "\r\n"});
  }
  std::string in;
  for (const Record& r : records) in += r.line;
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) {
    return a.count != b.count ? a.count > b.count : a.name < b.name;
  });
  std::string out;
  for (const Record& r : records) out += r.line;

  TempDir dir;
  write_bytes(dir / "mainlist.qox", in);
  Outcome o = qsort(dir, kCommand);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(read_bytes(dir / "mainlist.qox") == out);
}

}  // namespace

// MERVION end to end: the built binary runs in a temporary directory on real
// master lists; both screens are compared byte for byte with screens built
// here from the layout rules.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/screens/mervion_screens.h"
#include "tests/support/test_support.h"

namespace {

using namespace mervion_testing;

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::program;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::write_bytes;

// --- Usage -------------------------------------------------------------------

TEST(MervionUsage, BadArgumentsShowUsageAndTouchNothing) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"10"}, {"ten", "My_BBS"}, {"10x", "My_BBS"}, {"0x10", "My_BBS"}, {"-", "X"}, {"$", "X"}};
  for (const auto& a : cases) {
    SCOPED_TRACE(a.empty() ? std::string("(none)") : a[0]);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", record("005", "A.ZIP", "x"));
    write_bytes(dir / "MERVION.ASC", "old plain");
    write_bytes(dir / "MERVION.ANS", "old colour");
    auto before = snapshot(dir);
    auto o = run(args(a), in(dir));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, kUsage);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(snapshot(dir), before);
  }
}

// --- Whole screens -------------------------------------------------------------

struct ScreenCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string master_list;
  std::string title_arg, title_name;  // as the title must show them
  std::vector<Cells> rows;
};

std::string n_records(int count) {
  std::string s;
  for (int i = count; i >= 1; --i)
    s += record("0" + std::to_string(10 + i), "F" + std::to_string(i) + ".ZIP", "file " + std::to_string(i));
  return s;
}
std::vector<Cells> n_cells(int count, int shown) {
  std::vector<Cells> v;
  for (int i = count; i > count - shown; --i)
    v.push_back(cells("0" + std::to_string(10 + i), "F" + std::to_string(i) + ".ZIP", "file " + std::to_string(i)));
  return v;
}

const std::string kLongName(120, 'N');
const std::string kDesc56(56, 'd');
const std::string kDesc60 = std::string(59, 'e') + "E";

const std::vector<ScreenCase> kScreenCases = {
    {"zero rows", {"0", "My_BBS"}, n_records(3), "0", "My BBS", {}},
    {"negative n", {"-5", "My_BBS"}, n_records(3), "-5", "My BBS", {}},
    {"32768 wraps to a negative n", {"32768", "BBS"}, n_records(3), "32768", "BBS", {}},
    {"empty list, one row", {"1", "My_Own_BBS"}, "", "1", "My Own BBS", {kEmptyRow}},
    {"two records, five rows",
     {"5", "X"},
     record("042", "TOOLS.ZIP", "Disk tools") + record("007", "GAMES.ZIP", "  Some games"),
     "5",
     "X",
     {cells("042", "TOOLS.ZIP", "Disk tools"), cells("007", "GAMES.ZIP", "  Some games"), kEmptyRow,
      kEmptyRow, kEmptyRow}},
    {"leading zeros as typed", {"010", "B"}, n_records(12), "010", "B", n_cells(12, 10)},
    {"plus sign as typed", {"+7", "B"}, n_records(12), "+7", "B", n_cells(12, 7)},
    {"hexadecimal as typed", {"$A", "B"}, n_records(12), "$A", "B", n_cells(12, 10)},
    {"underscores at both ends", {"1", "_BBS_"}, record("001", "A.ZIP", "a"), "1", " BBS ",
     {cells("001", "A.ZIP", "a")}},
    {"a third argument is ignored", {"1", "My", "BBS"}, record("001", "A.ZIP", "a"), "1", "My",
     {cells("001", "A.ZIP", "a")}},
    {"long system name", {"0", kLongName}, "", "0", kLongName, {}},
    {"description of 56 fills the box",
     {"1", "B"}, record("123", "TWELVECHARS1", kDesc56), "1", "B",
     {{"123 ", "TWELVECHARS1 ", kDesc56}}},
    {"description of 60 runs past the box",
     {"1", "B"}, record("123", "TWELVECHARS1", kDesc60), "1", "B",
     {{"123 ", "TWELVECHARS1 ", kDesc60}}},
    {"a long line gives its first 82 characters",
     {"2", "B"},
     "001 LONG.ZIP     " + std::string(65, 'x') + "TAIL NOT SHOWN\r\n" + record("002", "NEXT.ZIP", "n"),
     "2", "B",
     {{"001 ", "LONG.ZIP     ", std::string(65, 'x')}, cells("002", "NEXT.ZIP", "n")}},
    {"a line under 17 characters", {"2", "B"}, "007 A.ZIP\r\n" + record("003", "B.ZIP", "b"), "2", "B",
     {{"007 ", "A.ZIP", ""}, cells("003", "B.ZIP", "b")}},
    {"four-digit count", {"1", "B"}, "1234 TOOLS.ZIP    Disk tools\r\n", "1", "B",
     {{"1234", " TOOLS.ZIP   ", " Disk tools"}}},
    {"lone LF is a character, closing Ctrl-Z bytes end the list",
     {"3", "B"}, "001 A.ZIP        a\nb\r\n\x1A\x1A", "3", "B",
     {{"001 ", "A.ZIP        ", "a\nb"}, kEmptyRow, kEmptyRow}},
    // A Ctrl-Z with text after it is skipped: the records after it keep
    // their columns, none is lost.
    {"stray Ctrl-Z bytes hide no record",
     {"3", "B"}, record("003", "A.ZIP", "a") + "\x1A" + record("002", "B.ZIP", "b\x1A" "b") + "\x1A\x1A" +
                     record("001", "C.ZIP", "c"),
     "3", "B", {cells("003", "A.ZIP", "a"), cells("002", "B.ZIP", "bb"), cells("001", "C.ZIP", "c")}},
};

TEST(MervionScreens, BothScreensByteForByte) {
  for (const ScreenCase& c : kScreenCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", c.master_list);
    write_bytes(dir / "MERVION.ASC", std::string(2000, 'o'));  // emptied, not overwritten
    auto o = run(args(c.arguments), in(dir));
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");  // console text never reaches standard output
    EXPECT_EQ(o.err, kBanner);
    std::string plain = read_bytes(dir / "MERVION.ASC");
    std::string colour = read_bytes(dir / "MERVION.ANS");
    EXPECT_EQ(plain, plain_screen(c.title_arg, c.title_name, c.rows));
    EXPECT_EQ(colour, colour_screen(c.title_arg, c.title_name, c.rows));
    EXPECT_EQ(without_sequences(colour), plain);
    EXPECT_EQ(read_bytes(dir / "mainlist.qox"), c.master_list);
    EXPECT_EQ(snapshot(dir).size(), 3u) << "a temporary screen is left";

    // Sizes: 413 + a + s and 497 + a + s, plus r + 2 and r + 51 for each row.
    size_t base = c.title_arg.size() + c.title_name.size(), plain_size = 413 + base,
           colour_size = 497 + base;
    for (const Cells& r : c.rows) {
      size_t visible = 6 + r.count.size() + r.name.size() + std::max<size_t>(r.description.size(), 56);
      plain_size += visible + 2;
      colour_size += visible + 51;
    }
    EXPECT_EQ(plain.size(), plain_size);
    EXPECT_EQ(colour.size(), colour_size);
  }
}

// Column positions of the separators, checked on the plain rows themselves.
TEST(MervionScreens, RowSeparatorsStandWhereTheLayoutPutsThem) {
  struct Case {
    std::string line;
    std::vector<size_t> bars;  // 1-based columns of 0xB3
  } cases[] = {
      {record("123", "TWELVECHARS1", kDesc56), {1, 7, 22, 79}},
      {record("123", "TWELVECHARS1", kDesc60), {1, 7, 22, 83}},
      {record("005", "A.ZIP", "short"), {1, 7, 22, 79}},
      {"1234 TOOLS.ZIP    Disk tools\r\n", {1, 7, 22, 79}},
      {"", {1, 3, 5, 62}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", c.line);
    ASSERT_EQ(run(args({"1", "B"}), in(dir)).status, 0);
    std::string plain = read_bytes(dir / "MERVION.ASC");
    // The row is the sixth line: title, empty, top, header, separator.
    size_t at = 0;
    for (int i = 0; i < 5; ++i) at = plain.find(kCrLf, at) + 2;
    std::string row = plain.substr(at, plain.find(kCrLf, at) - at);
    std::vector<size_t> bars;
    for (size_t i = 0; i < row.size(); ++i)
      if (row[i] == '\xB3') bars.push_back(i + 1);
    EXPECT_EQ(bars, c.bars);
    EXPECT_EQ(row.size(), c.bars.back());
  }
}

// --- Failures ------------------------------------------------------------------

// Failures at open time: a read-only screen stops the run before anything
// is written, and both previous screens stay as they were.
TEST(MervionFailures, OpenFailuresStopAndLeaveThePreviousScreens) {
  struct Case {
    const char* what;
    bool master_list;
    const char* read_only;  // screen made read-only beforehand, or nullptr
    int code;
    std::vector<std::string> temporaries;  // what the run leaves beside the screens
    std::string err;                       // the stop's line on standard error, after the banner
  } cases[] = {
      {"missing master list", false, nullptr, 2, {}, "cannot open MAINLIST.QOX (DIR/MAINLIST.QOX): file not found"},
      {"plain screen read-only", true, "MERVION.ASC", 5, {},
       "cannot replace MERVION.ASC (DIR/MERVION.ASC) with MERVASC.$$$: access denied"},
      {"colour screen read-only", true, "MERVION.ANS", 5, {"MERVASC.$$$", "MERVANS.$$$"},
       "cannot replace MERVION.ANS (DIR/MERVION.ANS) with MERVANS.$$$: access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    if (c.master_list) write_bytes(dir / "mainlist.qox", record("005", "A.ZIP", "x"));
    write_bytes(dir / "MERVION.ASC", "old plain");
    write_bytes(dir / "MERVION.ANS", "old colour");
    if (c.read_only) chmod((dir / c.read_only).c_str(), 0444);
    auto before = snapshot(dir);
    auto o = run(args({"3", "B"}), in(dir));
    EXPECT_EQ(o.status, c.code);
    EXPECT_TRUE(is_stop_message(o.out, c.code)) << o.out;
    std::string err = c.err;
    size_t at = err.find("DIR/"), end = err.find(')', at);
    err.replace(at, end - at, testing_support::host_path(dir / err.substr(at + 4, end - at - 4)));
    EXPECT_EQ(o.err, kBanner + "mervion: " + err + "\n");
    auto after = snapshot(dir);
    for (const std::string& t : c.temporaries) {
      EXPECT_EQ(after[t], "") << t;
      after.erase(t);
    }
    EXPECT_EQ(after, before);
  }
}

TEST(MervionFailures, MissingMasterListCreatesNoScreen) {
  TempDir dir;
  auto o = run(args({"3", "B"}), in(dir));
  EXPECT_EQ(o.status, 2);
  EXPECT_TRUE(is_stop_message(o.out, 2)) << o.out;
  EXPECT_TRUE(snapshot(dir).empty());
}

// Failures while writing or reading: the stop, the previous screens as they
// were, and each temporary screen holds exactly the whole 128-byte blocks
// (or the bytes up to the size limit) written before.
TEST(MervionFailures, WriteAndReadFailuresStopAndKeepThePreviousScreens) {
  const std::string list = n_records(12);
  const std::string full_plain = plain_screen("10", "B", n_cells(12, 10));
  const std::string full_colour = colour_screen("10", "B", n_cells(12, 10));
  // Each 128-byte block goes out when it fills. The heads (281 and 358 bytes
  // here) fill two blocks of each screen before the first record is read.
  struct Case {
    const char* what;
    long size_limit;
    const char* fault;  // PLATFORM_FAULT, or nullptr
    int code;
    size_t plain_size, colour_size;
  } cases[] = {
      // The colour screen's third block is cut at the limit during row 1.
      {"disk full", 300, nullptr, 101, 256, 300},
      // Write 7: after the five console lines and the plain screen's first block.
      {"refused write", -1, "write:7:EIO", 162, 128, 0},
      {"read error", -1, "read:1:EIO", 162, 256, 256},
      // Complete screens that cannot be flushed or take the old ones' places.
      {"flush of the plain screen", -1, "fsync:1:EIO", 162, full_plain.size(), full_colour.size() / 128 * 128},
      {"move of the plain screen", -1, "rename:1:EACCES", 5, full_plain.size(), full_colour.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_bytes(dir / "mainlist.qox", list);
    write_bytes(dir / "MERVION.ASC", "old plain");
    write_bytes(dir / "MERVION.ANS", "old colour");
    RunOptions options = in(dir);
    options.file_size_limit = c.size_limit;
    if (c.fault) options.env["PLATFORM_FAULT"] = c.fault;
    auto o = run(args({"10", "B"}), options);
    EXPECT_EQ(o.status, c.code);
    EXPECT_TRUE(is_stop_message(o.out, c.code)) << o.out;
    EXPECT_EQ(read_bytes(dir / "MERVION.ASC"), "old plain");
    EXPECT_EQ(read_bytes(dir / "MERVION.ANS"), "old colour");
    EXPECT_EQ(read_bytes(dir / "MERVASC.$$$"), full_plain.substr(0, c.plain_size));
    EXPECT_EQ(read_bytes(dir / "MERVANS.$$$"), full_colour.substr(0, c.colour_size));
    EXPECT_EQ(read_bytes(dir / "mainlist.qox"), list);
  }
}
}  // namespace

// QOX end to end: the built program in a temporary installation with drive
// C: mapped, checking every console byte, the master list and the hand-off.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testing_support::Outcome;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_bytes;
using testing_support::write_bytes;

const std::string kBanner =
    "\nQOX v.1.10 - Copyright (c) 2026 the QOX developers"
    "\nA QuickBBS utility to generate sorted lists of downloads"
    "\nusing Dorwick's QSORT\n";
// The tests compare standard output byte for byte, so the line feeds count: the text opens with
// two, straight after the line feed that ends the banner, and closes with none. The same holds for
// the other texts below.
const std::string kUsage =
    "\n\nSyntax: QOX [n] Where [n] is the maximum security level"
    "\nof files to be processed.";
const std::string kMissingControl =
    "\nEver heared that FLSEARCH.CTL must exist in the current directory?\n";
const std::string kOpenError = "\nERROR opening file, program terminated.\n";
const std::string kWriteError = "\nERROR writing mainlist.qox, program terminated.\n";
const std::string kSorting = "\n\nsorting.\n";
const std::string kInterpreterSays = "<interpreter ran>\n";

// The message opens with a carriage return and has no line feed, so on a screen one path
// overwrites the one before. In the captured output they simply follow one another, which is why
// the tests join several progress() results without a separator.
std::string progress(const std::string& path) { return "\rattempting to open " + path; }
// Not used for a count of zero: the tests expect no message at all when qox.cfg is absent, empty
// or unreadable.
std::string count_message(int n) { return "\n" + std::to_string(n) + " filename(s) found in qox.cfg\n"; }

// A master-list record as the rules lay it out: count zero-filled to three
// characters, a blank, the name in 12 columns, a blank, the description.
std::string record(const std::string& count, const std::string& name12, const std::string& desc) {
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns void.
  // A name of the wrong width is reported, and the badly laid out record is still returned.
  EXPECT_EQ(name12.size(), 12u) << "fixture error: name column must be 12 wide";
  // The count is passed as text, since it may be wider than three characters ("1234") or carry a
  // sign ("-03"). With three characters it fills columns 1 to 3 and the name columns 5 to 16,
  // which are the columns that the sort keys /-1:3 and /l5:12 take. An empty description still
  // leaves the blank after the name.
  return count + " " + name12 + " " + desc + "\r\n";
}

// An installation: drive C: at <tmp>/c, the BBS runs in <tmp>/bbs, and a
// stand-in interpreter (stand_in_interpreter.cpp) that records its
// arguments, its working directory and the master list as it found it.
class Qox : public ::testing::Test {
 protected:
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order of their declaration.
  TempDir tmp;
  std::string bbs = tmp / "bbs";
  std::string drive = tmp / "c";
  std::string seen_args = tmp / "args";
  std::string seen_list = tmp / "list_at_handoff";
  std::string interpreter = testing_support::program("stand_in_interpreter");

  // gtest makes a new fixture object for each TEST_F, so a test starts with two empty directories.
  // The cases that a test runs in a loop share them, and must reset whatever an earlier case left
  // behind.
  void SetUp() override {
    make_dirs(bbs);
    make_dirs(drive);
  }

  // A file list in C:\<dir>, the directory made as spelled on the host.
  void area(const std::string& dir, const std::string& bytes) {
    // The list is stored as FILES.BBS while the expected progress messages name files.bbs, so the
    // successful runs also depend on a lookup that ignores case.
    make_dirs(drive + "/" + dir);
    write_bytes(drive + "/" + dir + "/FILES.BBS", bytes);
  }
  void file(const std::string& name, const std::string& bytes) { write_bytes(bbs + "/" + name, bytes); }
  std::string master() { return read_bytes(bbs + "/mainlist.qox"); }
  bool interpreter_ran() { return exists(seen_args); }

  // Runs qox with the installation as its surroundings. The options are taken by value, so the
  // additions stay out of the caller's copy; the working directory and the drive mapping always
  // come from the fixture, whatever the caller set.
  Outcome qox(const std::vector<std::string>& args = {}, RunOptions opt = {}) {
    std::vector<std::string> argv = {testing_support::program("qox")};
    argv.insert(argv.end(), args.begin(), args.end());
    opt.cwd = bbs;
    opt.env["DOSDRIVE_C"] = drive;
    opt.env["QOX_TEST_ARGS"] = seen_args;
    opt.env["QOX_TEST_LIST"] = seen_list;
    bool unset = false;
    for (const std::string& u : opt.unset) unset = unset || u == "COMSPEC";
    if (!unset && !opt.env.count("COMSPEC")) opt.env["COMSPEC"] = interpreter;
    return testing_support::run(argv, opt);
  }
};

TEST_F(Qox, CompleteRunWritesEveryTextAndHandsOffTheClosedList) {
  file("qox.cfg", dos_lines({"skip.zip"}));
  file("flsearch.ctl", dos_lines({"C:\\FILES\\ONE 5 first area", "C:\\FILES\\TWO\\ 3"}));
  area("FILES/ONE", dos_lines({"ONE.ZIP      [2]First", "SKIP.ZIP     [9]Left out"}));
  area("FILES/TWO", dos_lines({"TWO.ZIP      [11]Second"}));

  Outcome o = qox();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  // The interpreter's text comes last although both programs write to the same output, so qox must
  // have let go of its own texts before it starts the interpreter.
  EXPECT_EQ(o.out, kBanner + count_message(1) + progress("C:\\FILES\\ONE\\files.bbs") +
                       progress("C:\\FILES\\TWO\\files.bbs") + kSorting + kInterpreterSays);
  const std::string records = record("002", "ONE.ZIP     ", "First") +
                              record("011", "TWO.ZIP     ", "Second");
  EXPECT_EQ(master(), records);
  EXPECT_EQ(read_bytes(seen_list), records);  // complete before the interpreter started
  EXPECT_EQ(read_bytes(seen_args),
            bbs + "\n[" + testing_support::interpreter_switch() + "]\n[qsort /-1:3 /l5:12 mainlist.qox]\n");
}

// The control file and the area are in order, so only the argument can stop the run. 65536 belongs
// here because it is 0 once cut to 16 bits, just as 65535 counts as -1 in
// SecurityLevelSelectsAreas. Text without a leading number counts as 0 too, and quotes around the
// digits do not alter the result.
TEST_F(Qox, ArgumentWhoseNumberIsZeroGivesUsageAndTouchesNothing) {
  file("flsearch.ctl", dos_lines({"C:\\FILES 1"}));
  area("FILES", dos_lines({"A.ZIP [1]x"}));
  // Old contents show that the argument is judged before the master list is created; a list
  // created first would be empty afterwards.
  file("mainlist.qox", "old contents\r\n");
  for (const char* arg : {"0", "abc", "-0", "65536", "\"0\"", "\"\""}) {
    SCOPED_TRACE(arg);
    Outcome o = qox({arg});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kBanner + kUsage);
    EXPECT_EQ(master(), "old contents\r\n");
    EXPECT_FALSE(interpreter_ran());
  }
}

// An area is read when its level is not above the argument, compared with the sign: 10 takes L10
// but not L11, and 4 still takes the levels -2 and -1. Without an argument there is no limit. Of
// "5abc" only the leading digits count, and a second argument has no effect.
TEST_F(Qox, SecurityLevelSelectsAreas) {
  const std::vector<std::pair<std::string, int>> areas = {
      {"NEG2", -2}, {"NEG1", -1}, {"L5", 5}, {"L10", 10}, {"L11", 11}};
  std::vector<std::string> lines;
  for (const auto& [dir, level] : areas) {
    lines.push_back("C:\\" + dir + " " + std::to_string(level));
    area(dir, dos_lines({dir + ".ZIP [1]"}));
  }
  file("flsearch.ctl", dos_lines(lines));

  struct Case {
    std::vector<std::string> args;
    // The directories expected to be opened, in the order of the control file. Both the progress
    // messages and the master list are derived from this one list.
    std::vector<std::string> read;
  };
  const std::vector<Case> cases = {
      {{}, {"NEG2", "NEG1", "L5", "L10", "L11"}},
      {{"10"}, {"NEG2", "NEG1", "L5", "L10"}},
      {{"5abc"}, {"NEG2", "NEG1", "L5"}},
      {{"\"5\""}, {"NEG2", "NEG1", "L5"}},
      {{"-1"}, {"NEG2", "NEG1"}},
      {{"65535"}, {"NEG2", "NEG1"}},  // 65535 is -1
      {{"4", "ignored"}, {"NEG2", "NEG1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::string out = kBanner, list;
    for (const std::string& dir : c.read) {
      out += progress("C:\\" + dir + "\\files.bbs");
      std::string name = dir + ".ZIP";
      // Pads the name to 12 columns: "NEG2.ZIP" has 8 characters and gets 4 blanks. The
      // subtraction is unsigned, so a name longer than 12 characters would wrap it to a huge
      // count.
      list += record("001", name + std::string(12 - name.size(), ' '), "");
    }
    Outcome o = qox(c.args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, out + kSorting + kInterpreterSays);
    EXPECT_EQ(master(), list);
  }
}

// One area of fifteen files is read again under different exclusion lists, so the cases differ
// only in qox.cfg. An entry excludes a file when the whole names agree, ignoring case.
TEST_F(Qox, ExclusionList) {
  file("flsearch.ctl", dos_lines({"C:\\FILES 1"}));
  std::string names;
  for (int i = 1; i <= 12; ++i) names += "F" + std::to_string(i) + ".ZIP [1]\r\n";
  area("FILES", names + "FILE.ZIP [1]\r\nTWELVECHARS1 [1]\r\nlow.zip [1]\r\n");
  // Builds the expected master list in the order of the file list: the F files with the given
  // numbers, then the three named ones if their flags are set. The last flag has a default because
  // a single case drops LOW.ZIP.
  auto kept = [&](const std::vector<int>& numbers, bool file_zip, bool twelve, bool low = true) {
    std::string list;
    for (int i : numbers) {
      std::string n = "F" + std::to_string(i) + ".ZIP";
      list += record("001", n + std::string(12 - n.size(), ' '), "");
    }
    if (file_zip) list += record("001", "FILE.ZIP    ", "");
    if (twelve) list += record("001", "TWELVECHARS1", "");
    if (low) list += record("001", "LOW.ZIP     ", "");
    return list;
  };
  std::vector<std::string> twelve_lines;
  for (int i = 1; i <= 12; ++i) twelve_lines.push_back("f" + std::to_string(i) + ".zip");

  struct Case {
    const char* what;
    std::string cfg;  // empty name: no qox.cfg at all
    int count;        // 0: no count message
    std::string list;
  };
  // At most ten entries are used, so with twelve lines F11 and F12 survive and the count says 10.
  // An empty line still takes up an entry, and a trailing blank is part of the name and spoils the
  // match. TWELVECHARS1F1.ZIP is one entry that matches neither TWELVECHARS1 nor F1.ZIP, while
  // F2.ZIP on the next line is still excluded.
  const std::vector<Case> cases = {
      {"twelve lines, ten used", dos_lines(twelve_lines), 10, kept({11, 12}, true, true)},
      {"one twelve-character name", "twelvechars1\r\n", 1, kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, false)},
      {"empty file", "", 0, kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, true)},
      {"lower case matches", "file.zip", 1, kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, false, true)},
      {"a name in lower case in the list", "LOW.ZIP\r\n", 1,
       kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, true, false)},
      {"trailing blank matches nothing, empty line counts", "FILE.ZIP \r\n\r\n", 2,
       kept({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, true)},
      {"long line is one entry", "TWELVECHARS1F1.ZIP\r\nF2.ZIP\r\n", 2,
       kept({1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, true, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, with zero bytes when cfg is empty, so no entries are carried
    // over from the case before.
    file("qox.cfg", c.cfg);
    Outcome o = qox();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kBanner + (c.count ? count_message(c.count) : "") +
                         progress("C:\\FILES\\files.bbs") + kSorting + kInterpreterSays);
    EXPECT_EQ(master(), c.list);
  }
}

TEST_F(Qox, AreaLines) {
  area("FILES", dos_lines({"A.ZIP [1]"}));
  const std::string rec = record("001", "A.ZIP       ", "");
  struct Case {
    const char* what;
    std::string ctl;
    std::string arg;
    std::string opened;  // the path in the progress message, empty: none
    bool fails;
  };
  // Only blanks separate the directory from its level. A line without a level keeps its line feed
  // in the directory name while the carriage return is dropped, so "C:\FILES\r\n" leads to a path
  // that cannot be opened; the same line at the end of the file without a line end works. A tab
  // does not separate either. Blanks at the very end with no line feed are ignored, but a blank
  // line that has one ends the run.
  const std::vector<Case> cases = {
      {"plain", "C:\\FILES 5\r\n", "5", "C:\\FILES\\files.bbs", false},
      {"trailing backslash", "C:\\FILES\\ 5\r\n", "5", "C:\\FILES\\files.bbs", false},
      {"leading blanks", "   C:\\FILES   5\r\n", "5", "C:\\FILES\\files.bbs", false},
      {"further words", "C:\\FILES 5 free text\r\n", "5", "C:\\FILES\\files.bbs", false},
      {"level read", "C:\\FILES 5\r\n", "4", "", false},
      {"level not a number", "C:\\FILES x\r\n", "4", "C:\\FILES\\files.bbs", false},
      {"lone directory, last line", "C:\\FILES", "4", "C:\\FILES\\files.bbs", false},
      {"lone directory with line feed", "C:\\FILES\r\n", "4", "C:\\FILES\n\\files.bbs", true},
      {"empty line", "\r\nC:\\FILES\r\n", "", "\n\\files.bbs", true},
      {"blank line", "   \r\n", "", "\n\\files.bbs", true},
      {"tab", "C:\\FILES\t5\r\n", "", "C:\\FILES\t5\n\\files.bbs", true},
      {"blanks only, no line feed, at the end", "C:\\FILES 1\r\n   ", "", "C:\\FILES\\files.bbs", false},
      {"empty control file", "", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    file("flsearch.ctl", c.ctl);
    // A successful case leaves this file behind, and a failing case after it would then look as if
    // the interpreter had run.
    std::remove(seen_args.c_str());
    // An empty arg stands for no argument at all. Passing an empty string on would be a different
    // command line.
    Outcome o = qox(c.arg.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.arg});
    std::string shown = c.opened.empty() ? "" : progress(c.opened);
    if (c.fails) {
      EXPECT_EQ(o.status, 1);
      EXPECT_EQ(o.out, kBanner + shown + kOpenError);
      EXPECT_FALSE(interpreter_ran());
    } else {
      EXPECT_EQ(o.status, 0);
      EXPECT_EQ(o.out, kBanner + shown + kSorting + kInterpreterSays);
      // When no area is selected the run still succeeds: the master list is there but empty, and
      // the sort is started all the same.
      EXPECT_EQ(master(), c.opened.empty() ? "" : rec);
    }
  }
}

TEST_F(Qox, RecordsFollowTheColumnRules) {
  const std::string desc90(90, 'd');
  // "P.ZIP [1]" has 9 characters, and 110 more make exactly 119, the longest piece that is read at
  // once. Whatever follows on the same line must come out as a separate line.
  const std::string long_first = "P.ZIP [1]" + std::string(110, 'a');  // 119 characters
  struct Case {
    std::string line;    // file-list line without its line end
    std::string record;  // empty: no record
  };
  // The name is taken from the first 12 columns and ends at a blank that follows it; leading
  // blanks stay. Hence "NOBLANK.ZIP[8]nb" gives the name "NOBLANK.ZIP[". The count is the number
  // after the first "[", and the description starts right after the "]". A count of 0, text that
  // is no number, or brackets that are absent, unclosed or reversed give no record. The zero fill
  // counts the sign, so -3 becomes -03.
  const std::vector<Case> cases = {
      {"FILENAME.ZIP [5]Some text", record("005", "FILENAME.ZIP", "Some text")},
      {"TOOLS.ZIP    [1]Disk tools", record("001", "TOOLS.ZIP   ", "Disk tools")},
      {"GAMES.ZIP    Top [3] games", record("003", "GAMES.ZIP   ", " games")},
      {"a.zip        [12] x", record("012", "A.ZIP       ", " x")},
      {"ZERO.ZIP     [0]none", ""},
      {"NONE.ZIP     no bracket", ""},
      {"OPEN.ZIP     [4 no close", ""},
      {"CLOSE.ZIP ]5[ x", ""},
      {"ABC.ZIP      [abc]", ""},
      {"BLANK.ZIP    [ 7]b", record("007", "BLANK.ZIP   ", "b")},
      {"WORD.ZIP     [7 files]w", record("007", "WORD.ZIP    ", "w")},
      {"NEG.ZIP      [-3]n", record("-03", "NEG.ZIP     ", "n")},
      {"BIG.ZIP      [1234]g", record("1234", "BIG.ZIP     ", "g")},
      {"X.ZIP [3] see [5]", record("003", "X.ZIP       ", " see [5]")},
      {"END.ZIP [9]", record("009", "END.ZIP     ", "")},
      {"TWELVECHARS1 [2]t", record("002", "TWELVECHARS1", "t")},
      {"  LEAD.ZIP [4]l", record("004", "  LEAD.ZIP  ", "l")},
      {"THIRTEENCHARS.ZIP [6]cut", record("006", "THIRTEENCHAR", "cut")},
      {"NOBLANK.ZIP[8]nb", record("008", "NOBLANK.ZIP[", "nb")},
      {"LONG.ZIP [2]" + desc90, record("002", "LONG.ZIP    ", desc90)},
      {"CR.ZIP [1]a\rb", record("001", "CR.ZIP      ", "ab")},
      // read in pieces of 119 characters: the rest is a line of its own
      {long_first + "Q [2]z", record("001", "P.ZIP       ", std::string(110, 'a')) +
                                  record("002", "Q           ", "z")},
  };
  std::string list, expected;
  for (const Case& c : cases) {
    list += c.line + "\r\n";
    expected += c.record;
  }
  // The last line has no line end, and its record must still get one.
  list += "LAST.ZIP [3]no line end";
  expected += record("003", "LAST.ZIP    ", "no line end");
  file("flsearch.ctl", dos_lines({"C:\\FILES 1"}));
  area("FILES", list);
  Outcome o = qox();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(master(), expected);

  // Only Ctrl-Z bytes to the end of the list end it; any other Ctrl-Z is
  // skipped, so the entries after it keep their columns. The same file in
  // an area listed twice gives two records.
  area("FILES", "A.ZIP [1]\r\n\x1A" "B.ZIP [2]b\x1A" "b\r\n\x1A\x1A" "C.ZIP [3]\r\n\x1A\x1A");
  // The second entry names the same directory in lower case and with a trailing backslash. Neither
  // difference may matter, and the repeat is not filtered out, so the records appear twice.
  file("flsearch.ctl", dos_lines({"C:\\FILES 1", "C:\\files\\ 1"}));
  o = qox();
  EXPECT_EQ(o.status, 0);
  const std::string once =
      record("001", "A.ZIP       ", "") + record("002", "B.ZIP       ", "bb") + record("003", "C.ZIP       ", "");
  EXPECT_EQ(master(), once + once);
}

// QOX reads its lists in blocks of 64 KiB. Each line below is placed so
// that a block ends after its first k bytes, for many k; filler lines
// without a bracket give no records.
TEST_F(Qox, LinesAcrossTheReadBlocksFollowTheSameRules) {
  // The cuts hit their target only while this equals the size of the blocks in which qox reads.
  // With another value the test could still pass, but without testing the block ends.
  constexpr size_t kBlock = 64 * 1024;
  // "LONG.ZIP [2]" has 12 characters, so 107 more fill a piece of 119 and the Q that follows
  // starts the next one.
  const std::string a107(107, 'a');
  struct Case {
    std::string line;    // as it stands in the list, line end included
    std::string record;  // expected record(s)
    // How many bytes of the line lie before the block end. The values sit around the risky places:
    // 118 to 120 around the 119-character limit, 12 just after the carriage return inside CR.ZIP's
    // text, and 14 between its closing carriage return and line feed.
    std::vector<size_t> ks;
  };
  std::vector<Case> cases = {
      {"SPLIT.ZIP [12]across the block\r\n", record("012", "SPLIT.ZIP   ", "across the block"), {}},
      // 119 characters, then the rest read as a line of its own
      {"LONG.ZIP [2]" + a107 + "Q [3]z\r\n",
       record("002", "LONG.ZIP    ", a107) + record("003", "Q           ", "z"), {1, 60, 118, 119, 120, 124}},
      {"CR.ZIP [1]a\rb\r\n", record("001", "CR.ZIP      ", "ab"), {10, 11, 12, 13, 14}},
      {"LF.ZIP [4]lf only\n", record("004", "LF.ZIP      ", "lf only"), {16, 17}},
  };
  // The first line is tried with a cut at each place inside it, from after its first byte to
  // between its carriage return and line feed.
  for (size_t k = 1; k < cases[0].line.size(); ++k) cases[0].ks.push_back(k);

  std::string list, expected;
  for (const Case& c : cases) {
    for (size_t k : c.ks) {
      // Fill up to k bytes before the next block's start.
      size_t boundary = (list.size() / kBlock + 1) * kBlock;
      // Too little room before this block end: take the next one, or the unsigned gap would wrap.
      // With 65530 bytes in the list and k = 10, only 6 bytes are left before 65536, so the end
      // moves to 131072 and the gap becomes 65532.
      if (boundary - list.size() < k + 1) boundary += kBlock;
      size_t gap = boundary - k - list.size();
      while (gap > 0) {
        // Filler lines of at most 90 bytes stay well below 119 characters, so none is split in
        // two. A rest of one byte is a bare line feed, because n - 2 would wrap there; a rest of
        // two is just a line end.
        size_t n = std::min<size_t>(gap, 90);
        list += n == 1 ? std::string("\n") : std::string(n - 2, 'x') + "\r\n";
        gap -= n;
      }
      // Checks the fixture itself. With a wrong position the run could pass without a line ever
      // crossing a block end, so the test stops here.
      ASSERT_EQ(list.size() % kBlock, kBlock - k);
      list += c.line;
      expected += c.record;
    }
  }
  file("flsearch.ctl", dos_lines({"C:\\FILES 1"}));
  area("FILES", list);
  Outcome o = qox();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(master(), expected);
}

// The third list ends the run at once: the repeated C:\ONE after it is never opened, and the
// interpreter is not started. The two records already taken stay in the order read, 001 before
// 005, where the sort would have put 005 first.
TEST_F(Qox, MissingListAfterTwoGoodOnesLeavesTheirRecordsUnsorted) {
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  area("TWO", dos_lines({"TWO.ZIP [5]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1", "C:\\TWO 1", "C:\\NOWHERE 1", "C:\\ONE 1"}));
  Outcome o = qox();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kBanner + progress("C:\\ONE\\files.bbs") + progress("C:\\TWO\\files.bbs") +
                       progress("C:\\NOWHERE\\files.bbs") + kOpenError);
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", "") + record("005", "TWO.ZIP     ", ""));
  EXPECT_FALSE(interpreter_ran());
}

TEST_F(Qox, UnreadableListEndsTheRunLikeAMissingOne) {
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  make_dirs(drive + "/BAD");
  // A local object that stays in scope until the test ends, so the file is still unreadable while
  // qox runs.
  testing_support::UnreadableFile bad(drive + "/BAD/files.bbs");
  file("flsearch.ctl", dos_lines({"C:\\ONE 1", "C:\\BAD 1"}));
  Outcome o = qox();
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, kBanner + progress("C:\\ONE\\files.bbs") + progress("C:\\BAD\\files.bbs") + kOpenError);
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", ""));
  EXPECT_FALSE(interpreter_ran());
}

// Unlike an unreadable file list, this does not stop the run. The list counts as empty, so there
// is no count message and no file is left out.
TEST_F(Qox, UnreadableExclusionListEndsEmpty) {
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  testing_support::UnreadableFile bad(bbs + "/qox.cfg");
  Outcome o = qox();
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, kBanner + progress("C:\\ONE\\files.bbs") + kSorting + kInterpreterSays);
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", ""));
}

TEST_F(Qox, MissingControlFile) {
  file("mainlist.qox", "old\r\n");
  // The second pass shows the order of the steps: qox.cfg is read and counted before the control
  // file is looked for. In both passes the old master list survives, so it is not created until
  // the control file has been opened.
  for (bool with_cfg : {false, true}) {
    SCOPED_TRACE(with_cfg);
    if (with_cfg) file("qox.cfg", dos_lines({"A", "B"}));
    Outcome o = qox();
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kBanner + (with_cfg ? count_message(2) : "") + kMissingControl);
    EXPECT_EQ(master(), "old\r\n");
    EXPECT_FALSE(interpreter_ran());
  }
}

TEST_F(Qox, InterpreterThatCannotBeHandedTheCommand) {
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  const std::string expected_out = kBanner + progress("C:\\ONE\\files.bbs") + kSorting;

  RunOptions none;
  none.unset = {"COMSPEC"};
  Outcome o = qox({}, none);
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.out, expected_out);
  // The list is complete although the sort could not be started; only the hand-off fails.
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", ""));

}

// A sort that fails, or an interpreter that cannot be started, is a failure
// of the run: one line on standard error names it, the exit status is 2, and
// the console texts on standard output are those of a complete run.
TEST_F(Qox, InterpreterThatCannotBeStartedEndsWithStatus2) {
  if (testing_support::under_emulator()) GTEST_SKIP() << testing_support::kEmulatorHidesFailedStarts;
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  const std::string missing_shell = tmp / "no-such-shell";
  RunOptions opt;
  opt.env = {{"COMSPEC", missing_shell}};
  Outcome o = qox({}, opt);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, kBanner + progress("C:\\ONE\\files.bbs") + kSorting);
  const std::string err = "qox: the sort failed: COMSPEC=" + missing_shell + " cannot be started\n";
  // Must be fatal: with a shorter text the unsigned difference below would wrap, and substr would
  // throw instead of reporting what was written.
  ASSERT_GE(o.err.size(), err.size()) << o.err;
  EXPECT_EQ(o.err.substr(o.err.size() - err.size()), err);
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", ""));
}

TEST_F(Qox, SortThatFailsEndsWithStatus2) {
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  const std::string before_sort = kBanner + progress("C:\\ONE\\files.bbs") + kSorting;
  const std::string command = "\"qsort /-1:3 /l5:12 mainlist.qox\"";
  const std::string path = testing_support::path_with_programs();
  const std::string shell = testing_support::interpreter();
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    std::string out, err;
  } cases[] = {
      {"the interpreter's status", {{"QOX_TEST_STATUS", "7"}}, before_sort + kInterpreterSays,
       "qox: the sort failed: COMSPEC=" + interpreter + " ran " + command + " with exit status 7\n"},
      {"no qsort on the PATH", {{"COMSPEC", shell}, {"PATH", "/nowhere"}}, before_sort,
       "qox: the sort failed: COMSPEC=" + shell + " ran " + command + " with exit status " +
           std::to_string(testing_support::command_not_found_status()) + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions opt;
    opt.env = c.env;
    Outcome o = qox({}, opt);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, c.out);
    // The shell's own complaint about qsort comes first.
    ASSERT_GE(o.err.size(), c.err.size()) << o.err;
    EXPECT_EQ(o.err.substr(o.err.size() - c.err.size()), c.err);
    EXPECT_EQ(master(), record("001", "ONE.ZIP     ", ""));
  }

  // qsort's own failure: a link planted at its temporary name stops it, and
  // neither the master list nor the link's target changes (a hard link
  // where the host makes no symbolic one).
  area("ONE", dos_lines({"ONE.ZIP [1]", "TWO.ZIP [2]"}));
  const std::string outside = tmp / "outside.txt";
  write_bytes(outside, "not ours\n");
  // The name is the one that temporary_name() in qsort derives from mainlist.qox: the extension is
  // replaced by .$$$. If that rule changes, the link no longer stands in the way and the sort
  // succeeds.
  ASSERT_TRUE(testing_support::make_symlink(outside, bbs + "/mainlist.$$$") ||
              testing_support::make_hard_link(outside, bbs + "/mainlist.$$$"));
  RunOptions opt;
  opt.env = {{"COMSPEC", shell}, {"PATH", path}};
  Outcome o = qox({}, opt);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "qsort: cannot write the sorted copy of mainlist.qox (" + testing_support::host_path(bbs + "/mainlist.qox") +
                       "): access denied; the file is unchanged\n"
                       "qox: the sort failed: COMSPEC=" + shell + " ran " + command + " with exit status 1\n");
  // 001 before 002 is the unsorted order, since the count key puts the highest first. This shows
  // that the list was left as qox wrote it.
  EXPECT_EQ(master(), record("001", "ONE.ZIP     ", "") + record("002", "TWO.ZIP     ", ""));
  EXPECT_EQ(read_bytes(outside), "not ours\n");
}

TEST_F(Qox, MasterListThatCannotBeWrittenIsNoSuccess) {
  // Records enough to need more than one write of the list.
  std::string list, one = "NAME.ZIP [1]" + std::string(80, 'x') + "\r\n";
  // One record takes 17 columns for count, name and blanks, 80 for the description and 2 for the
  // line end: 99 bytes, so 300 make 29700. The limit of 27000 is passed only near the end, the
  // limit of 1000 early on.
  for (int i = 0; i < 300; ++i) list += one;
  area("ONE", list);
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  const std::string read_one = progress("C:\\ONE\\files.bbs");

  struct Case {
    const char* what;
    long size_limit;
    bool read_only;
    std::string out;
  };
  // The read-only case expects no progress message, since the master list is created before the
  // first area is opened. In the other two the area has been announced by the time the write
  // fails.
  const std::vector<Case> cases = {
      {"read-only list", -1, true, kBanner + kWriteError},
      {"disk full on the last write", 27000, false, kBanner + read_one + kWriteError},
      {"disk full in the middle", 1000, false, kBanner + read_one + kWriteError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = bbs + "/mainlist.qox";
    // Makes the list writable again after the read-only case; otherwise the old contents could not
    // be put back for the next one.
    chmod(path.c_str(), 0644);
    write_bytes(path, "old\r\n");
    if (c.read_only) chmod(path.c_str(), 0444);
    RunOptions opt;
    opt.file_size_limit = c.size_limit;
    Outcome o = qox({}, opt);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_FALSE(interpreter_ran());
    if (c.read_only) {
      EXPECT_EQ(master(), "old\r\n");
    }
  }
}

// Every failure end also writes one line on standard error, for the
// operator's cron mail: what failed, on which file, where its DOS name leads
// (or where it stopped) and why. Standard output keeps its texts.
TEST_F(Qox, EveryFailureEndSaysWhatFailedOnStandardError) {
  std::string big, one = "NAME.ZIP [1]" + std::string(80, 'x') + "\r\n";
  for (int i = 0; i < 300; ++i) big += one;
  struct Case {
    const char* what;
    // Turns a working installation into the failing one. It runs after the defaults are in place,
    // so it only has to change what its case is about.
    std::function<void()> make;
    std::vector<std::string> args;
    long size_limit;
    int status;
    std::string err;
  } cases[] = {
      {"no flsearch.ctl", [&] { std::filesystem::remove(bbs + "/flsearch.ctl"); }, {}, -1, 1,
       "cannot open flsearch.ctl (" + testing_support::host_path(bbs + "/flsearch.ctl") + "): file not found"},
      {"an area's directory missing", [&] { file("flsearch.ctl", dos_lines({"C:\\ONE 1", "C:\\NOWHERE 1"})); }, {},
       -1, 1, "cannot open C:\\NOWHERE\\files.bbs (directory NOWHERE not found under " + testing_support::host_path(drive) + "): path not found"},
      // The common mistake: no level after the directory, so its name takes
      // the line feed, which the line shows as \x0A; the CR was dropped.
      {"an area line without its level", [&] { file("flsearch.ctl", dos_lines({"C:\\ONE 1", "C:\\FILES"})); }, {},
       -1, 1,
       "cannot open C:\\FILES\\x0A\\files.bbs (directory FILES\\x0A not found under " + testing_support::host_path(drive) +
           "): path not found"},
      {"an area's list missing", [&] { std::filesystem::remove(drive + "/ONE/FILES.BBS"); }, {}, -1, 1,
       "cannot open C:\\ONE\\files.bbs (" + testing_support::host_path(drive + "/ONE/files.bbs") + "): file not found"},
      {"an unreadable list",
       [&] {
         // The regular list goes first, so that files.bbs can lead only to the link. On Linux
         // /proc/self/mem can be opened, but reading from its start fails, which gives an error on
         // reading rather than on opening.
         std::filesystem::remove(drive + "/ONE/FILES.BBS");
         testing_support::make_symlink("/proc/self/mem", drive + "/ONE/files.bbs");
       },
       {}, -1, 1, "cannot read C:\\ONE\\files.bbs (" + testing_support::host_path(drive + "/ONE/files.bbs") + "): general failure"},
      {"a read-only master list",
       [&] {
         file("mainlist.qox", "old\r\n");
         chmod((bbs + "/mainlist.qox").c_str(), 0444);
       },
       {}, -1, 1,
       "cannot create mainlist.qox (" + testing_support::host_path(bbs + "/mainlist.qox") + "): access denied"},
      {"a full disk", [&] { area("ONE", big); }, {}, 1000, 1,
       "cannot write mainlist.qox (" + testing_support::host_path(bbs + "/mainlist.qox") + "): disk full"},
      {"no COMSPEC", [] {}, {}, -1, 255, "cannot run the sort: COMSPEC is not set"},
      {"a level that is no number", [] {}, {"x"}, -1, 1,
       "cannot take \"x\" for a security level: give a number other than 0, or none"},
      {"a level holding control bytes", [] {}, {"x\x01\x7F\x1B[2J"}, -1, 1,
       "cannot take \"x\\x01\\x7F\\x1B[2J\" for a security level: give a number other than 0, or none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "an unreadable list" && testing_support::on_windows()) {
      std::printf("[ SKIPPED  ] %s: a file that opens but cannot be read needs /proc\n", c.what);
      continue;
    }
    chmod((bbs + "/mainlist.qox").c_str(), 0644);  // a read-only one is not removed on Windows
    // Both directories are rebuilt for each case, so that a link, a read-only list or a changed
    // control file from one case cannot cause the failure expected in the next.
    std::filesystem::remove_all(bbs);
    std::filesystem::remove_all(drive);
    make_dirs(bbs);
    area("ONE", dos_lines({"ONE.ZIP [1]"}));
    file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
    c.make();
    RunOptions opt;
    opt.file_size_limit = c.size_limit;
    // Status 255 is expected only where COMSPEC is not set, so it also serves as the mark for that
    // case.
    if (c.status == 255) opt.unset = {"COMSPEC"};
    Outcome o = qox(c.args, opt);
    EXPECT_EQ(o.status, c.status);
    // Compares the whole of standard error, so a second line or a message from elsewhere fails the
    // test as well.
    EXPECT_EQ(o.err, "qox: " + c.err + "\n");
  }
}

// Runs the real interpreter and the real qsort. The counts are compared as numbers, highest first,
// with -02 last. 12345 is two digits wider than its key, so the name key for that line starts at
// column 7 instead of 5. Among the counts of 005 the names decide, A.ZIP before B.ZIP, and the two
// A.ZIP records tie on both keys, so "a" stays ahead of "again" as in the area order.
TEST_F(Qox, RealChainLeavesTheListSorted) {
  area("ONE", dos_lines({"B.ZIP [5]b", "OLD.ZIP [-2]o", "HUGE.ZIP [12345]h", "A.ZIP [5]a"}));
  area("TWO", dos_lines({"MID.ZIP [1000]m", "C.ZIP [999]c", "A.ZIP [5]again"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1", "C:\\TWO 1"}));
  RunOptions opt;
  opt.env["COMSPEC"] = testing_support::interpreter();
  opt.env["PATH"] = testing_support::path_with_programs();
  Outcome o = qox({}, opt);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(master(), record("12345", "HUGE.ZIP    ", "h") + record("1000", "MID.ZIP     ", "m") +
                          record("999", "C.ZIP       ", "c") + record("005", "A.ZIP       ", "a") +
                          record("005", "A.ZIP       ", "again") + record("005", "B.ZIP       ", "b") +
                          record("-02", "OLD.ZIP     ", "o"));
}

}  // namespace

// A break request (Ctrl-C reaches the whole foreground group) ends QOX as
// the host ends any program: it is not held back or ignored.
TEST_F(Qox, BreakRequestEndsTheRun) {
  if (testing_support::on_windows())
    GTEST_SKIP() << "a console control event needs a console shared with the test, which it has not";
  area("ONE", dos_lines({"ONE.ZIP [1]"}));
  file("flsearch.ctl", dos_lines({"C:\\ONE 1"}));
  const std::string sender = tmp / "interp.sh";
  // $PPID is the process that started the script, which is qox, so the signal arrives while qox is
  // waiting for its interpreter.
  write_bytes(sender, "#!/bin/sh\nkill -INT $PPID\n");
  chmod(sender.c_str(), 0755);
  RunOptions opt;
  opt.env["COMSPEC"] = sender;
  Outcome o = qox({}, opt);
  // Death by a signal is reported in the shell's way, as 128 plus the signal number: 130 for
  // SIGINT. An ordinary failure status here would mean that qox had caught the signal and carried
  // on.
  EXPECT_EQ(o.status, 128 + SIGINT);
}

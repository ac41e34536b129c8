// Text files on real temporary files: the field rule, line finishing across
// block boundaries, Ctrl-Z, opening and closing, states and pending codes,
// buffering, and host failures through the fault seam. Every operation runs
// quiet so that a failure shows as a code instead of ending the test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "platform/fault_plan.h"
#include "tests/support/test_support.h"

using namespace common;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::letters;
using testing_support::write_bytes;

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::forget_names();
    io_result();
    platform::disarm_fault();
    platform::reset_op_counts();
  }
  void TearDown() override {
    platform::disarm_fault();
    io_result();
  }
  std::string path(const std::string& name) { return dir_ / name; }
  // Makes the nth call of the fault's operation, counted from now, fail.
  static void arm(const platform::Fault& fault) {
    platform::reset_op_counts();
    platform::arm_fault(fault);
  }

  // Opens `name` holding `bytes` for reading.
  void open_with(TextFile& f, const std::string& bytes, const char* name = "in.txt") {
    write_bytes(path(name), bytes);
    bind_name(f, name);
    open_read(f);
    ASSERT_EQ(io_result(), 0);
  }

  // Reads every line into one field of capacity 255 until at_end.
  std::vector<std::string> all_lines(TextFile& f) {
    std::vector<std::string> lines;
    BoundedString<255> line;
    while (!at_end(f) && lines.size() < 100) {
      read_line(f, line);
      lines.emplace_back(line.view());
    }
    return lines;
  }

  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
  Quiet quiet_;
};

TEST_F(TextFileTest, FieldsCutALineByWidths) {
  TextFile f;
  open_with(f, "123 NAME.ZIP     Description\r\nab\r\n" + letters(90) + "\r\nlast\r\n");
  BoundedString<4> a;
  BoundedString<13> b;
  BoundedString<65> c;
  read_line(f, a, b, c);
  EXPECT_EQ(a.view(), "123 ");
  EXPECT_EQ(b.view(), "NAME.ZIP     ");
  EXPECT_EQ(c.view(), "Description");
  // A short line: the fields that begin at or after its CR are empty.
  read_line(f, a, b, c);
  EXPECT_EQ(a.view(), "ab");
  EXPECT_EQ(b.view(), "");
  EXPECT_EQ(c.view(), "");
  // A long line: columns 1-4, 5-17, 18-82, the rest skipped with the line end.
  read_line(f, a, b, c);
  std::string l = letters(90);
  EXPECT_EQ(a.view(), l.substr(0, 4));
  EXPECT_EQ(b.view(), l.substr(4, 13));
  EXPECT_EQ(c.view(), l.substr(17, 65));
  read_line(f, a);
  EXPECT_EQ(a.view(), "last");
  EXPECT_TRUE(at_end(f));
  EXPECT_EQ(io_result(), 0);
}

TEST_F(TextFileTest, LineRules) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;  // one field of 255 per read, until at_end
    bool lf_ends_lines = false;
  } cases[] = {
      {"CR LF ends lines", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone LF is a character", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"CR without LF ends a line", "a\rb\r\nc", {"a", "b", "c"}},
      {"CR CR LF is an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"last line without line end", "x\r\nlast", {"x", "last"}},
      {"300 characters", letters(300) + "\r\nnext\r\n", {letters(255), "next"}},
      // Only Ctrl-Z bytes to the end of the data are the end mark; any other
      // Ctrl-Z is skipped, and the text after it keeps its columns.
      {"closing Ctrl-Z bytes end the data", "l1\r\nl2\r\n\x1A\x1A\x1A", {"l1", "l2"}},
      {"stray Ctrl-Z before a line", "l1\r\n\x1A\x1Al2\r\n\x1Al3\r\n\x1A", {"l1", "l2", "l3"}},
      {"stray Ctrl-Z inside a line", "ab\x1A" "cd\r\n", {"abcd"}},
      {"stray Ctrl-Z between CR and LF", "a\r\x1A\nb", {"a", "b"}},
      {"only Ctrl-Z bytes", "\x1A\x1A", {}},
      {"lone LF ends a line where asked", "a\nb\r\nc\rd\n\re\n", {"a", "b", "c", "d", "", "e"}, true},
      {"LF before a stray Ctrl-Z", "a\n\x1A" "b\n\x1A", {"a", "b"}, true},
      {"empty file", "", {}},
      {"NUL and high bytes are characters", std::string("a\0\xB3\xFF", 4) + "\r\n",
       {std::string("a\0\xB3\xFF", 4)}},
  };
  for (const Case& c : cases) {
    TextFile f;
    f.lf_ends_lines = c.lf_ends_lines;
    open_with(f, c.bytes);
    EXPECT_EQ(all_lines(f), c.lines) << c.what;
    EXPECT_EQ(io_result(), 0) << c.what;
    close(f);
  }
}

// Lines whose end or whose field cut falls on either side of the 128-byte
// block boundary: the CR at the last byte of a block and its LF in the next.
TEST_F(TextFileTest, BlockBoundaries) {
  for (size_t k = 122; k <= 134; ++k) {
    TextFile f;
    std::string first = letters(k);
    open_with(f, first + "\r\nsecond\r\n" + letters(k) + "\rthird");
    BoundedString<255> whole;
    read_line(f, whole);
    EXPECT_EQ(whole.view(), first) << k;
    BoundedString<4> head;
    read_line(f, head);
    EXPECT_EQ(head.view(), "seco") << k;
    BoundedString<100> part;
    BoundedString<100> rest;
    read_line(f, part, rest);
    EXPECT_EQ(std::string(part.view()) + std::string(rest.view()), first) << k;
    read_line(f, whole);
    EXPECT_EQ(whole.view(), "third") << k;
    EXPECT_TRUE(at_end(f)) << k;
    close(f);
  }
  // Runs of Ctrl-Z bytes across the block boundary: stray ones before text,
  // the end mark when nothing follows.
  TextFile f;
  open_with(f, letters(128) + "\x1A" "after");
  EXPECT_EQ(all_lines(f), std::vector<std::string>{letters(128) + "after"});
  open_with(f, letters(100) + "\r\n" + std::string(300, '\x1A') + "after\r\n");
  EXPECT_EQ(all_lines(f), (std::vector<std::string>{letters(100), "after"}));
  open_with(f, letters(100) + "\r\n" + std::string(300, '\x1A'));
  EXPECT_EQ(all_lines(f), std::vector<std::string>{letters(100)});
  EXPECT_TRUE(at_end_mark(f));
  close(f);
  // Short line skipped to its end when only the first field is read.
  open_with(f, letters(127) + "\r\n" + "x\r\n");
  BoundedString<1> one;
  read_line(f, one);
  read_line(f, one);
  EXPECT_EQ(one.view(), "x");
}

// The field rule against a plain byte-by-byte model of it, on lines whose
// CRs, LFs and Ctrl-Z fall at every offset of the 128-byte blocks and of the
// 16-byte groups that the scan compares at once, with and without LF-only
// line ends. The model drops the closing run of Ctrl-Z bytes and every
// other Ctrl-Z, then cuts what is left.
TEST_F(TextFileTest, FieldRuleMatchesAByteModelAtEveryOffset) {
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 80; ++round) {
    const bool lf = round % 2 == 1;
    std::string data;
    while (data.size() < 700) {
      uint32_t r = next() % 40;
      if (r == 0) data += '\r';
      else if (r == 1) data += '\n';
      else if (r == 2) data += "\r\n";
      else if (r == 3 && round % 4 >= 2) data += std::string(1 + next() % 3, '\x1A');
      else data += static_cast<char>(0x20 + next() % 0x5F);
    }
    if (round % 8 >= 6) data += std::string(1 + next() % 200, '\x1A');
    std::string text = data.substr(0, data.find_last_not_of('\x1A') + 1);
    text.erase(std::remove(text.begin(), text.end(), '\x1A'), text.end());
    // The model: fields of 5, 17 and 40 characters, then the line skip.
    std::vector<std::string> expected;
    size_t at = 0;
    auto stops = [&](size_t i) { return i >= text.size() || text[i] == '\r' || (lf && text[i] == '\n'); };
    while (at < text.size()) {
      std::string fields;
      for (size_t cap : {5, 17, 40}) {
        size_t n = 0;
        while (n < cap && !stops(at)) fields += text[at++], ++n;
        fields += '|';
      }
      while (!stops(at)) ++at;
      if (at < text.size() && text[at] == '\r') {
        ++at;
        if (at < text.size() && text[at] == '\n') ++at;
      } else if (at < text.size()) {
        ++at;  // the LF
      }
      expected.push_back(fields);
    }
    TextFile f;
    f.lf_ends_lines = lf;
    open_with(f, data);
    std::vector<std::string> got;
    BoundedString<5> a;
    BoundedString<17> b;
    BoundedString<40> c;
    while (!at_end(f) && got.size() < expected.size() + 5) {
      read_line(f, a, b, c);
      got.push_back(std::string(a.view()) + "|" + std::string(b.view()) + "|" + std::string(c.view()) + "|");
    }
    EXPECT_EQ(got, expected) << round;
    EXPECT_EQ(at_end_mark(f), data.back() == '\x1A') << round;
    close(f);
  }
}

// read_whole_line: how each line ends, and the place after it, on the
// rules; then against the calls it stands for (read, the rest skipped by
// read while not at_line_end, at_end and at_end_mark, read_line) on the
// same bytes, field, result and position alike. The calls cannot tell a
// CR that ends the data (LastCR) from any other line end.
TEST_F(TextFileTest, ReadWholeLineIsTheCallsItReplaces) {
  struct Line {
    std::string text;
    LineEnd end;
    uint64_t position;  // after it
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<Line> lines;  // read until DataEnd or EndMark
    bool lf_ends_lines = false;
  } cases[] = {
      {"CR LF, then a last line cut short", "ab\r\ncd", {{"ab", LineEnd::Line, 4}, {"cd", LineEnd::DataEnd, 6}}},
      {"CR LF at the end", "ab\r\n", {{"ab", LineEnd::Line, 4}, {"", LineEnd::DataEnd, 4}}},
      {"last line closed by the end mark", "ab\r\ncd\x1A\x1A", {{"ab", LineEnd::Line, 4}, {"cd", LineEnd::EndMark, 8}}},
      {"end mark after the line end", "ab\r\x1A\x1A", {{"ab", LineEnd::Line, 5}, {"", LineEnd::EndMark, 5}}},
      {"stray Ctrl-Z inside and between CR and LF", "a\x1A" "b\r\x1A\nc\r",
       {{"ab", LineEnd::Line, 6}, {"c", LineEnd::LastCR, 8}, {"", LineEnd::DataEnd, 8}}},
      {"lone LF a character", "a\nb\r", {{"a\nb", LineEnd::LastCR, 4}, {"", LineEnd::DataEnd, 4}}},
      // A CR that ends the data may be the first half of a CR LF.
      {"CR the last byte", "ab\r\ncd\r", {{"ab", LineEnd::Line, 4}, {"cd", LineEnd::LastCR, 7}}, true},
      {"lone CR, then more", "ab\rcd\r\n", {{"ab", LineEnd::Line, 3}, {"cd", LineEnd::Line, 7}}, true},
      {"CR before the end mark", "ab\r\x1A", {{"ab", LineEnd::Line, 4}, {"", LineEnd::EndMark, 4}}, true},
      {"CR before stray Ctrl-Z at the end", "ab\r\x1A\x1A", {{"ab", LineEnd::Line, 5}}},
      {"lone LF ends a line where asked", "a\nb\r\n", {{"a", LineEnd::Line, 2}, {"b", LineEnd::Line, 5}, {"", LineEnd::DataEnd, 5}}, true},
      {"longer than the field: the rest skipped", letters(300) + "\r\nx\x1A",
       {{letters(255), LineEnd::Line, 302}, {"x", LineEnd::EndMark, 304}}},
      {"empty file", "", {{"", LineEnd::DataEnd, 0}}},
  };
  for (const Case& c : cases) {
    TextFile f;
    f.lf_ends_lines = c.lf_ends_lines;
    open_with(f, c.bytes);
    for (const Line& expected : c.lines) {
      BoundedString<255> text = "stale";
      EXPECT_EQ(read_whole_line(f, text), expected.end) << c.what << ": " << expected.text;
      EXPECT_EQ(text.view(), expected.text) << c.what;
      EXPECT_EQ(position(f), expected.position) << c.what << ": " << expected.text;
    }
    EXPECT_EQ(io_result(), 0) << c.what;
    close(f);
  }

  uint32_t seed = 4711;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
  for (int round = 0; round < 60; ++round) {
    std::string data;
    while (data.size() < 1500) {
      uint32_t r = next() % 60;
      if (r == 0) data += '\r';
      else if (r == 1) data += '\n';
      else if (r == 2) data += "\r\n";
      else if (r == 3) data += std::string(1 + next() % 3, '\x1A');
      else if (r == 4) data += letters(200 + next() % 150);
      else data += static_cast<char>(0x20 + next() % 0x5F);
    }
    if (round % 3 == 1) data += std::string(1 + next() % 200, '\x1A');
    if (round % 3 == 2) data += "\r\n";
    TextFile whole, calls;
    whole.lf_ends_lines = calls.lf_ends_lines = round % 2 == 1;
    open_with(whole, data, "whole.txt");
    open_with(calls, data, "calls.txt");
    for (int line = 0;; ++line) {
      BoundedString<255> a, b, rest;
      LineEnd got = read_whole_line(whole, a);
      read(calls, b);
      while (!at_line_end(calls)) read(calls, rest);
      LineEnd expected = !at_end(calls) ? LineEnd::Line : at_end_mark(calls) ? LineEnd::EndMark : LineEnd::DataEnd;
      read_line(calls);
      ASSERT_EQ(got == LineEnd::LastCR ? LineEnd::Line : got, expected) << round << " line " << line;
      ASSERT_EQ(a.view(), b.view()) << round << " line " << line;
      ASSERT_EQ(position(whole), position(calls)) << round << " line " << line;
      // LastCR exactly when the line end taken was the data's last byte, a CR.
      bool cr_last = position(whole) == data.size() && data.back() == '\r';
      ASSERT_EQ(got == LineEnd::LastCR, expected == LineEnd::Line && cr_last) << round << " line " << line;
      if (expected != LineEnd::Line) break;
      // The scan's own loop asks at_end before each line: a run of Ctrl-Z
      // bytes it takes is taken by both.
      ASSERT_EQ(at_end(whole), at_end(calls)) << round << " line " << line;
    }
    EXPECT_EQ(io_result(), 0) << round;
    close(whole);
    close(calls);
  }

  TextFile w;
  bind_name(w, "w.txt");
  BoundedString<10> text = "stale";
  EXPECT_EQ(read_whole_line(w, text), LineEnd::DataEnd);
  EXPECT_EQ(text.view(), "");
  EXPECT_EQ(io_result(), 104);
}

TEST_F(TextFileTest, AtEndConsumesNothingAndReadsAfterCtrlZAreEmpty) {
  TextFile f;
  open_with(f, "l1\r\nl2\r\n\x1A\x1A");
  EXPECT_FALSE(at_end(f));
  EXPECT_FALSE(at_end(f));
  BoundedString<10> a, b;
  read_line(f, a);
  EXPECT_EQ(a.view(), "l1");  // at_end took nothing away
  read_line(f, a);
  EXPECT_TRUE(at_end(f));
  for (int i = 0; i < 3; ++i) {
    a = "x";
    b = "y";
    read_line(f, a, b);
    EXPECT_EQ(a.view(), "");
    EXPECT_EQ(b.view(), "");
    EXPECT_TRUE(at_end(f));
  }
  EXPECT_EQ(io_result(), 0);
  // A file ending with CR LF is at its end right after its last line.
  open_with(f, "only\r\n");
  read_line(f, a);
  EXPECT_TRUE(at_end(f));
}

TEST_F(TextFileTest, AtLineEndAndPartialReads) {
  TextFile f;
  open_with(f, "ab\rc\x1A");
  BoundedString<1> one;
  EXPECT_FALSE(at_line_end(f));
  read(f, one);
  read(f, one);
  EXPECT_EQ(one.view(), "b");
  EXPECT_TRUE(at_line_end(f));  // at the CR
  read(f, one);
  EXPECT_EQ(one.view(), "");  // read does not finish the line
  read_line(f);
  read(f, one);
  EXPECT_EQ(one.view(), "c");
  EXPECT_TRUE(at_line_end(f));  // at the Ctrl-Z
  EXPECT_TRUE(at_end_mark(f));
  EXPECT_EQ(io_result(), 0);
  TextFile w;
  bind_name(w, "w.txt");
  EXPECT_FALSE(at_line_end(w));
  EXPECT_EQ(io_result(), 104);
  EXPECT_FALSE(at_end_mark(w));
  EXPECT_EQ(io_result(), 104);
}

// The end mark is told apart from the plain end of the data.
TEST_F(TextFileTest, AtEndMarkOnlyAtACtrlZ) {
  TextFile f;
  BoundedString<10> a;
  open_with(f, "x\r\n");
  EXPECT_FALSE(at_end_mark(f));
  read_line(f, a);
  EXPECT_TRUE(at_end(f));
  EXPECT_FALSE(at_end_mark(f));  // physical end, no mark
  open_with(f, "x\r\n\x1A");
  read_line(f, a);
  EXPECT_TRUE(at_end_mark(f));
  // A Ctrl-Z with text after it is no end mark.
  open_with(f, "x\r\n\x1Ay");
  read_line(f, a);
  EXPECT_FALSE(at_end_mark(f));
  EXPECT_FALSE(at_end(f));
  read_line(f, a);
  EXPECT_EQ(a.view(), "y");
  EXPECT_TRUE(at_end(f));
  EXPECT_FALSE(at_end_mark(f));
  open_with(f, "x\r\n\x1Ay\x1A");
  read_line(f, a);
  read_line(f, a);
  EXPECT_TRUE(at_end_mark(f));
  close(f);
}

// commit puts everything written so far on the disk without closing.
TEST_F(TextFileTest, CommitWritesOutTheBuffer) {
  TextFile w;
  bind_name(w, "w.txt");
  open_create(w);
  write(w, "abc");
  commit(w);
  EXPECT_EQ(io_result(), 0);
  EXPECT_EQ(read_bytes(path("w.txt")), "abc");
  write(w, "d");
  close(w);
  EXPECT_EQ(read_bytes(path("w.txt")), "abcd");
  commit(w);
  EXPECT_EQ(io_result(), 105);
}

TEST_F(TextFileTest, OpeningAgain) {
  TextFile f;
  open_with(f, "first\r\nsecond\r\n");
  BoundedString<20> a;
  read_line(f, a);
  read_line(f, a);
  open_read(f);  // open while reading: no error, starts at the first byte
  EXPECT_EQ(io_result(), 0);
  read_line(f, a);
  EXPECT_EQ(a.view(), "first");

  // Reopening a file being written writes its pending output first.
  TextFile w;
  bind_name(w, "w.txt");
  open_create(w);
  write(w, "pending");
  open_read(w);
  EXPECT_EQ(io_result(), 0);
  EXPECT_EQ(w.state, FileState::Reading);
  read_line(w, a);
  EXPECT_EQ(a.view(), "pending");

  // Creating over an existing file empties it before the first write.
  write_bytes(path("old.txt"), "old contents\r\n");
  platform::forget_names();  // made behind the layer's back, after it read the directory
  TextFile c;
  bind_name(c, "OLD.TXT");
  open_create(c);
  EXPECT_EQ(io_result(), 0);
  EXPECT_EQ(read_bytes(path("old.txt")), "");
  write(c, "new");
  close(c);
  EXPECT_EQ(read_bytes(path("old.txt")), "new");
}

TEST_F(TextFileTest, AppendCutsAtTheFirstCtrlZOfTheLast128Bytes) {
  std::string body = letters(200);
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"last byte Ctrl-Z", "abc\r\n\x1A", "abc\r\nNEW"},
      {"no Ctrl-Z", "abc", "abcNEW"},
      {"empty", "", "NEW"},
      {"only a Ctrl-Z", "\x1A", "NEW"},
      {"first of several", "ab\x1A" "cd\x1A" "ef", "abNEW"},
      {"Ctrl-Z more than 128 bytes before the end", "ab\x1A" + body, "ab\x1A" + body + "NEW"},
      {"Ctrl-Z exactly 128 bytes before the end", body.substr(0, 72) + "\x1A" + body.substr(0, 127),
       body.substr(0, 72) + "NEW"},
      {"Ctrl-Z 129 bytes before the end", body.substr(0, 72) + "\x1A" + body.substr(0, 128),
       body.substr(0, 72) + "\x1A" + body.substr(0, 128) + "NEW"},
  };
  for (const Case& c : cases) {
    write_bytes(path("log.txt"), c.before);
    TextFile f;
    bind_name(f, "log.txt");
    open_append(f);
    EXPECT_EQ(io_result(), 0) << c.what;
    write(f, "NEW");
    close(f);
    EXPECT_EQ(read_bytes(path("log.txt")), c.after) << c.what;
  }

  TextFile missing;
  bind_name(missing, "nothere.log");
  open_append(missing);
  EXPECT_EQ(io_result(), 2);
  EXPECT_EQ(missing.state, FileState::Closed);
  EXPECT_FALSE(testing_support::exists(path("nothere.log")));
}

// When the position cannot be found the open fails instead of writing over
// the start of the file.
TEST_F(TextFileTest, AppendFailsWhenItCannotSeek) {
  write_bytes(path("log.txt"), "keep\r\n");
  TextFile f;
  bind_name(f, "log.txt");
  arm({platform::Op::Seek, 1, EIO});
  open_append(f);
  EXPECT_EQ(io_result(), 162);
  EXPECT_EQ(f.state, FileState::Closed);
  write(f, "X");
  EXPECT_EQ(io_result(), 105);
  EXPECT_EQ(read_bytes(path("log.txt")), "keep\r\n");
}

TEST_F(TextFileTest, WritingItemsAndNoEndMark) {
  TextFile f;
  bind_name(f, "out.txt");
  open_create(f);
  BoundedString<5> s = "str";
  write_line(f, "a", 'b', 42, -7, s, static_cast<int16_t>(-32768));
  write(f, "tail");
  write(f);
  close(f);
  EXPECT_EQ(io_result(), 0);
  EXPECT_EQ(read_bytes(path("out.txt")), "ab42-7str-32768\r\ntail");
}

// Only full 128-byte blocks are written before a disk file is closed.
TEST_F(TextFileTest, DiskOutputMovesInFullBlocks) {
  TextFile f;
  bind_name(f, "big.txt");
  open_create(f);
  std::string expected;
  for (int i = 0; i < 30; ++i) {
    std::string piece = letters(static_cast<size_t>(i % 7 + 3));
    write(f, piece);
    expected += piece;
    // Each full buffer is handed to the platform layer as one write call;
    // what a stop leaves on the disk is tested on the driver program.
    EXPECT_EQ(platform::op_count(platform::Op::Write), expected.size() / 128) << i;
  }
  EXPECT_EQ(platform::op_count(platform::Op::Write), expected.size() / 128);
  close(f);
  EXPECT_EQ(read_bytes(path("big.txt")), expected);
}

// A file opened for writing on a character device passes each write call on.
TEST_F(TextFileTest, DeviceFlagPassesEachWriteCallOn) {
  testing_support::NullDevice null = testing_support::null_device();
  testing_support::set_env("DOSDRIVE_D", null.drive);
  TextFile dev, disk;
  bind_name(dev, null.name);
  open_create(dev);
  ASSERT_EQ(io_result(), 0);
  EXPECT_TRUE(dev.device);
  bind_name(disk, "disk.txt");
  open_create(disk);
  EXPECT_FALSE(disk.device);
  platform::reset_op_counts();
  write(dev, "ab");
  write_line(dev, "c");
  EXPECT_EQ(platform::op_count(platform::Op::Write), 2u);
  write(disk, "ab");
  write_line(disk, "c");
  EXPECT_EQ(platform::op_count(platform::Op::Write), 2u);
  close(dev);
  close(disk);
  testing_support::unset_env("DOSDRIVE_D");
}

TEST_F(TextFileTest, StateErrors) {
  BoundedString<10> field = "full";
  // Never bound: opening gives 102 and leaves it never bound; close gives 103.
  TextFile unbound;
  open_read(unbound);
  EXPECT_EQ(io_result(), 102);
  open_create(unbound);
  EXPECT_EQ(io_result(), 102);
  open_append(unbound);
  EXPECT_EQ(io_result(), 102);
  EXPECT_EQ(unbound.state, FileState::Unbound);
  close(unbound);
  EXPECT_EQ(io_result(), 103);

  // Closed: close 103, reads 104 (fields empty), writes 105.
  TextFile f;
  bind_name(f, "x.txt");
  close(f);
  EXPECT_EQ(io_result(), 103);
  read_line(f, field);
  EXPECT_EQ(field.view(), "");
  EXPECT_EQ(io_result(), 104);
  EXPECT_FALSE(at_end(f));
  EXPECT_EQ(io_result(), 104);
  write(f, "x");
  EXPECT_EQ(io_result(), 105);

  // Writing: reads 104; Reading: writes 105. Close twice: 103.
  open_create(f);
  write(f, "kept");
  read_line(f, field);
  EXPECT_EQ(io_result(), 104);
  close(f);
  EXPECT_EQ(io_result(), 0);
  close(f);
  EXPECT_EQ(io_result(), 103);
  open_read(f);
  write_line(f, "lost");
  EXPECT_EQ(io_result(), 105);
  close(f);
  EXPECT_EQ(read_bytes(path("x.txt")), "kept");
}

TEST_F(TextFileTest, PendingCodes) {
  write_bytes(path("in.txt"), "line\r\n");
  TextFile in, out, missing;
  bind_name(in, "in.txt");
  open_read(in);
  bind_name(out, "out.txt");
  open_create(out);
  bind_name(missing, "missing.txt");
  BoundedString<10> field;

  // While a code is pending, reads, writes and at_end in the right state do nothing.
  open_read(missing);
  field = "x";
  read_line(in, field);
  EXPECT_EQ(field.view(), "");
  EXPECT_FALSE(at_end(in));
  write_line(out, "nothing");
  EXPECT_EQ(io_result(), 2);
  read_line(in, field);
  EXPECT_EQ(field.view(), "line");  // the pending code kept the position

  // 104 and 105 replace a pending code.
  open_read(missing);
  read_line(out, field);
  EXPECT_EQ(io_result(), 104);
  open_read(missing);
  write(in, "x");
  EXPECT_EQ(io_result(), 105);
  open_read(missing);
  EXPECT_FALSE(at_end(out));
  EXPECT_EQ(io_result(), 104);

  // A failing open, close, erase or rename replaces it; a success leaves it.
  close(missing);
  open_read(missing);
  EXPECT_EQ(io_result(), 2);
  open_read(missing);
  close(missing);
  EXPECT_EQ(io_result(), 103);
  open_read(missing);
  erase(missing);  // 2 again
  rename_to(out, "in.txt");
  EXPECT_EQ(io_result(), 5);
  open_read(missing);
  open_read(in);
  EXPECT_EQ(io_result(), 2);
  open_read(missing);
  close(in);
  EXPECT_EQ(io_result(), 2);

  close(out);
  EXPECT_EQ(read_bytes(path("out.txt")), "");
}

TEST_F(TextFileTest, NamesEraseAndRename) {
  // Names are cut to 79 characters, both when bound and when renamed.
  std::string long_name = letters(100);
  TextFile f;
  bind_name(f, long_name);
  EXPECT_EQ(f.bound_name(), long_name.substr(0, 79));

  write_bytes(path("a.txt"), "AAA");
  write_bytes(path("b.txt"), "BBB");
  bind_name(f, "A.TXT");
  rename_to(f, "B.Txt");  // exists, case-blind
  EXPECT_EQ(io_result(), 5);
  EXPECT_EQ(f.bound_name(), "A.TXT");
  EXPECT_EQ(read_bytes(path("a.txt")), "AAA");
  EXPECT_EQ(read_bytes(path("b.txt")), "BBB");

  rename_to(f, "C" + long_name);
  EXPECT_EQ(io_result(), 0);
  std::string cut = ("C" + long_name).substr(0, 79);
  EXPECT_EQ(f.bound_name(), cut);
  EXPECT_EQ(read_bytes(path(cut)), "AAA");
  EXPECT_FALSE(testing_support::exists(path("a.txt")));

  TextFile g;
  bind_name(g, "nothere.txt");
  rename_to(g, "other.txt");
  EXPECT_EQ(io_result(), 2);
  erase(g);
  EXPECT_EQ(io_result(), 2);
  bind_name(g, "nodir\\x.txt");
  erase(g);
  EXPECT_EQ(io_result(), 3);
  open_create(g);
  EXPECT_EQ(io_result(), 3);
  bind_name(g, "b.txt");
  erase(g);
  EXPECT_EQ(io_result(), 0);
  EXPECT_FALSE(testing_support::exists(path("b.txt")));
}

// Host failures reach the program as DOS codes; after a failed write the
// buffer is empty and later output goes on.
TEST_F(TextFileTest, HostFailuresThroughTheSeam) {
  struct Case {
    platform::Fault fault;
    uint16_t code;
  } cases[] = {
      {{platform::Op::Write, 1, ENOSPC}, 101}, {{platform::Op::Write, 1, EDQUOT}, 101},
      {{platform::Op::Write, 1, 0, true}, 101}, {{platform::Op::Write, 1, EROFS}, 150},
      {{platform::Op::Write, 1, EIO}, 162},     {{platform::Op::Write, 1, EACCES}, 5},
  };
  for (const Case& c : cases) {
    for (bool in_items : {false, true}) {
      TextFile f;
      bind_name(f, "out.txt");
      open_create(f);
      arm(c.fault);
      // The first block is written and fails; the rest of the call is
      // dropped, also the items after the one that filled the block.
      if (in_items) write(f, letters(120), letters(10), "after", 'c', 7);
      else write(f, letters(130));
      EXPECT_EQ(io_result(), c.code);
      write(f, "z");
      close(f);
      EXPECT_EQ(io_result(), 0);
      platform::disarm_fault();
      std::string got = read_bytes(path("out.txt"));
      std::string prefix = c.fault.short_write ? letters(64) : "";
      EXPECT_EQ(got, prefix + "z") << c.code << (in_items ? " in items" : "");
    }
  }

  // A failed read leaves its code and acts as the end of the data.
  TextFile r;
  write_bytes(path("in.txt"), "abc\r\n");
  bind_name(r, "in.txt");
  open_read(r);
  arm({platform::Op::Read, 1, EIO});
  BoundedString<10> a = "x", b = "y";
  read_line(r, a, b);
  EXPECT_EQ(a.view(), "");
  EXPECT_EQ(b.view(), "");
  EXPECT_EQ(io_result(), 162);
  close(r);

  arm({platform::Op::Open, 1, EMFILE});
  open_read(r);
  EXPECT_EQ(io_result(), 4);
  EXPECT_EQ(r.state, FileState::Closed);
}

}  // namespace

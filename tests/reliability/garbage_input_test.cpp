// Hostile input end to end: binary logs, NUL bytes, lines of megabytes, no
// line ends, Ctrl-Z in odd places and file lists with CR but no LF. The
// programs finish, count only real download entries, and keep every byte of
// every list line but the counter.
#include <gtest/gtest.h>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::master_record;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

std::string binary_noise(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>((x >> 16) & 0xFF);
    if (c == '\x1A' || c == '\r') c = '\0';  // keep the log readable past it
  }
  return s;
}

// A download entry whose time stamp holds NUL bytes: the columns still hold.
constexpr char kNulStamped[] = "26-01-01\0\0\0\0\0\0\0  Download   C:\\FILES\\UTILS\\ARC.ZIP\r\n";

TEST(GarbageInput, CounterCountsOnlyRealEntriesInAHostileLog) {
  const std::string arc = log_line("26-01-01 16:00:", "Download", "C:\\FILES\\UTILS\\ARC.ZIP") + "\r\n";
  struct Case {
    const char* name;
    std::string tail;  // appended to the fixture's log
    int arc_downloads;
  } cases[] = {
      {"binary noise line, then an entry", binary_noise(5000) + "\r\n" + arc, 1},
      {"NUL bytes inside the stamp", std::string(kNulStamped, sizeof kNulStamped - 1), 1},
      {"a line of two megabytes", std::string(2 << 20, 'D') + "\r\n" + arc, 1},
      {"LF-only line ends", "a\nb\n" + arc.substr(0, arc.size() - 2) + "\n", 1},
      // A Ctrl-Z with text after it hides nothing and moves no column.
      {"Ctrl-Z before an entry", "\x1A" + arc, 1},
      {"Ctrl-Z inside an entry", arc.substr(0, 10) + "\x1A\x1A" + arc.substr(10), 1},
      {"closing Ctrl-Z bytes", arc + "\x1A\x1A\x1A", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    CounterFixture fx(tmp.path());
    write_bytes(fx.bbs() + "/system.log", CounterFixture::system_log() + c.tail);
    testing_support::Outcome o = fx.run();
    ASSERT_EQ(o.status, 0) << o.out.substr(0, 400);
    Left left = read_left(fx);
    ASSERT_TRUE(left.counts) << left.why;
    Counts want = CounterFixture::after(CounterFixture::initial(), CounterFixture::kDownloads);
    want.n[2] += c.arc_downloads;
    EXPECT_EQ(left.counts->n, want.n);
  }
}

// A file list whose lines end in CR alone, with NUL bytes, a line of 100 KB
// and a Ctrl-Z in the last line: only the counter of the matching line
// changes, every line comes out with CR LF, and no byte is lost but the
// Ctrl-Z.
TEST(GarbageInput, CounterKeepsEveryByteOfAHostileList) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  const std::string nul_line("NUL\0BYTE.ZIP [2]\0x", 18);
  const std::string long_line = "LONG.ZIP     [7]" + std::string(100000, 'x');
  write_bytes(fx.utils() + "/files.bbs", "ARC.ZIP      [9]Archiver\r" + nul_line + "\r" + long_line +
                                             "\rEDIT.ZIP     [12]Editor\x1A" + "junk\r\n");
  write_bytes(fx.bbs() + "/system.log",
              testing_support::dos_lines({log_line("26-01-01 10:00:", "Download", "C:\\FILES\\UTILS\\ARC.ZIP"),
                                          log_line("26-01-01 11:00:", "Download", "C:\\FILES\\UTILS\\LONG.ZIP")}));
  ASSERT_EQ(fx.run().status, 0);
  EXPECT_EQ(read_bytes(fx.utils() + "/files.bbs"),
            "ARC.ZIP      [10]Archiver\r\n" + nul_line + "\r\n" + "LONG.ZIP     [8]" +
                std::string(100000, 'x') + "\r\nEDIT.ZIP     [12]Editorjunk\r\n");
}

// Stray Ctrl-Z bytes through the whole chain, as DOS programs leave them
// when they append after an old end mark: in the log, inside a list and
// before its last entries, and in a master list edited by hand. Every
// download is counted, every counted entry reaches the master list and the
// screen, in its own columns.
TEST(GarbageInput, StrayCtrlZLosesNoDownloadAndNoRecord) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  // The list closes with an end mark after ARC.ZIP; EDIT.ZIP was appended
  // after it, and a caller's description holds one.
  write_bytes(fx.utils() + "/files.bbs",
              "ARC.ZIP      [9]Archiver\r\n\x1A" "EDIT.ZIP     [12]Edi\x1Ator\r\n\x1A");
  // The log closes with an end mark after its first downloads; the BBS went
  // on after it, and wrote its own end mark again.
  std::string log = CounterFixture::system_log();
  const std::string later = log_line("26-01-01 16:00:", "Download", "C:\\FILES\\UTILS\\EDIT.ZIP");
  write_bytes(fx.bbs() + "/system.log", log + "\x1A" + later + "\r\n\x1A");
  ASSERT_EQ(fx.run().status, 0);
  EXPECT_EQ(read_bytes(fx.utils() + "/files.bbs"), "ARC.ZIP      [10]Archiver\r\nEDIT.ZIP     [14]Editor\r\n");
  // The last line read begins after the stray Ctrl-Z and ends with its line end.
  EXPECT_EQ(read_bytes(fx.bbs() + "/korvadin.ptr"),
            testing_support::marker_file(later, log.size() + 1, later.size() + 2));

  write_bytes(fx.bbs() + "/flsearch.ctl", testing_support::dos_lines({"C:\\FILES\\UTILS 1", "C:\\FILES\\GAMES 1"}));
  testing_support::RunOptions o;
  o.cwd = fx.bbs();
  o.env["DOSDRIVE_C"] = fx.root + "/c";
  o.env["COMSPEC"] = testing_support::interpreter();
  o.env["PATH"] = testing_support::path_with_programs();
  o.unset.push_back("PLATFORM_FAULT");
  ASSERT_EQ(testing_support::run({testing_support::program("qox")}, o).status, 0);
  const std::string master = testing_support::dos_lines(
      {master_record(14, "EDIT.ZIP", "Editor"), master_record(10, "ARC.ZIP", "Archiver"),
       master_record(6, "TOOLS.ZIP", "Disk tools"), master_record(1, "DOOM.ZIP", "Shooter")});
  ASSERT_EQ(read_bytes(fx.bbs() + "/mainlist.qox"), master);

  // A stray Ctrl-Z before each record of the master list hides none of them.
  std::string edited;
  for (size_t at = 0; at < master.size(); at = master.find("\r\n", at) + 2)
    edited += "\x1A" + master.substr(at, master.find("\r\n", at) + 2 - at);
  write_bytes(fx.bbs() + "/mainlist.qox", edited + "\x1A");
  ASSERT_EQ(testing_support::run({testing_support::program("mervion"), "5", "B"}, o).status, 0);
  const std::string plain = read_bytes(fx.bbs() + "/MERVION.ASC");
  for (const char* row : {"014 \xB3 EDIT.ZIP     \xB3" "Editor ", "010 \xB3 ARC.ZIP      \xB3" "Archiver ",
                          "006 \xB3 TOOLS.ZIP    \xB3" "Disk tools ", "001 \xB3 DOOM.ZIP     \xB3" "Shooter "})
    EXPECT_NE(plain.find(std::string("\xB3 ") + row), std::string::npos) << row;
}

}  // namespace
}  // namespace reliability

// QOX, qsort and MERVION under every single failure of a file operation,
// and qsort under SIGKILL: QOX never reports success with a master list that
// misses records, qsort's file always holds every record, and MERVION ends
// either complete or with the run-time error stop, its master list untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::master_record;
using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

std::vector<std::string> sorted_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) end = bytes.size() - 2;
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

Outcome run_in(const std::string& cwd, const std::vector<std::string>& argv,
               const std::string& fault) {
  testing_support::RunOptions o;
  o.cwd = cwd;
  o.env["COMSPEC"] = testing_support::interpreter();
  o.env["PATH"] = testing_support::path_with_programs();
  if (fault.empty()) o.unset.push_back("PLATFORM_FAULT");
  else o.env["PLATFORM_FAULT"] = fault;
  return testing_support::run(argv, o);
}

// Three areas with counted, uncounted and excluded entries. The sort runs
// under the same fault plan, so a fault may strike QOX and qsort both.
struct QoxFixture {
  std::string dir;
  explicit QoxFixture(const std::string& d) : dir(d) {
    for (const char* a : {"A1", "A2", "A3"}) make_dirs(dir + "/" + a);
    write_bytes(dir + "/A1/files.bbs", dos_lines({"TOOLS.ZIP    [5]Disk tools", "PLAIN.ZIP    none"}));
    write_bytes(dir + "/A2/files.bbs", dos_lines({"ARC.ZIP      [12]Archiver", "SKIP.ZIP     [3]x"}));
    write_bytes(dir + "/A3/files.bbs", dos_lines({"doom.zip     [1]Shooter", "ZERO.ZIP     [0]z"}));
    write_bytes(dir + "/flsearch.ctl", dos_lines({"A1 5", "A2 5", "A3 5"}));
    write_bytes(dir + "/qox.cfg", dos_lines({"skip.zip"}));
  }
  Outcome run(const std::string& fault) const { return run_in(dir, {testing_support::program("qox")}, fault); }
  static std::vector<std::string> records() {
    std::vector<std::string> r = {master_record(5, "TOOLS.ZIP", "Disk tools"), master_record(12, "ARC.ZIP", "Archiver"),
                                  master_record(1, "DOOM.ZIP", "Shooter")};
    std::sort(r.begin(), r.end());
    return r;
  }
};

TEST(ChainFaults, QoxNeverReportsSuccessWithMissingRecords) {
  std::unique_ptr<TempDir> tmp;
  Runner runner = [&](const std::string& fault) {
    tmp = std::make_unique<TempDir>();
    return QoxFixture(tmp->path()).run(fault);
  };
  {
    Outcome clean = runner("");
    ASSERT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(read_bytes(tmp->path() + "/mainlist.qox"),
              dos_lines({master_record(12, "ARC.ZIP", "Archiver"), master_record(5, "TOOLS.ZIP", "Disk tools"),
                         master_record(1, "DOOM.ZIP", "Shooter")}));
  }
  sweep_faults(runner, [&](const FaultKind& kind, const std::string&, const Outcome& o) {
    if (kind.dos_code == 33 && o.status == 33) {
      // The lock of another run: nothing written, nothing sorted.
      EXPECT_FALSE(exists(tmp->path() + "/mainlist.qox"));
      EXPECT_EQ(o.out.find("sorting."), std::string::npos) << o.out;
      return;
    }
    ASSERT_TRUE(o.status == 0 || o.status == 1 || o.status == 2) << o.status << "\n" << o.out;
    if (o.status == 2) {
      // The sort failed (the fault struck the interpreter or qsort): said
      // so, and the list QOX wrote is whole, sorted or not.
      EXPECT_NE(o.err.find("qox: the sort failed: "), std::string::npos) << o.err;
    }
    if (o.status != 1) {
      // Every record is there; an exclusion list that could not be opened
      // counts as none, so the excluded file may come in as well.
      ASSERT_TRUE(exists(tmp->path() + "/mainlist.qox"));
      std::vector<std::string> got = sorted_lines(read_bytes(tmp->path() + "/mainlist.qox"));
      std::vector<std::string> want = QoxFixture::records();
      if (got.size() == want.size() + 1) want.push_back(master_record(3, "SKIP.ZIP", "x"));
      std::sort(want.begin(), want.end());
      EXPECT_EQ(got, want);
    }
    if (o.status == 0) {
      // Success means sorted: the counts never rise down the list.
      std::string list = read_bytes(tmp->path() + "/mainlist.qox");
      int last = 1000;
      for (size_t at = 0; at < list.size(); at = list.find("\r\n", at) + 2) {
        int count = std::stoi(list.substr(at, 3));
        EXPECT_LE(count, last) << list;
        last = count;
      }
    } else if (o.status == 1) {
      EXPECT_EQ(o.out.find("sorting."), std::string::npos) << "a failed run went on to sort";
    }
  });
}

// Records of three-, four-digit and negative counts, out of order.
const std::string kUnsorted = dos_lines({master_record(5, "B.ZIP", "b"), master_record(1234, "C.ZIP", "c"),
                                          master_record(12, "A.ZIP", "a"), "-05 N.ZIP        n",
                                          master_record(5, "A.ZIP", "a5")});

// qsort sorting kUnsorted in a fresh directory, left in *tmp.
Runner qsort_runner(std::unique_ptr<TempDir>* tmp) {
  return [tmp](const std::string& fault) {
    *tmp = std::make_unique<TempDir>();
    write_bytes((*tmp)->path() + "/mainlist.qox", kUnsorted);
    return run_in((*tmp)->path(), {testing_support::program("qsort"), "/-1:3", "/l5:12", "mainlist.qox"}, fault);
  };
}

void check_qsort_left(const std::string& dir, const Outcome& o) {
  std::string left = read_bytes(dir + "/mainlist.qox");
  EXPECT_EQ(sorted_lines(left), sorted_lines(kUnsorted)) << "records lost or changed";
  if (o.status == 0) {
    EXPECT_EQ(left, dos_lines({master_record(1234, "C.ZIP", "c"), master_record(12, "A.ZIP", "a"),
                               master_record(5, "A.ZIP", "a5"), master_record(5, "B.ZIP", "b"), "-05 N.ZIP        n"}));
  }
}

TEST(ChainFaults, QsortFileAlwaysHoldsEveryRecord) {
  std::unique_ptr<TempDir> tmp;
  Runner runner = qsort_runner(&tmp);
  sweep_faults(runner, [&](const FaultKind&, const std::string&, const Outcome& o) {
    check_qsort_left(tmp->path(), o);
    if (o.status != 0) {
      EXPECT_FALSE(o.err.empty()) << "a failure without a message";
    }
  });
}

TEST(ChainCrash, QsortKilledBeforeEveryCallLosesNoRecord) {
  std::unique_ptr<TempDir> tmp;
  Runner runner = qsort_runner(&tmp);
  kill_before_every_call(runner, {"open", "read", "write", "close", "fsync", "unlink", "rename", "chmod", "lock"},
                         [&](const std::string&, uint32_t, const Outcome& o) { check_qsort_left(tmp->path(), o); });
}

// MERVION over a master list of two records, with the screens of an
// earlier run in place. `run` runs it in a fresh directory; `plain` and
// `colour` are the screens of a clean run.
struct MervionFixture {
  MervionFixture() = default;
  MervionFixture(const MervionFixture&) = delete;  // `run` holds this one
  MervionFixture& operator=(const MervionFixture&) = delete;
  const std::string master =
      dos_lines({master_record(12, "ARC.ZIP", "Archiver"), master_record(5, "TOOLS.ZIP", "Disk tools")});
  std::unique_ptr<TempDir> tmp;
  Runner run = [this](const std::string& fault) {
    tmp = std::make_unique<TempDir>();
    write_bytes(tmp->path() + "/MAINLIST.QOX", master);
    write_bytes(tmp->path() + "/MERVION.ASC", "old plain");
    write_bytes(tmp->path() + "/MERVION.ANS", "old colour");
    return run_in(tmp->path(), {testing_support::program("mervion"), "3", "My_BBS"}, fault);
  };
  std::string plain_screen() const { return read_bytes(tmp->path() + "/MERVION.ASC"); }
  std::string colour_screen() const { return read_bytes(tmp->path() + "/MERVION.ANS"); }
  std::string plain, colour;
  // The clean run that gives `plain` and `colour`; its exit status.
  int run_clean() {
    int status = run("").status;
    if (status == 0) {
      plain = plain_screen();
      colour = colour_screen();
    }
    return status;
  }
};

// Killed anywhere, MERVION leaves each screen either the previous one or the
// new one, whole: never absent, never cut short.
TEST(ChainCrash, MervionKilledBeforeEveryCallLeavesWholeScreens) {
  MervionFixture fx;
  ASSERT_EQ(fx.run_clean(), 0);
  kill_before_every_call(fx.run, {"open", "read", "write", "close", "fsync", "rename", "chmod", "lock"},
                         [&](const std::string&, uint32_t, const Outcome&) {
    std::string p = fx.plain_screen(), c = fx.colour_screen();
    EXPECT_TRUE(p == "old plain" || p == fx.plain) << p;
    EXPECT_TRUE(c == "old colour" || c == fx.colour) << c;
    EXPECT_FALSE(c == fx.colour && p != fx.plain) << "the colour screen replaced before the plain one";
  });
}

TEST(ChainFaults, MervionStopsWithItsCodeOrCompletes) {
  MervionFixture fx;
  ASSERT_EQ(fx.run_clean(), 0);
  sweep_faults(fx.run, [&](const FaultKind& kind, const std::string&, const Outcome& o) {
    EXPECT_EQ(read_bytes(fx.tmp->path() + "/MAINLIST.QOX"), fx.master);
    std::string p = fx.plain_screen(), c = fx.colour_screen();
    if (o.status == 0) {
      // A fault that changes nothing must leave the same screens as a clean run.
      EXPECT_EQ(p, fx.plain);
      EXPECT_EQ(c, fx.colour);
    } else {
      if (kind.dos_code) {
        EXPECT_EQ(o.status, kind.dos_code);
      }
      EXPECT_TRUE(ends_with_runtime_error(o.out, o.status)) << o.out;
      // Each screen whole, old or new; the colour one only after the plain one.
      EXPECT_TRUE(p == "old plain" || p == fx.plain) << p;
      EXPECT_TRUE(c == "old colour" || (c == fx.colour && p == fx.plain)) << c;
    }
  });
}

}  // namespace
}  // namespace reliability

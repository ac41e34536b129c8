// Runs of one program that meet in one BBS directory: a run that finds the
// lock of another ends with 33, its line on standard error, having changed
// nothing; two and three runs started at once, over and over on fresh
// boards with large lists, leave the board byte for byte as one clean run
// leaves it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/reliability/fault_support.h"
#include "tests/support/test_support.h"

namespace reliability {
namespace {

using testing_support::dos_lines;
using testing_support::make_dirs;
using testing_support::master_record;
using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

using Snapshot = std::map<std::string, std::string>;

// Every file under `root`, by its path below it, with its bytes.
Snapshot snapshot(const std::string& root) {
  Snapshot files;
  std::filesystem::path base = testing_support::file_system_path(root);
  for (const auto& e : std::filesystem::recursive_directory_iterator(base)) {
    if (!e.is_regular_file()) continue;
    std::string relative = std::filesystem::relative(e.path(), base).generic_string();
    files[relative] = read_bytes(root + "/" + relative);
  }
  return files;
}

// A file-list entry: the name in 13 columns, the counter, the description.
std::string entry(const std::string& name, int count, const std::string& description) {
  return name + std::string(13 - name.size(), ' ') + "[" + std::to_string(count) + "]" + description;
}

// A board of drive C: a large list in FILES\BIG, a small one in
// FILES\SMALL, both areas in flsearch.ctl, a system log downloading from
// both (several in one minute, some files more than once), an activity
// log that ends in a Ctrl-Z, a large unsorted master list and the screens
// of an earlier run. Each entry's initial count and its downloads are
// kept, to build the lists a complete count leaves.
struct Board {
  static constexpr int kBig = 5000, kSmall = 20, kDownloads = 24;
  std::vector<int> initial_big, initial_small, downloads_big, downloads_small;

  static std::string big_name(int i) { return "F" + std::to_string(10000 + i) + ".ZIP"; }
  static std::string small_name(int i) { return "S" + std::to_string(i) + ".ZIP"; }
  static std::string description(int i) { return "File number " + std::to_string(i) + ", a description"; }

  std::string big_list(const std::vector<int>& counts) const {
    std::vector<std::string> lines;
    for (int i = 0; i < kBig; ++i) lines.push_back(entry(big_name(i), counts[i], description(i)));
    return dos_lines(lines);
  }
  std::string small_list(const std::vector<int>& counts) const {
    std::vector<std::string> lines;
    for (int i = 0; i < kSmall; ++i) lines.push_back(entry(small_name(i), counts[i], description(i)));
    return dos_lines(lines);
  }

  // Lays the board out in `root`.
  explicit Board(const std::string& root) {
    for (int i = 0; i < kBig; ++i) initial_big.push_back(1 + i % 97);
    for (int i = 0; i < kSmall; ++i) initial_small.push_back(i);
    downloads_big.assign(kBig, 0);
    downloads_small.assign(kSmall, 0);
    make_dirs(root + "/c/FILES/BIG");
    make_dirs(root + "/c/FILES/SMALL");
    make_dirs(root + "/c/BBS");
    std::vector<std::string> log = {log_line("26-03-01 09:00:", "Logon", "SYSOP")};
    for (int k = 0; k < kDownloads; ++k) {
      std::string stamp = "26-03-01 10:0" + std::to_string(k / 5) + ":";  // five a minute
      if (k % 3 == 2) {
        int i = (k * 7) % kSmall;
        ++downloads_small[i];
        log.push_back(log_line(stamp, "Download", "C:\\FILES\\SMALL\\" + small_name(i)));
      } else {
        int i = (k * 1237) % kBig % 600;  // some downloaded twice
        ++downloads_big[i];
        log.push_back(log_line(stamp, "Download", "C:\\FILES\\BIG\\" + big_name(i)));
      }
    }
    log.push_back(log_line("26-03-01 11:00:", "Logoff", "SYSOP"));
    write_bytes(root + "/c/FILES/BIG/files.bbs", big_list(initial_big));
    write_bytes(root + "/c/FILES/SMALL/FILES.BBS", small_list(initial_small));
    std::string bbs = root + "/c/BBS";
    write_bytes(bbs + "/system.log", dos_lines(log));
    write_bytes(bbs + "/KORVADIN.LOG", "ENTRY:an earlier run\r\n\x1A");
    write_bytes(bbs + "/flsearch.ctl", dos_lines({"C:\\FILES\\BIG 10", "C:\\FILES\\SMALL 10"}));
    std::vector<std::string> records;
    for (int i = 0; i < 40000; ++i) records.push_back(master_record((i * 7919) % 1000, big_name(i % kBig), description(i)));
    write_bytes(bbs + "/mainlist.qox", dos_lines(records));
    write_bytes(bbs + "/MERVION.ASC", "old plain");
    write_bytes(bbs + "/MERVION.ANS", "old colour");
  }

  // The lists as a complete count leaves them.
  std::vector<int> counted(const std::vector<int>& initial, const std::vector<int>& downloads) const {
    std::vector<int> c = initial;
    for (size_t i = 0; i < c.size(); ++i) c[i] += downloads[i];
    return c;
  }
};

// A program of the chain, how it is run, and the file whose lock makes
// one run at a time.
struct Program {
  const char* name;
  std::vector<std::string> args;
  const char* anchor;
  platform::OpenMode mode;
};

const std::vector<Program>& programs() {
  static const std::vector<Program> all = {
      {"korvadin", {}, "KORVADIN.LOG", platform::OpenMode::Create},
      {"qox", {"10"}, "flsearch.ctl", platform::OpenMode::Read},
      {"qsort", {"/-1:3", "/l5:12", "mainlist.qox"}, "mainlist.$$$", platform::OpenMode::Temporary},
      {"mervion", {"20000", "My_BBS"}, "MERVANS.$$$", platform::OpenMode::Temporary},
  };
  return all;
}

// The board of the test, made once, and fresh copies of it.
class ConcurrentRuns : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    board_dir_ = new TempDir;
    board_ = new Board(board_dir_->path());
  }
  static void TearDownTestSuite() {
    delete board_;
    delete board_dir_;
  }
  void TearDown() override { platform::release_run_locks(); }

  // A fresh copy of the board.
  std::unique_ptr<TempDir> fresh_board() {
    auto copy = std::make_unique<TempDir>();
    std::filesystem::copy(testing_support::file_system_path(board_dir_->path() + "/c"),
                          testing_support::file_system_path(copy->path() + "/c"),
                          std::filesystem::copy_options::recursive);
    return copy;
  }
  static std::string bbs(const TempDir& root) { return root / "c/BBS"; }

  static Outcome run(const TempDir& root, const Program& p) {
    std::vector<std::string> argv = {testing_support::program(p.name)};
    argv.insert(argv.end(), p.args.begin(), p.args.end());
    testing_support::RunOptions o;
    o.cwd = bbs(root);
    o.env["DOSDRIVE_C"] = root / "c";
    o.env["COMSPEC"] = testing_support::interpreter();
    o.env["PATH"] = testing_support::path_with_programs();
    o.unset.push_back("PLATFORM_FAULT");
    return testing_support::run(argv, o);
  }

  // `k` runs of `p` started together on the board in `root`.
  static std::vector<Outcome> at_once(const TempDir& root, const Program& p, int k) {
    std::vector<Outcome> outcomes(static_cast<size_t>(k));
    std::latch start(k);
    std::vector<std::thread> runs;
    for (int i = 0; i < k; ++i)
      runs.emplace_back([&, i] {
        start.arrive_and_wait();
        outcomes[static_cast<size_t>(i)] = run(root, p);
      });
    for (std::thread& t : runs) t.join();
    return outcomes;
  }

  // The line of a run that found the lock of another.
  static std::string refusal(const TempDir& root, const Program& p) {
    return std::string(p.name) + ": another run is under way in " + testing_support::host_path(bbs(root)) + " (" +
           p.anchor + " is locked); nothing was changed\n";
  }

  // What a refused run says: status 33, the line at the end of standard
  // error (mervion's banner goes before it when there is no terminal), the
  // run-time error stop on standard output for korvadin and mervion.
  static void expect_refused(const TempDir& root, const Program& p, const Outcome& o) {
    EXPECT_EQ(o.status, 33) << o.out << o.err;
    std::string line = refusal(root, p);
    EXPECT_TRUE(o.err.size() >= line.size() && o.err.compare(o.err.size() - line.size(), line.size(), line) == 0)
        << o.err;
    std::string name = p.name;
    if (name == "korvadin" || name == "mervion") {
      EXPECT_TRUE(ends_with_runtime_error(o.out, 33)) << o.out;
    } else if (name == "qsort") {
      EXPECT_EQ(o.out, "");
    } else {
      EXPECT_EQ(o.out.find("sorting."), std::string::npos) << o.out;
    }
  }

  static TempDir* board_dir_;
  static Board* board_;
};

TempDir* ConcurrentRuns::board_dir_ = nullptr;
Board* ConcurrentRuns::board_ = nullptr;

// Each program, with its lock held by another (here this test), ends with
// 33 and its line and changes not a byte: no temporary, no list, not even
// the Ctrl-Z at the end of KORVADIN.LOG, which a run's open for appending
// cuts. Once the lock is free the run completes.
TEST_F(ConcurrentRuns, ARunThatFindsTheLockHeldChangesNothing) {
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    auto root = fresh_board();
    testing_support::CurrentDirectory cwd;
    ASSERT_TRUE(cwd.enter(bbs(*root)));
    platform::forget_names();
    ASSERT_EQ(platform::lock_run(p.anchor, p.mode), 0);
    Snapshot before = snapshot(root->path());

    Outcome refused = run(*root, p);

    expect_refused(*root, p, refused);
    EXPECT_EQ(snapshot(root->path()), before);
    platform::release_run_locks();
    Outcome free = run(*root, p);
    EXPECT_EQ(free.status, 0) << free.out << free.err;
  }
}

// Two and three runs at once, many times: each ends with 0 or, refused,
// with 33 and its line; at least one completes; and the board is each time
// what one clean run leaves. A run that starts once another has completed
// has nothing left to do and leaves the board as it was. The clean run's
// lists are checked against the counting rules too.
TEST_F(ConcurrentRuns, TwoAndThreeRunsAtOnceLeaveWhatOneCleanRunLeaves) {
  // Under Wine every process start takes a good part of a second: fewer rounds.
  const int rounds = testing_support::on_windows() ? 4 : 8;
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    auto clean_root = fresh_board();
    Outcome clean = run(*clean_root, p);
    ASSERT_EQ(clean.status, 0) << clean.out << clean.err;
    Snapshot one_run = snapshot(clean_root->path());
    if (std::string(p.name) == "korvadin") {
      EXPECT_EQ(one_run["c/FILES/BIG/files.bbs"],
                board_->big_list(board_->counted(board_->initial_big, board_->downloads_big)));
      EXPECT_EQ(one_run["c/FILES/SMALL/FILES.BBS"],
                board_->small_list(board_->counted(board_->initial_small, board_->downloads_small)));
    }
    int refused = 0;
    for (int k : {2, 3}) {
      for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(std::to_string(k) + " at once, round " + std::to_string(round));
        auto root = fresh_board();
        std::vector<Outcome> outcomes = at_once(*root, p, k);
        int completed = 0;
        for (const Outcome& o : outcomes) {
          if (o.status == 0) {
            ++completed;
            EXPECT_EQ(o.err.find(": another run is under way"), std::string::npos) << o.err;
          } else {
            ++refused;
            expect_refused(*root, p, o);
          }
        }
        EXPECT_GE(completed, 1);
        EXPECT_EQ(snapshot(root->path()), one_run);
        if (testing::Test::HasFailure()) return;
      }
    }
    std::printf("[          ] %s: %d of %d runs found another under way\n", p.name, refused, 5 * rounds);
  }
}

}  // namespace
}  // namespace reliability

// One nightly run at a time per board. bbsstats-run holds a lock on the
// BBS directory for its whole chain, so runs started together (cron, a
// timer and a sysop by hand) over a board with a large list leave it as
// one clean run does: exactly one of them does the work, and each other
// ends at once with 75 and one line that says another run holds the board,
// since when and with which status it ends; with --wait they run after it
// and count nothing twice.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

using Files = std::map<std::string, std::string>;

constexpr int kEntries = 20000;
constexpr int kDownloads = 200;

// A board whose one area lists kEntries files, and a log of kDownloads
// downloads from it: a run that takes a second or so.
void make_large_board(const std::string& drive) {
  make_dirs(drive + "/bbs");
  make_dirs(drive + "/files/big");
  std::vector<std::string> list, log;
  char line[96];
  for (int i = 0; i < kEntries; ++i) {
    std::snprintf(line, sizeof line, "F%07d.ZIP [%d] file %d of the large area", i, i % 7, i);
    list.push_back(line);
  }
  for (int i = 0; i < kDownloads; ++i) {
    std::snprintf(line, sizeof line, "07-Mar-94 %02d:%02d  Download:  C:\\FILES\\BIG\\F%07d.ZIP", 10 + i / 60, i % 60,
                  i * 97 % kEntries);
    log.push_back(line);
  }
  write_bytes(drive + "/files/big/files.bbs", dos_lines(list));
  write_bytes(drive + "/bbs/system.log", dos_lines(log));
  write_bytes(drive + "/bbs/flsearch.ctl", dos_lines({"C:\\FILES\\BIG 10 The large area"}));
}

// Every file of the board but the run log and stats.out.
Files board_files(const std::string& drive) { return files_below(drive, {"bbs/bbsstats-run.log", "bbs/stats.out"}); }

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Seconds since the epoch of "2026-12-23T03:30:01+0000".
long long seconds_of(const std::string& stamp) {
  std::tm tm = {};
  if (!strptime(stamp.c_str(), "%Y-%m-%dT%H:%M:%S%z", &tm)) return -1;
  return static_cast<long long>(timegm(&tm)) - tm.tm_gmtoff;
}

long long now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<std::string> run_arguments(const std::string& drive) {
  return {program("bbsstats-run"), "--drive", "C=" + drive, "--dir", drive + "/bbs", "--level", "10",
          "--system-name", "Large BBS"};
}

struct Started {
  int status;
  std::string err;
};

// `count` runs of bbsstats-run with `extra` options, started together.
std::vector<Started> start_together(const std::string& dir, const std::string& drive, int count,
                                    const std::vector<std::string>& extra) {
  std::string script = "cd \"$1\"; shift; n=$1; shift\n"
                       "i=0; while [ $i -lt $n ]; do i=$((i + 1)); (\"$@\" 2>err.$i </dev/null; echo $? >status.$i) & done\n"
                       "wait\n";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", dir, std::to_string(count)};
  for (const std::string& arg : run_arguments(drive)) argv.push_back(arg);
  for (const std::string& arg : extra) argv.push_back(arg);
  Outcome o = run(argv);
  EXPECT_EQ(o.status, 0) << o.err;
  std::vector<Started> runs;
  for (int i = 1; i <= count; ++i) {
    std::string status = read_bytes(dir + "/status." + std::to_string(i));
    runs.push_back({std::stoi(status), read_bytes(dir + "/err." + std::to_string(i))});
  }
  return runs;
}

class RunLock : public ::testing::Test {
 protected:
  void SetUp() override {
    make_large_board(pristine_ / "drive_c");
    // What one clean run leaves, and what further runs after it leave.
    fs::copy(pristine_ / "drive_c", reference_ / "drive_c", fs::copy_options::recursive);
    for (int run = 0; run < 3; ++run) {
      Outcome o = testing_support::run(run_arguments(reference_ / "drive_c"));
      ASSERT_EQ(o.status, 0) << o.err;
      after_runs_.push_back(board_files(reference_ / "drive_c"));
    }
    ASSERT_NE(after_runs_[0], board_files(pristine_ / "drive_c")) << "the runs count the downloads";
  }

  TempDir pristine_, reference_;
  std::vector<Files> after_runs_;  // after 1, 2 and 3 clean runs in a row
};

TEST_F(RunLock, OfRunsStartedTogetherOneDoesTheWorkAndTheOthersEndWith75) {
  for (int together : {2, 3}) {
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::to_string(together) + " runs together, round " + std::to_string(round));
      TempDir dir;
      const std::string drive = dir / "drive_c";
      fs::copy(pristine_ / "drive_c", drive, fs::copy_options::recursive);
      const std::string bbs = fs::canonical(drive + "/bbs").string();
      long long started = now();
      std::vector<Started> runs = start_together(dir.path(), drive, together, {});
      int worked = 0;
      for (const Started& r : runs) {
        if (r.status == 0) {
          ++worked;
          EXPECT_EQ(r.err, "");
          continue;
        }
        EXPECT_EQ(r.status, 75) << r.err;
        const std::string head = "bbsstats-run: another run holds the board " + bbs + " since ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        const std::string tail = "); this run ends with status 75 and changed nothing\n";
        ASSERT_GT(r.err.size(), head.size() + tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
        EXPECT_EQ(count_of(r.err, "\n"), 1u) << r.err;
        // Since the start of the run that holds it, which began in this
        // round (the boot time and the start are whole seconds).
        long long since = seconds_of(r.err.substr(head.size(), 24));
        EXPECT_GE(since, started - 2) << r.err;
        EXPECT_LE(since, now()) << r.err;
        EXPECT_NE(r.err.find(" (process ", head.size()), std::string::npos) << r.err;
      }
      EXPECT_EQ(worked, 1);
      EXPECT_EQ(board_files(drive), after_runs_[0]);
      std::string log = read_bytes(drive + "/bbs/bbsstats-run.log");
      EXPECT_EQ(count_of(log, "\n"), 3u) << log;
      EXPECT_EQ(count_of(read_bytes(drive + "/bbs/stats.out"), " bbsstats-run\n"), 1u);
    }
  }
}

TEST_F(RunLock, WithWaitTheOthersRunAfterItAndCountNothingTwice) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempDir dir;
    const std::string drive = dir / "drive_c";
    fs::copy(pristine_ / "drive_c", drive, fs::copy_options::recursive);
    std::vector<Started> runs = start_together(dir.path(), drive, 3, {"--wait", "300"});
    for (const Started& r : runs) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
    }
    EXPECT_EQ(board_files(drive), after_runs_[2]);
    std::string log = read_bytes(drive + "/bbs/bbsstats-run.log");
    for (const char* step : {" korvadin 0\n", " qox 0\n", " mervion 0\n"}) EXPECT_EQ(count_of(log, step), 3u) << log;
    EXPECT_EQ(count_of(read_bytes(drive + "/bbs/stats.out"), " bbsstats-run\n"), 3u);
  }
}

// The holder of the board is any process that keeps the lock: here one
// started by the test, which bbsstats-run names by its start and number.
// A run as another user, who may not look into the holder's descriptors,
// says that it cannot tell since when. Either way the board's name is shown
// with its control bytes escaped, on one line, and the run gives up after
// --wait, or when it is told to end.
TEST(RunLockHolder, IsNamedWhereVisibleAndOtherwiseSaidToBeUnknown) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string drive = dir / "drive\x1B\nc";
  make_large_board(drive);
  const std::string bbs = fs::canonical(dir.path()).string() + "/drive\\x1B\\x0Ac/bbs";
  const std::string runner_for_others = program_for_others("bbsstats-run");
  const bool other_user = geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0 && !runner_for_others.empty();
  std::string script =
      "cd \"$1\"; shift\n"
      "sh -c 'exec 9<\"$1\"; flock 9; : >locked; exec sleep 30' sh \"$1/bbs\" & holder=$!\n"
      "while [ ! -e locked ]; do sleep 0.1; done\n"
      "echo $holder >holder\n"
      "shift\n"
      "\"$@\" --wait 1 2>err.same; echo $? >status.same\n"
      "\"$@\" --wait 60 2>err.term & run=$!; sleep 1; kill -TERM $run; wait $run; echo $? >status.term\n" +
      std::string(other_user ? "shift; /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups \"$OTHERS_RUNNER\" \"$@\" "
                               "2>err.other; echo $? >status.other\n"
                             : "") +
      "kill $holder\n";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, "sh", dir.path(), drive};
  for (const std::string& arg : run_arguments(drive)) argv.push_back(arg);
  RunOptions options;
  options.env = {{"OTHERS_RUNNER", runner_for_others}};
  long long started = now();
  Outcome o = run(argv, options);
  ASSERT_EQ(o.status, 0) << o.err;

  std::string holder = read_bytes(dir / "holder");
  holder.pop_back();
  EXPECT_EQ(read_bytes(dir / "status.same"), "75\n");
  const std::string head = "bbsstats-run: another run holds the board " + bbs + " since ";
  std::string err = read_bytes(dir / "err.same");
  ASSERT_EQ(err.rfind(head, 0), 0u) << err;
  long long since = seconds_of(err.substr(head.size(), 24));
  EXPECT_GE(since, started - 2) << err;
  EXPECT_LE(since, now()) << err;
  EXPECT_EQ(err.substr(head.size() + 24),
            " (process " + holder + "), and did not end within 1 s; this run ends with status 75 and changed nothing\n");
  // A run told to end while it waits ends at once, having run nothing.
  EXPECT_EQ(read_bytes(dir / "status.term"), "75\n");
  EXPECT_EQ(read_bytes(dir / "err.term"),
            "bbsstats-run: interrupted while waiting for the board " + bbs + "; nothing was run\n");
  EXPECT_LT(now() - started, 20) << "the wait of 60 s was not cut short";
  if (!other_user) GTEST_SKIP() << "a run as another user needs root, setpriv and programs that user can reach";
  EXPECT_EQ(read_bytes(dir / "status.other"), "75\n");
  EXPECT_EQ(read_bytes(dir / "err.other"),
            "bbsstats-run: another run holds the board " + bbs +
                " since a time that cannot be read here (/proc does not show the holder to this user); this run ends "
                "with status 75 and changed nothing\n");
  EXPECT_FALSE(exists(drive + "/bbs/korvadin.ptr")) << "nothing ran";
}

}  // namespace

// KORVADIN under every single failure of a file operation, and under SIGKILL
// before any host call: what it leaves is always a prefix of the run's
// downloads applied to complete lists, the marker is never ahead of them,
// and the runs after it, until one completes, count every download exactly
// once: each list, the activity log and the marker end as one clean run
// leaves them.
#include <gtest/gtest.h>

#include <memory>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::TempDir;

const std::vector<std::string> kKillOps = {"open",  "read",   "write",  "close", "seek", "truncate",
                                           "fsync", "unlink", "rename", "chmod", "lock"};

TEST(CounterFaults, CleanRunRaisesEveryListOnce) {
  for (bool saved_place : {true, false}) {
    SCOPED_TRACE(saved_place ? "marker and place" : "marker only");
    TempDir tmp;
    CounterFixture fx(tmp.path(), saved_place);
    ASSERT_EQ(fx.run().status, 0);
    Left left = read_left(fx);
    ASSERT_TRUE(left.counts) << left.why;
    EXPECT_EQ(left.counts->n, (Counts{{6, 1, 10, 13}}.n));
    check_counted_once(fx, "clean run");
  }
}

// Every counted host call of the run fails once, in turn; the cause is then
// gone and the next run completes. The marker has no saved place here, as
// runs of old left it, so the resumed runs go by the marker.
TEST(CounterFaults, EverySingleFailureThenARerunCountsEachDownloadOnce) {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<CounterFixture> fx;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    fx = std::make_unique<CounterFixture>(dir->path(), false);
    return fx->run(fault);
  };
  sweep_faults(runner, [&](const FaultKind& kind, const std::string& fault,
                           const testing_support::Outcome& o) {
    if (o.status != 0 && kind.dos_code != 0) {
      EXPECT_EQ(o.status, kind.dos_code) << o.out;
      EXPECT_TRUE(ends_with_runtime_error(o.out, o.status)) << o.out;
    }
    check_left_and_rerun(*fx, o, fault);
  });
}

// SIGKILL just before every host call of a run, one at a time (a power cut
// at that point leaves the same on the disk): every list is always present
// and complete, never absent. The run after it is killed once more, at a
// call of its own, and then a run completes: each download counted once.
TEST(CounterCrash, KilledBeforeEveryCallThenRunsUntilOneCompletesCountEachDownloadOnce) {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<CounterFixture> fx;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    fx = std::make_unique<CounterFixture>(dir->path());
    return fx->run(fault);
  };
  int kills = 0, second_kills = 0;
  using testing_support::Outcome;
  kill_before_every_call(runner, kKillOps, [&](const std::string& fault, uint32_t k, const Outcome& o) {
    check_left(*fx, o, fault);
    // The second kill lands at another kind of call, early or late in the
    // resumed run by turns.
    const std::string& again_op = kKillOps[(kills + 3) % kKillOps.size()];
    std::string again_fault = again_op + ":" + std::to_string(k % 2 ? 1 : k) + ":kill";
    Outcome again = fx->run(again_fault);
    std::string label = fault + ", then " + again_fault;
    if (again.status == 128 + 9) {
      ++second_kills;
      check_left(*fx, again, label);
      Outcome last = fx->run();
      ASSERT_EQ(last.status, 0) << label << "\n" << last.out << last.err;
    } else {
      ASSERT_EQ(again.status, 0) << label << "\n" << again.out << again.err;
    }
    check_counted_once(*fx, label);
    if (testing::Test::HasFatalFailure()) return;
    ++kills;
  });
  if (testing::Test::HasFatalFailure()) return;
  // Some 90 counted calls: each list opened, read to its short read, copied,
  // flushed and renamed, the progress and the marker saved.
  EXPECT_GT(kills, 80);
  EXPECT_GT(second_kills, kills / 3);
}

}  // namespace
}  // namespace reliability

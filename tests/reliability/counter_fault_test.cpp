// KORVADIN under every single failure of a file operation, and under SIGKILL
// before any host call: what it leaves is always a prefix of the run's
// downloads applied to complete lists, the marker is never ahead of them,
// and a rerun completes the work without losing a download.
#include <gtest/gtest.h>

#include <memory>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::TempDir;

TEST(CounterFaults, CleanRunRaisesEveryListOnce) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  ASSERT_EQ(fx.run().status, 0);
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  EXPECT_EQ(left.counts->n, (Counts{{6, 1, 10, 13}}.n));
  EXPECT_EQ(left.marker, CounterFixture::new_marker() + "\r\n");
}

// Every counted host call of the run fails once, in turn.
TEST(CounterFaults, EverySingleFailureLeavesConsistentFilesAndRerunCompletes) {
  std::unique_ptr<TempDir> dir;
  std::unique_ptr<CounterFixture> fx;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    fx = std::make_unique<CounterFixture>(dir->path());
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
// and complete, never absent, and the same invariants hold.
TEST(CounterCrash, KilledBeforeEveryCallLeavesEveryListPresent) {
  std::unique_ptr<TempDir> dir;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    return CounterFixture(dir->path()).run(fault);
  };
  const char* ops[] = {"open", "read", "write", "close", "seek", "truncate", "fsync", "unlink", "rename", "chmod"};
  int kills = 0;
  for (const char* op : ops) {
    uint32_t n = count_calls(runner, op);
    for (uint32_t k = 1; k <= n; ++k) {
      std::string fault = std::string(op) + ":" + std::to_string(k) + ":kill";
      dir = std::make_unique<TempDir>();
      CounterFixture fx(dir->path());
      testing_support::Outcome o = fx.run(fault);
      ASSERT_EQ(o.status, 128 + 9) << fault;
      check_left_and_rerun(fx, o, fault);
      ++kills;
    }
  }
  EXPECT_GT(kills, 50);
}

}  // namespace
}  // namespace reliability

// KORVADIN under every single failure of a file operation, and under SIGKILL
// before any host call: what it leaves is always a prefix of the run's
// downloads applied to complete lists, the marker is never ahead of them,
// and a rerun completes the work without losing a download.
#include <gtest/gtest.h>

#include <memory>
#include <random>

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

// SIGKILL just before a host call picked at random (seeded, bounded): the
// same invariants hold for what the killed run left.
TEST(CounterCrash, KilledAtRandomCallsLeavesConsistentFiles) {
  std::unique_ptr<TempDir> dir;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    return CounterFixture(dir->path()).run(fault);
  };
  const char* ops[] = {"open", "read", "write", "close", "seek", "fsync", "unlink", "rename"};
  std::vector<std::pair<std::string, uint32_t>> calls;
  for (const char* op : ops) calls.emplace_back(op, count_calls(runner, op));
  std::mt19937 rng(20260101);
  for (int i = 0; i < 60; ++i) {
    auto& [op, n] = calls[rng() % calls.size()];
    if (n == 0) continue;
    std::string fault = op + ":" + std::to_string(1 + rng() % n) + ":kill";
    dir = std::make_unique<TempDir>();
    CounterFixture fx(dir->path());
    testing_support::Outcome o = fx.run(fault);
    ASSERT_EQ(o.status, 128 + 9) << fault;
    check_left_and_rerun(fx, o, fault);
  }
}

}  // namespace
}  // namespace reliability

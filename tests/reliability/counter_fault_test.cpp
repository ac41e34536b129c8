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

const std::string kOldMarkerFile = CounterFixture::old_marker() + "\r\n";
const std::string kNewMarkerFile = CounterFixture::new_marker() + "\r\n";

// Which prefix of the new downloads `c` holds, or -1.
int prefix_of(const Counts& c) {
  for (int k = 0; k <= CounterFixture::kDownloads; ++k)
    if (CounterFixture::after(CounterFixture::initial(), k) == c) return k;
  return -1;
}

// Checks the state left by a run that stopped (or completed) and then the
// rerun; `label` names the fault. The rerun runs without a fault.
void check_left_and_rerun(const CounterFixture& fx, const testing_support::Outcome& o,
                          const std::string& label) {
  SCOPED_TRACE(label);
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  int k = prefix_of(*left.counts);
  ASSERT_GE(k, 0) << "the lists hold no prefix of the run's downloads";
  EXPECT_EQ(left.activity.substr(0, CounterFixture::old_activity().size()),
            CounterFixture::old_activity())
      << "the activity log lost its earlier text";
  if (left.marker == kNewMarkerFile) {
    EXPECT_EQ(k, CounterFixture::kDownloads) << "marker ahead of the lists";
    EXPECT_FALSE(left.games_in_temp || left.utils_in_temp);
  } else {
    EXPECT_EQ(left.marker, kOldMarkerFile) << "marker neither old nor new";
    EXPECT_NE(o.status, 0) << "a run that saved no marker reported success";
  }

  testing_support::Outcome again = fx.run();
  ASSERT_EQ(again.status, 0) << again.out;
  Left done = read_left(fx);
  ASSERT_TRUE(done.counts) << done.why;
  EXPECT_FALSE(done.games_in_temp || done.utils_in_temp) << "the rerun left a list under Files.$$$";
  EXPECT_EQ(done.marker, kNewMarkerFile);
  // A stopped run saved no marker, so the rerun counts the run's downloads
  // once more on top of those it had handled: none is lost.
  Counts want = left.marker == kNewMarkerFile
                    ? *left.counts
                    : CounterFixture::after(*left.counts, CounterFixture::kDownloads);
  EXPECT_EQ(done.counts->n, want.n);
}

TEST(CounterFaults, CleanRunRaisesEveryListOnce) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  ASSERT_EQ(fx.run().status, 0);
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  EXPECT_EQ(left.counts->n, (Counts{{6, 1, 10, 13}}.n));
  EXPECT_EQ(left.marker, kNewMarkerFile);
}

// Every counted host call of the run fails once, in turn.
TEST(CounterFaults, EverySingleFailureLeavesConsistentFilesAndRerunCompletes) {
  std::unique_ptr<TempDir> dir;
  Runner runner = [&](const std::string& fault) {
    dir = std::make_unique<TempDir>();
    return CounterFixture(dir->path()).run(fault);
  };
  for (const FaultKind& kind : fault_kinds()) {
    uint32_t calls = count_calls(runner, kind.op);
    for (uint32_t k = 1; k <= calls; ++k) {
      std::string fault = std::string(kind.op) + ":" + std::to_string(k) + ":" + kind.failure;
      dir = std::make_unique<TempDir>();
      CounterFixture fx(dir->path());
      testing_support::Outcome o = fx.run(fault);
      if (o.status != 0 && kind.dos_code != 0) {
        EXPECT_EQ(o.status, kind.dos_code) << fault << "\n" << o.out;
        EXPECT_TRUE(ends_with_runtime_error(o.out, o.status)) << fault << "\n" << o.out;
      }
      check_left_and_rerun(fx, o, fault);
    }
  }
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

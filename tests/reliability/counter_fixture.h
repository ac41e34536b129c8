// A representative KORVADIN installation: two download directories on drive
// C, a system log whose resume marker stands after one download that an
// earlier run already counted, and five new downloads across both lists.
// Expected list bytes are built from the entry rules for any counts.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace reliability {

// Counters of the four entries: TOOLS.ZIP and DOOM.ZIP in GAMES, ARC.ZIP
// and EDIT.ZIP in UTILS. DOOM.ZIP starts without a counter (0 here).
struct Counts {
  std::array<int, 4> n;
  bool operator==(const Counts&) const = default;
};

class CounterFixture {
 public:
  // Lays out the installation in `root`.
  explicit CounterFixture(const std::string& root);

  std::string root;
  std::string bbs() const { return root + "/bbs"; }
  std::string games() const { return root + "/c/FILES/GAMES"; }
  std::string utils() const { return root + "/c/FILES/UTILS"; }

  testing_support::Outcome run(const std::string& fault = "") const;

  static Counts initial() { return Counts{{4, 0, 9, 12}}; }
  // The counts once the first `k` of the new downloads were handled on top of `from`.
  static Counts after(const Counts& from, int k);
  static constexpr int kDownloads = 5;

  static std::string games_list(const Counts& c);
  static std::string utils_list(const Counts& c);

  static std::string old_marker() { return "26-01-01 09:00:"; }
  static std::string new_marker() { return "26-01-01 15:00:"; }
  static std::string old_activity() { return "earlier runs\r\n"; }
  static std::string system_log();
};

// What a run left, read back as counts from each FILES.BBS. Empty when a
// list is absent or matches no counts.
struct Left {
  std::optional<Counts> counts;
  std::string marker;
  std::string activity;
  std::string why;  // what did not match, for the failure message
};
Left read_left(const CounterFixture& fx);

// Checks, with gtest assertions, what a run that stopped (or completed) left:
// every list present under its own name, complete, the lists holding a
// prefix of the run's downloads, the earlier
// activity log kept, the marker never ahead of the lists; then reruns
// without a fault and checks that it completes and loses no download.
// `label` names the fault in failure messages.
void check_left_and_rerun(const CounterFixture& fx, const testing_support::Outcome& o,
                          const std::string& label);

}  // namespace reliability

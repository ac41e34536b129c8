// A representative KORVADIN installation: two download directories on drive
// C, a system log whose resume marker stands after one download that an
// earlier run already counted, and six new downloads: five that raise a
// list, in both directories and twice in one directory one after the other,
// and one that names no list. Expected bytes are built from the entry rules
// for any counts.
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
  // Lays out the installation in `root`. With `saved_place`, korvadin.ptr
  // holds the place of its marker line, as a run of today leaves it; else
  // only the marker, as runs of old left it.
  explicit CounterFixture(const std::string& root, bool saved_place = true);

  std::string root;
  std::string bbs() const { return root + "/bbs"; }
  std::string games() const { return root + "/c/FILES/GAMES"; }
  std::string utils() const { return root + "/c/FILES/UTILS"; }

  testing_support::Outcome run(const std::string& fault = "") const;

  static Counts initial() { return Counts{{4, 0, 9, 12}}; }
  // The counts once the first `k` of the new list downloads were handled on top of `from`.
  static Counts after(const Counts& from, int k);
  static constexpr int kDownloads = 5;
  static Counts done() { return after(initial(), kDownloads); }

  static std::string games_list(const Counts& c);
  static std::string utils_list(const Counts& c);

  static std::vector<std::string> log_lines();
  static std::string system_log() { return testing_support::dos_lines(log_lines()); }
  // korvadin.ptr before the run (as laid out) and after a complete one.
  std::string old_marker_file() const;
  static std::string new_marker_file();
  static std::string old_activity() { return "earlier runs\r\n"; }
  // KORVADIN.LOG after one complete run: each download's text once.
  static std::string new_activity();

 private:
  bool saved_place_;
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
// prefix of the run's downloads, the earlier activity log kept, the marker
// never ahead of the lists, and a stop's line on standard error. `label`
// names the fault in failure messages.
void check_left(const CounterFixture& fx, const testing_support::Outcome& o, const std::string& label);

// Checks that the installation is byte for byte what one clean run leaves:
// each download counted once in its list, its text once in the activity
// log, the new marker, and no temporary list or progress behind.
void check_counted_once(const CounterFixture& fx, const std::string& label);

// check_left, then a run without a fault, which must complete, then
// check_counted_once.
void check_left_and_rerun(const CounterFixture& fx, const testing_support::Outcome& o,
                          const std::string& label);

}  // namespace reliability

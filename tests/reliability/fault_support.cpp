/*
 * Turns a scenario runner into exhaustive fault tests. Both sweeps first call count_calls to learn
 * how many times an operation happens, then rerun the scenario with a plan "op:k:failure" for k
 * from 1 to that count. This needs a repeatable scenario, since the count comes from earlier runs.
 */
#include "tests/reliability/fault_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

namespace reliability {

const std::vector<FaultKind>& fault_kinds() {
  static const std::vector<FaultKind> kinds = {
      {"open", "EACCES", 5},  {"open", "EMFILE", 4},    {"read", "EIO", 162},
      {"write", "ENOSPC", 101}, {"write", "short", 101}, {"close", "EIO", 0},
      {"seek", "EIO", 162},   {"truncate", "EIO", 162}, {"fsync", "EIO", 162},
      {"unlink", "EACCES", 5}, {"rename", "EACCES", 5}, {"spawn", "EAGAIN", 0},
      {"chmod", "EIO", 162},  {"lock", "EAGAIN", 33},
  };
  return kinds;
}

uint32_t count_calls(const Runner& run, const std::string& op) {
  auto reached = [&](uint32_t k) { return run(op + ":" + std::to_string(k) + ":kill").status == 128 + 9; };
  // Exponential search for a k that is not reached, then bisect.
  uint32_t lo = 0, hi = 1;
  while (reached(hi)) {
    lo = hi;
    hi *= 2;
    if (hi > (1u << 16)) return hi;  // far more calls than any fixture makes
  }
  // Here call lo was reached (or lo is 0) and call hi was not. With 5 calls, the doubling stops at
  // lo 4, hi 8; probing 6 then 5 leaves lo 5.
  while (hi - lo > 1) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (reached(mid)) lo = mid;
    else hi = mid;
  }
  return lo;
}

void sweep_faults(const Runner& run, const FaultCheck& check) {
  for (const FaultKind& kind : fault_kinds()) {
    uint32_t calls = count_calls(run, kind.op);
    for (uint32_t k = 1; k <= calls; ++k) {
      std::string fault = std::string(kind.op) + ":" + std::to_string(k) + ":" + kind.failure;
      SCOPED_TRACE(fault);
      check(kind, fault, run(fault));
    }
  }
}

void kill_before_every_call(const Runner& run, const std::vector<std::string>& ops, const KillCheck& check) {
  for (const std::string& op : ops) {
    uint32_t calls = count_calls(run, op);
    for (uint32_t k = 1; k <= calls; ++k) {
      std::string fault = op + ":" + std::to_string(k) + ":kill";
      SCOPED_TRACE(fault);
      testing_support::Outcome o = run(fault);
      ASSERT_EQ(o.status, 128 + 9);
      check(fault, k, o);
      // A fatal assertion inside check returns only from check, so the loop must test for it here.
      if (testing::Test::HasFatalFailure()) return;
    }
  }
}

bool ends_with_runtime_error(const std::string& out, int code) {
  char head[32];
  std::snprintf(head, sizeof head, "Runtime error %03d at ", code);
  static const std::regex tail("[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n$");
  size_t at = out.rfind(head);
  // The 12 characters after the head are XXXX:YYYY, the dot, CR and LF, so nothing may follow the
  // message.
  return at != std::string::npos && at + std::string(head).size() + 12 == out.size() &&
         std::regex_search(out.substr(at), tail);
}

// Nothing is padded here: stamp15 must have exactly 15 characters and event8 exactly 8, or the
// later columns shift.
std::string log_line(const std::string& stamp15, const std::string& event8,
                     const std::string& path) {
  return stamp15 + "  " + event8 + "   " + path;
}

}  // namespace reliability

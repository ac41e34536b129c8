// Fault sweeps over a built program: count how often a run makes each kind
// of host call (by killing it just before the k-th call: the k-th call
// exists exactly when the kill lands), then make each of those calls fail
// in turn through PLATFORM_FAULT.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace reliability {

struct FaultKind {
  const char* op;        // as PLATFORM_FAULT names it
  const char* failure;   // errno name, "short" or "kill"
  int dos_code;          // the code a strict operation stops with (0: none expected)
};

// One failure per counted call: the DOS code it must surface as.
const std::vector<FaultKind>& fault_kinds();

// Runs the scenario once in a fresh directory with the given PLATFORM_FAULT
// ("" for none) and returns what the program did. The directory stays
// alive until the next call.
using Runner = std::function<testing_support::Outcome(const std::string& fault)>;

// Number of calls of `op` that a clean run makes.
uint32_t count_calls(const Runner& run, const std::string& op);

// Runs the scenario once for every counted call of every fault kind, with
// that call failing, and hands each outcome to `check` (the runner's
// directory still alive).
using FaultCheck = std::function<void(const FaultKind& kind, const std::string& fault,
                                      const testing_support::Outcome& outcome)>;
void sweep_faults(const Runner& run, const FaultCheck& check);

// Runs the scenario once killed just before each call of each of `ops`
// that a clean run makes (the k-th call exists exactly when the kill
// lands), and hands each outcome to `check` with its fault plan and k (the
// runner's directory still alive). Stops at the first fatal failure.
using KillCheck = std::function<void(const std::string& fault, uint32_t k, const testing_support::Outcome& outcome)>;
void kill_before_every_call(const Runner& run, const std::vector<std::string>& ops, const KillCheck& check);

// True when `out` ends with "Runtime error NNN at XXXX:YYYY.\r\n" for `code`.
bool ends_with_runtime_error(const std::string& out, int code);

// The log line layout the counter reads: columns 1-15 the time stamp,
// 18-25 the event word, the path from column 29.
std::string log_line(const std::string& stamp15, const std::string& event8,
                     const std::string& path);

}  // namespace reliability

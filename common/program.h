// The program frame: start-up, command-line arguments, the normal end and
// the run-time error stop.
#pragma once

#include <cstdint>
#include <source_location>
#include <string_view>

#include "common/bounded_string.h"

namespace common {

// Sets up the platform and the library: the pending I/O error cleared,
// standard_input and standard_output opened, the command tail taken.
// `name` begins the stop's line on standard error.
void start_program(int argc, char** argv, std::string_view name);

// Words of the command tail, separated by bytes 0x00 to 0x20.
uint16_t argument_count();
// Word n, counted from 1; empty for 0 or above the count.
StringValue argument(int16_t n);

// Closes the standard files and ends with the given exit status.
[[noreturn]] void end_program(int status);

// The place of a failing operation: two 16-bit numbers, the same in every run.
struct FailureLocation {
  uint16_t segment;
  uint16_t offset;
};
FailureLocation location_of(const std::source_location& where);

// What a failed operation was doing, for the stop's line on standard
// error: "open", "replace", ...; the DOS name it concerns (empty: none);
// what follows the name (" with C:\A\Files.$$$").
struct FailedOperation {
  std::string_view operation;
  std::string_view name;
  std::string_view detail;
};

// Runs the stop hook, closes the standard files, writes "Runtime error NNN
// at SSSS:OOOO." to the standard output and one line on standard error
// ("NAME: cannot OPERATION DOSNAME (HOST PATH): CAUSE"), and ends with the
// code as exit status.
[[noreturn]] void runtime_error_stop(uint16_t code, FailureLocation where, const FailedOperation& what);

// Called once, first, when the program ends by the run-time error stop or
// by a break request: the program's last word on its own files. It must
// not stop the program itself (no strict operation).
void set_stop_hook(void (*hook)());

// Ends the program for a break request: the stop hook, then end_program(255).
[[noreturn]] void end_by_break();

// Where a break request is acted on: at the next file operation (the
// default), or only where the console text driver looks for it.
enum class BreakCheck { AtFileOperations, ByConsole };
void set_break_check(BreakCheck mode);
BreakCheck break_check();

}  // namespace common

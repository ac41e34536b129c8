// The console text driver: console lines go straight to the console display
// (never to standard output), each write checked like a file write. A break
// request is noticed at the end of each console write and at the end of the
// run: typed-ahead keys are discarded, "^C" is shown and the exit status is 255.
#pragma once

#include "common/text_file.h"

namespace common {

// The console as a text file open for writing; valid after console_start.
extern TextFile console;

// Opens the console and makes break requests the driver's business.
void console_start();

// Acts on a pending break request: "^C" and a line end, exit status 255.
void console_check_break();

// A console line: the items, CR LF, then the break check.
template <class... Items>
void console_line(std::source_location where, const Items&... items) {
  write_line(FileAt(console, where), items...);
  console_check_break();
}

// Ends the run: a pending break request still turns it into exit status 255.
[[noreturn]] void console_end_program(int status);

}  // namespace common

/*
 * Sets up the console as a writable text file and turns a pending break into the end of the run.
 */
#include "common/console_text.h"

#include "common/program.h"
#include "platform/platform.h"

namespace common {

TextFile console;

void console_start() {
  set_break_check(BreakCheck::ByConsole);
  bind_name(console, "CON");
  console.state = FileState::Writing;
  console.handle = platform::console_handle();
  console.device = true;
}

void console_check_break() {
  if (!platform::break_pending()) return;
  platform::discard_typeahead();
  {
    Quiet quiet;
    write_line(console, "^C");
    io_result();
  }
  end_program(255);
}

void console_end_program(int status) {
  console_check_break();
  // Reached only when no break is pending; otherwise the check has already ended the run.
  end_program(status);
}

}  // namespace common

// Windows delivers Ctrl-C by calling the console control handler that the
// program installed; without a console to press it on, the driver keeps the
// handler the platform layer installs (through the layer's call table) and
// calls it as the console would.
#include "platform/win32/syscalls.h"
#include "tests/common/break_request.h"

namespace {

PHANDLER_ROUTINE g_handler = nullptr;

BOOL keep_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) g_handler = handler;
  return platform::host_sys().SetConsoleCtrlHandler(handler, add);
}

const bool g_installed = [] {
  platform::sys().SetConsoleCtrlHandler = keep_handler;
  return true;
}();

}  // namespace

void request_break() {
  if (g_handler) g_handler(CTRL_C_EVENT);
}

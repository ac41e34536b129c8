// The command tail, the command interpreter, the console display, the break
// request and the end of the process, on Win32.
#include <string>

#include "platform/host_names.h"
#include "platform/overlay.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

namespace platform {

// files.cpp
Handle attach_console(HANDLE h);

namespace {

volatile LONG g_break = 0;
HANDLE g_console = nullptr;  // nullptr: not opened yet
bool g_console_real = false;

BOOL WINAPI on_break(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&g_break, 1);
  return TRUE;
}

HANDLE console() {
  if (!g_console) {
    g_console = sys().CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
    g_console_real = g_console != INVALID_HANDLE_VALUE;
    if (!g_console_real) g_console = sys().GetStdHandle(STD_ERROR_HANDLE);
  }
  return g_console;
}

// The start of the command line after the program's name: a quoted name
// ends at its closing quote, any other at the first blank or tab, as the C
// library and CommandLineToArgvW take it.
size_t after_program_name(std::wstring_view line) {
  if (!line.empty() && line[0] == L'"') {
    size_t close = line.find(L'"', 1);
    return close == std::wstring_view::npos ? line.size() : close + 1;
  }
  size_t i = 0;
  while (i < line.size() && line[i] != L' ' && line[i] != L'\t') ++i;
  return i;
}

}  // namespace

void start_process(BreakHandling breaks) {
  // A disk that is not ready fails the call, as a DOS program's critical
  // error handler would have it fail, instead of asking on the screen.
  sys().SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  if (breaks == BreakHandling::Deferred) sys().SetConsoleCtrlHandler(on_break, TRUE);
  std::string plan;
  if (host::environment("PLATFORM_FAULT", &plan)) {
    Fault f;
    if (parse_fault(plan.c_str(), &f)) arm_fault(f);
    if (f.size_limit >= 0) limit_file_sizes(f.size_limit);
  }
  overlay::start();
}

// What DOS puts in a program's command tail: the text after the program's
// name as it was typed, quotes and all, in code page 437, from its first
// non-blank character, cut to 127.
std::string command_tail(int, char**) {
  std::wstring_view line = sys().GetCommandLineW();
  size_t start = after_program_name(line);
  while (start < line.size() && (line[start] == L' ' || line[start] == L'\t')) ++start;
  std::string tail;
  dos_of_wide(line.substr(start), &tail, '?');
  if (tail.size() > 127) tail.resize(127);
  return tail;
}

RunResult run_command(std::string_view command, int* exit_status) {
  std::string comspec = interpreter();
  if (comspec.empty()) return RunResult::NoInterpreter;
  // cmd.exe takes the text between the first and the last quote after /c
  // as the command, whatever quotes it holds.
  std::wstring application = wide(comspec);
  std::wstring line = L"\"" + application + L"\" /c \"" + wide_of_dos(command) + L"\"";
  if (fault_hits(Op::Spawn))
    return GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? RunResult::NoMemory : RunResult::CannotStart;
  // The interpreter writes where this process writes: inheritable copies of
  // the standard handles, whatever this process was given. Without a
  // console of its own it gets one without a window.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  HANDLE* standard[] = {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError};
  const DWORD kWhich[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE own = sys().GetStdHandle(kWhich[i]);
    if (own == INVALID_HANDLE_VALUE || own == nullptr ||
        !sys().DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), standard[i], 0, TRUE,
                               DUPLICATE_SAME_ACCESS))
      *standard[i] = nullptr;
  }
  console();
  PROCESS_INFORMATION child = {};
  BOOL started = sys().CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                      g_console_real ? 0 : CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child);
  DWORD e = GetLastError();
  for (HANDLE* copy : standard)
    if (*copy) sys().CloseHandle(*copy);
  if (!started)
    return e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY ? RunResult::NoMemory : RunResult::CannotStart;
  sys().CloseHandle(child.hThread);
  sys().WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  if (sys().GetExitCodeProcess(child.hProcess, &code) && exit_status) *exit_status = static_cast<int>(code);
  sys().CloseHandle(child.hProcess);
  return RunResult::Ran;
}

Handle console_handle() {
  static Handle handle = attach_console(console());
  return handle;
}

void discard_typeahead() {
  console();
  if (!g_console_real) return;
  HANDLE in = sys().CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  sys().FlushConsoleInputBuffer(in);
  sys().CloseHandle(in);
}

bool break_pending() { return g_break != 0; }
void clear_break() { InterlockedExchange(&g_break, 0); }

unsigned usable_processors() {
  DWORD_PTR process = 0, system = 0;
  if (!sys().GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 1;
  unsigned n = static_cast<unsigned>(__builtin_popcountll(process));
  return n > 0 ? n : 1;
}

void exit_process(int status) {
  sys().ExitProcess(static_cast<UINT>(status & 0xFF));
  ExitProcess(static_cast<UINT>(status & 0xFF));  // not reached unless a test replaced ExitProcess
}

}  // namespace platform

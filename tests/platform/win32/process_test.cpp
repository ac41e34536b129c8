// The Win32 layer's process services: the command tail as typed, COMSPEC
// run as "%COMSPEC% /c "command"", the break request from the console's
// control handler, the console falling back to standard error, and the
// processors the process may use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "tests/support/test_support.h"

using testing_support::exists;
using testing_support::read_bytes;
using testing_support::TempDir;

namespace {

class Win32Process : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::sys() = platform::host_sys();
    platform::disarm_fault();
  }
};

// The tail is what DOS gives a program: the text after its name as it was
// typed, quotes and all, from the first non-blank, in code page 437, cut
// to 127 characters.
TEST_F(Win32Process, TheCommandTailIsTheTypedTextAfterTheProgramsName) {
  struct Case {
    std::wstring line;
    std::string tail;
  } cases[] = {
      {L"korvadin", ""},
      {L"korvadin   ", ""},
      {L"qox 50", "50"},
      {L"qox.exe\t50", "50"},
      {L"\"C:\\Program Files\\bbs\\qox.exe\" 50", "50"},
      {L"\"C:\\Program Files\\bbs\\qox.exe\"50", "50"},
      {L"C:\\bbs\\mervion.exe   10  \"Harbour Lights\"  ", "10  \"Harbour Lights\"  "},
      {L"\"unclosed name 10", ""},
      {L"mervion 10 Caf\u00e9_BBS", "10 Caf\x82_BBS"},
      {L"mervion 10 \u0141\u00f3d\u017a", "10 ?\xA2" "d?"},
      {L"p " + std::wstring(200, L'x'), std::string(127, 'x')},
  };
  static std::wstring g_line;
  platform::sys().GetCommandLineW = []() -> LPWSTR { return g_line.data(); };
  for (const Case& c : cases) {
    g_line = c.line;
    EXPECT_EQ(platform::command_tail(0, nullptr), c.tail) << platform::utf8(c.line);
  }
}

class RunCommand : public Win32Process {
 protected:
  void SetUp() override { ASSERT_TRUE(cwd_.enter(dir_.path())); }
  void TearDown() override {
    Win32Process::TearDown();
    testing_support::set_env("COMSPEC", testing_support::interpreter());
  }
  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
};

// cmd.exe gets "/c" and the command in quotes, runs in the current
// directory with this environment, and its exit status comes back.
TEST_F(RunCommand, RunsThroughCmdWithSlashC) {
  const std::string comspec = testing_support::interpreter();
  testing_support::set_env("COMSPEC", comspec);
  testing_support::set_env("RUN_MARK", "marked");
  static std::wstring g_application, g_line;
  platform::sys().CreateProcessW = [](LPCWSTR app, LPWSTR line, LPSECURITY_ATTRIBUTES p, LPSECURITY_ATTRIBUTES t,
                                      BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                      LPPROCESS_INFORMATION pi) -> BOOL {
    g_application = app;
    g_line = line;
    return platform::host_sys().CreateProcessW(app, line, p, t, inherit, flags, env, dir, si, pi);
  };
  int status = -1;
  ASSERT_EQ(platform::run_command("echo %RUN_MARK%>out.txt& exit 3", &status), platform::RunResult::Ran);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_bytes(dir_ / "out.txt"), "marked\r\n");
  EXPECT_EQ(platform::utf8(g_application), comspec);
  EXPECT_EQ(platform::utf8(g_line), "\"" + comspec + "\" /c \"echo %RUN_MARK%>out.txt& exit 3\"");
  testing_support::unset_env("RUN_MARK");
}

TEST_F(RunCommand, WhatStopsTheInterpreter) {
  int status = -1;
  for (const char* comspec : {static_cast<const char*>(""), static_cast<const char*>(nullptr)}) {
    if (comspec) testing_support::set_env("COMSPEC", comspec);
    else testing_support::unset_env("COMSPEC");
    EXPECT_EQ(platform::run_command("echo ran> ran.txt", &status), platform::RunResult::NoInterpreter);
  }
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(exists(dir_ / "ran.txt"));

  testing_support::set_env("COMSPEC", dir_ / "no-such-shell.exe");
  EXPECT_EQ(platform::run_command("echo ran> ran.txt", &status), platform::RunResult::CannotStart);

  testing_support::set_env("COMSPEC", testing_support::interpreter());
  for (auto [failure, result] : {std::pair{ENOMEM, platform::RunResult::NoMemory},
                                 std::pair{EAGAIN, platform::RunResult::CannotStart}}) {
    platform::reset_op_counts();
    platform::arm_fault({platform::Op::Spawn, 1, failure});
    EXPECT_EQ(platform::run_command("echo ran> ran.txt", &status), result);
  }
  EXPECT_FALSE(exists(dir_ / "ran.txt"));
}

// Ctrl-C and Ctrl-Break reach the handler that start_process installs,
// which holds the request for the program's safe points; closing the
// console is left to the host. A process whose breaks end it at once
// installs no handler.
TEST_F(Win32Process, BreaksComeFromTheConsolesControlHandler) {
  static std::vector<PHANDLER_ROUTINE> g_installed;
  g_installed.clear();
  platform::sys().SetConsoleCtrlHandler = [](PHANDLER_ROUTINE handler, BOOL add) -> BOOL {
    if (add) g_installed.push_back(handler);
    return TRUE;
  };
  platform::start_process(platform::BreakHandling::EndsProcess);
  EXPECT_TRUE(g_installed.empty());
  platform::start_process(platform::BreakHandling::Deferred);
  ASSERT_EQ(g_installed.size(), 1u);
  PHANDLER_ROUTINE handler = g_installed[0];
  for (DWORD event : {static_cast<DWORD>(CTRL_C_EVENT), static_cast<DWORD>(CTRL_BREAK_EVENT)}) {
    platform::clear_break();
    EXPECT_TRUE(handler(event));
    EXPECT_TRUE(platform::break_pending()) << event;
  }
  platform::clear_break();
  EXPECT_FALSE(handler(CTRL_CLOSE_EVENT));
  EXPECT_FALSE(platform::break_pending());
}

// Without a console (CONOUT$ cannot be opened) the console text goes to
// standard error, never to standard output.
TEST_F(Win32Process, WithoutAConsoleTheConsoleIsStandardError) {
  static HANDLE g_read, g_write;
  ASSERT_TRUE(CreatePipe(&g_read, &g_write, nullptr, 0));
  platform::sys().CreateFileW = [](LPCWSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f,
                                   HANDLE t) -> HANDLE {
    if (std::wstring(p) == L"CONOUT$") {
      SetLastError(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
    }
    return platform::host_sys().CreateFileW(p, a, s, sa, d, f, t);
  };
  platform::sys().GetStdHandle = [](DWORD which) -> HANDLE {
    return which == STD_ERROR_HANDLE ? g_write : platform::host_sys().GetStdHandle(which);
  };
  platform::Handle console = platform::console_handle();
  uint32_t n = 0;
  ASSERT_EQ(platform::write_file(console, "banner", 6, &n), 0);
  CloseHandle(g_write);
  char buf[16];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(g_read, buf, sizeof buf, &got, nullptr));
  EXPECT_EQ(std::string(buf, got), "banner");
  CloseHandle(g_read);
}

// The processors that the process may run on (its affinity mask), not those
// of the machine; one when the host cannot tell.
TEST_F(Win32Process, UsableProcessorsFollowTheAffinityMask) {
  platform::sys().GetProcessAffinityMask = [](HANDLE, PDWORD_PTR process, PDWORD_PTR system) -> BOOL {
    *process = 0x212;  // processors 1, 4 and 9
    *system = 0xFFFF;
    return TRUE;
  };
  EXPECT_EQ(platform::usable_processors(), 3u);
  platform::sys().GetProcessAffinityMask = [](HANDLE, PDWORD_PTR, PDWORD_PTR) -> BOOL {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  };
  EXPECT_EQ(platform::usable_processors(), 1u);
  platform::sys() = platform::host_sys();
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  EXPECT_EQ(platform::usable_processors(), static_cast<unsigned>(__builtin_popcountll(process)));
}

}  // namespace

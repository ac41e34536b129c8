// The command tail, the command interpreter, the console display, the break
// request and the end of the process.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/overlay.h"
#include "platform/platform.h"
#include "platform/posix/syscalls.h"

extern char** environ;

namespace platform {

// files.cpp
Handle attach_console(int fd);
void write_out_all();
void write_out_pending();
void use_direct_writes();
void read_limits_again();

namespace {

// The handler does nothing but set this flag, a type that a signal handler may write; the program
// polls it through break_pending.
volatile sig_atomic_t g_break = 0;
int g_console = -2;  // -2: not opened yet
bool g_console_tty = false;

void on_break(int) { g_break = 1; }

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sys().sigaction(sig, &sa, nullptr);
}

// Opens the terminal once and remembers the result: for reading and writing, else for writing
// only, else standard error. In the last case g_console_tty stays false, so discard_typeahead
// flushes nothing.
int console_fd() {
  if (g_console == -2) {
    g_console = sys().open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC, 0);
    if (g_console < 0) g_console = sys().open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC, 0);
    g_console_tty = g_console >= 0;
    if (g_console < 0) g_console = 2;
  }
  return g_console;
}

}  // namespace

void start_process(BreakHandling breaks) {
  read_limits_again();
  set_handler(SIGINT, breaks == BreakHandling::Deferred ? on_break : SIG_DFL);
  // A break that ends the process at once would lose what is held back.
  if (breaks == BreakHandling::EndsProcess) use_direct_writes();
  // With these two ignored, a write to a closed pipe or past the size limit fails with EPIPE or
  // EFBIG instead of ending the process.
  set_handler(SIGPIPE, SIG_IGN);
  set_handler(SIGXFSZ, SIG_IGN);
  if (const char* plan = std::getenv("PLATFORM_FAULT")) {
    Fault f;
    if (parse_fault(plan, &f)) arm_fault(f);
    if (f.size_limit >= 0) {
      struct rlimit limit = {static_cast<rlim_t>(f.size_limit), static_cast<rlim_t>(f.size_limit)};
      sys().setrlimit(RLIMIT_FSIZE, &limit);
    }
  }
  overlay::start();
}

// Joins the arguments with single blanks and cuts at 127 bytes: arguments of 100 and 40 bytes make
// 141, of which the first 127 stay.
std::string command_tail(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
    if (tail.size() >= 127) break;
  }
  if (tail.size() > 127) tail.resize(127);
  return tail;
}

RunResult run_command(std::string_view command, int* exit_status) {
  std::string comspec = interpreter();
  if (comspec.empty()) return RunResult::NoInterpreter;
  write_out_pending();  // the command may read what this process wrote
  // A copy, because argv needs changeable text ending in NUL, which a string_view does not
  // promise.
  std::string line(command);
  char dash_c[] = "-c";
  char* argv[] = {comspec.data(), dash_c, line.data(), nullptr};
  pid_t pid;
  if (fault_hits(Op::Spawn)) return errno == ENOMEM ? RunResult::NoMemory : RunResult::CannotStart;
  // The interpreter starts with the default signal actions, not with the
  // ones this process ignores.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int rc = sys().posix_spawn(&pid, comspec.c_str(), nullptr, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return rc == ENOMEM ? RunResult::NoMemory : RunResult::CannotStart;
  int status = 0;
  // A signal may interrupt the wait, which is then repeated. After any other error the result is
  // still Ran, but *exit_status is left untouched.
  while (sys().waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return RunResult::Ran;
  }
  // Follows the shells' convention: exit code 3 gives 3, an end by signal 9 gives 137.
  if (exit_status) *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return RunResult::Ran;
}

Handle console_handle() {
  static Handle handle = attach_console(console_fd());
  return handle;
}

void discard_typeahead() {
  int fd = console_fd();
  if (g_console_tty) sys().tcflush(fd, TCIFLUSH);
}

bool break_pending() { return g_break != 0; }
void clear_break() { g_break = 0; }

// Counts the processors this process may run on, not those installed; 1 when the host does not
// tell.
unsigned usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sys().sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

// Held-back output is written first, because _exit runs no cleanup. Only the low byte of the
// status remains, so 256 ends as 0.
void exit_process(int status) {
  write_out_all();
  sys().exit(status & 0xFF);
  _exit(status & 0xFF);  // not reached unless a test replaced exit
}

}  // namespace platform

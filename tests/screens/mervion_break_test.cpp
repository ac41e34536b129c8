// MERVION's break requests, on POSIX: the binary runs in a session of its
// own and is held where the test wants the break to arrive.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/screens/mervion_screens.h"
#include "tests/support/test_support.h"

namespace {

using namespace mervion_testing;
using testing_support::exists;
using testing_support::write_bytes;

// --- Break requests ------------------------------------------------------------
//
// The binary is started in a session of its own (no terminal, so its console
// is standard error). Each test holds the program at a point where it cannot
// move on until the test lets it, so the break always arrives at a known
// place: no timing decides the outcome.

pid_t start_mervion(const TempDir& dir, const std::vector<std::string>& arguments, int err_fd) {
  std::vector<std::string> argv = args(arguments);
  std::vector<char*> raw;
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int null_fd = open("/dev/null", O_RDWR);
    int out_fd = open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execv(raw[0], raw.data());
    _exit(127);
  }
  return pid;
}

std::string read_some(int fd, size_t limit) {
  std::string got;
  char buf[4096];
  while (got.size() < limit) {
    ssize_t n = read(fd, buf, std::min(sizeof buf, limit - got.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}
std::string read_to_end(int fd) { return read_some(fd, std::string::npos); }

int wait_status(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// What the process waits in, by the name of the kernel's function
// (/proc/PID/wchan): the one thing /proc tells of a program under an
// emulator, which shows the emulator's own image, system calls and signal
// handlers, not the program's.
bool waits_on_pipe(pid_t pid, const std::string& direction) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
  std::string function;
  in >> function;
  return function.find("pipe_" + direction) != std::string::npos || function == "pipe_wait";
}

// True once the process runs the mervion image and catches SIGINT. Under
// an emulator: once it waits to write to the full pipe of its standard
// error, which it does only after its handler is in place.
bool catches_break(pid_t pid) {
  if (testing_support::under_emulator()) return waits_on_pipe(pid, "write");
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool named = false;
  unsigned long long caught = 0;
  while (std::getline(in, line)) {
    if (line == "Name:\tmervion") named = true;
    if (line.rfind("SigCgt:", 0) == 0) caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return named && (caught & (1ull << (SIGINT - 1)));
}

// True while the process sits in a read call: for MERVION past its banner,
// that is the first read of the master list (under an emulator: a wait to
// read from a pipe, the master list being a FIFO).
bool blocked_in_read(pid_t pid) {
  if (testing_support::under_emulator()) return waits_on_pipe(pid, "read");
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  return (in >> number) && number == SYS_read;
}

// The master list is a FIFO, so the program waits for its records until the
// test has sent the break: the break is pending through the whole run and is
// noticed only at its end, once both screens are complete but before they
// take the places of the previous ones, which stay.
TEST(MervionBreak, NoticedAtTheEndBeforeTheScreensAreReplaced) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "MAINLIST.QOX").c_str(), 0644), 0);
  int holder = open((dir / "MAINLIST.QOX").c_str(), O_RDWR | O_CLOEXEC);  // never blocks
  ASSERT_GE(holder, 0);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  write_bytes(dir / "MERVION.ASC", "old plain");
  pid_t pid = start_mervion(dir, {"2", "My_BBS"}, err[1]);
  ASSERT_GT(pid, 0);
  close(err[1]);

  // The banner comes before the master list is opened. The break is sent
  // once the program waits for the first record, past every console line.
  EXPECT_EQ(read_some(err[0], kBanner.size()), kBanner);
  for (int tries = 0; !blocked_in_read(pid); ++tries) {
    ASSERT_LT(tries, 10000) << "mervion never waited for its master list";
    usleep(1000);
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  const std::string list = record("009", "A.ZIP", "first") + record("004", "B.ZIP", "second");
  ASSERT_EQ(write(holder, list.data(), list.size()), static_cast<ssize_t>(list.size()));
  std::string rest = read_to_end(err[0]);
  int status = wait_status(pid);
  close(err[0]);
  close(holder);

  EXPECT_EQ(status, 255);
  EXPECT_EQ(rest, "^C\r\n");
  std::vector<Cells> rows = {cells("009", "A.ZIP", "first"), cells("004", "B.ZIP", "second")};
  EXPECT_EQ(read_bytes(dir / "MERVASC.$$$"), plain_screen("2", "My BBS", rows));
  EXPECT_EQ(read_bytes(dir / "MERVANS.$$$"), colour_screen("2", "My BBS", rows));
  EXPECT_EQ(read_bytes(dir / "MERVION.ASC"), "old plain");
  EXPECT_FALSE(exists(dir / "MERVION.ANS"));
  EXPECT_EQ(read_bytes(dir / "out.txt"), "");
}

// Standard error is a full pipe, so the first console line cannot be written
// until the test drains it, which it does only after the break is sent: the
// break is noticed at the end of that first line, before any file is opened.
TEST(MervionBreak, NoticedAtTheEndOfTheNextConsoleLine) {
  TempDir dir;
  const std::string list = record("009", "A.ZIP", "first");
  write_bytes(dir / "mainlist.qox", list);
  int err[2];
  ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
  ASSERT_EQ(fcntl(err[1], F_SETFL, O_NONBLOCK), 0);
  std::string filler;
  for (const size_t chunk : {size_t{4096}, size_t{1}}) {
    const std::string block(chunk, 'f');
    while (write(err[1], block.data(), chunk) == static_cast<ssize_t>(chunk)) filler += block;
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(err[1], F_SETFL, 0), 0);
  pid_t pid = start_mervion(dir, {"2", "My_BBS"}, err[1]);
  ASSERT_GT(pid, 0);
  close(err[1]);

  // Wait until the handler is in place; the program is then held at, or
  // before, its first console write.
  while (!catches_break(pid)) {
    int status;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "mervion ended before its first line";
    sched_yield();
  }
  ASSERT_EQ(kill(pid, SIGINT), 0);
  std::string console = read_to_end(err[0]);
  int status = wait_status(pid);
  close(err[0]);

  EXPECT_EQ(status, 255);
  EXPECT_EQ(console, filler + "\r\n" + "^C\r\n");
  EXPECT_FALSE(exists(dir / "MERVION.ASC"));
  EXPECT_FALSE(exists(dir / "MERVION.ANS"));
  EXPECT_EQ(read_bytes(dir / "mainlist.qox"), list);
  EXPECT_EQ(read_bytes(dir / "out.txt"), "");
}

}  // namespace

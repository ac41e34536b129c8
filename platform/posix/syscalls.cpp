/*
 * Binds the call table to the real host functions. Callers reach the host through sys(), a
 * changeable copy, and so get whatever entry stands there at that moment; host_sys() keeps giving
 * the originals.
 */
#include "platform/posix/syscalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// ::open takes variable arguments, so its address does not fit the table's pointer type.
int host_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int host_getrlimit(int resource, struct rlimit* limit) {
  return ::getrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
int host_setrlimit(int resource, const struct rlimit* limit) {
  return ::setrlimit(static_cast<__rlimit_resource_t>(resource), limit);
}
int host_sync_file_range(int fd, off_t off, off_t n, unsigned int flags) {
  return ::sync_file_range(fd, off, n, flags);
}

// Matched to the fields of SysCalls by position. Neighbours of one type, such as lstat and stat,
// would compile even if swapped.
const SysCalls kHost = {
    host_open,  ::read,    ::write,  ::close,   ::lseek,    ::ftruncate,
    ::fsync,    ::fstat,   ::lstat,  ::stat,  ::unlink,  ::rename,   ::opendir,
    ::readdir,  ::closedir, ::getcwd, ::isatty, ::posix_spawn, ::waitpid,
    ::realpath, ::sigaction, ::tcflush, ::_exit, ::raise, ::fallocate, host_getrlimit,
    ::fchown,   ::fchmod,  ::readlink, ::pwrite, ::fdatasync, ::sched_getaffinity, host_setrlimit,
    host_sync_file_range, ::flock, ::mkdir, ::access, ::fstatat, ::statfs,
};

SysCalls g_table = kHost;

}  // namespace

SysCalls& sys() { return g_table; }
const SysCalls& host_sys() { return kHost; }

void end_as_killed() { sys().raise(SIGKILL); }
void set_planned_failure(int host_errno) { errno = host_errno; }

}  // namespace platform

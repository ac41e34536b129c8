// The table of every host call that the POSIX layer makes. Nothing else
// in the project calls the host directly. Tests replace entries, or arm the
// fault plan (fault_plan.h), to make any single call fail with a chosen errno.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/fault_plan.h"

namespace platform {

// Places, sizes, inode numbers and times are 64 bits on every host: a
// 32-bit build (armhf) defines _FILE_OFFSET_BITS=64 and _TIME_BITS=64, as
// the top-level CMakeLists.txt does. Without them a seek past 4 GiB lands
// below it, and a file past 2 GiB, of a 64-bit inode number or dated after
// January 2038 cannot be looked at.
static_assert(sizeof(off_t) == 8 && sizeof(ino_t) == 8, "build with -D_FILE_OFFSET_BITS=64");
static_assert(sizeof(time_t) == 8, "build with -D_TIME_BITS=64");

struct SysCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  int (*close)(int fd);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*ftruncate)(int fd, off_t len);
  int (*fsync)(int fd);
  int (*fstat)(int fd, struct stat* st);
  int (*lstat)(const char* path, struct stat* st);
  int (*stat)(const char* path, struct stat* st);
  int (*unlink)(const char* path);
  int (*rename)(const char* from, const char* to);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  char* (*getcwd)(char* buf, size_t n);
  int (*isatty)(int fd);
  int (*posix_spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa,
                     const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
  pid_t (*waitpid)(pid_t pid, int* status, int options);
  char* (*realpath)(const char* path, char* resolved);
  int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
  int (*tcflush)(int fd, int queue);
  void (*exit)(int status);
  int (*raise)(int sig);
  int (*fallocate)(int fd, int mode, off_t off, off_t len);
  int (*getrlimit)(int resource, struct rlimit* limit);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  ssize_t (*readlink)(const char* path, char* buf, size_t n);
  ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
  int (*fdatasync)(int fd);
  int (*sched_getaffinity)(pid_t pid, size_t size, cpu_set_t* set);
  int (*setrlimit)(int resource, const struct rlimit* limit);
  int (*sync_file_range)(int fd, off_t off, off_t n, unsigned int flags);
  int (*flock)(int fd, int operation);
  int (*mkdir)(const char* path, mode_t mode);
  int (*access)(const char* path, int mode);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*statfs)(const char* path, struct statfs* fs);
};

// The table in force. Starts out holding the real host calls.
SysCalls& sys();
// The real host calls, for tests that wrap one entry and pass the rest on.
const SysCalls& host_sys();

// Turns the write-behind back on as at process start, after a refused
// reservation turned it off (for tests that run many cases in one process).
void reset_write_behind();

}  // namespace platform

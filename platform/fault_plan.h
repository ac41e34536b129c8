// The fault plan: tests make the nth call of one kind of host call fail, on
// every host. The layer of each host counts its calls through fault_hits
// and reports a planned failure as that host's own error would be.
#pragma once

#include <cerrno>
#include <cstdint>

// The plan names failures by their POSIX errno. MinGW's errno.h has no
// EDQUOT: it gets a number of its own there.
#ifndef EDQUOT
#define EDQUOT 10122
#endif

namespace platform {

// Operations that the fault plan counts, one counter each.
// Reserve: the disk space that the write-behind reserves ahead of a file.
// Chown, Chmod: the owner and the mode that a replacement takes over.
// Write counts writes at an offset too, Fsync flushes of the data alone.
// Lock: the lock of a run (lock_run); EAGAIN there is the lock of another run.
enum class Op {
  Open, Read, Write, Close, Seek, Truncate, Fsync, Unlink, Rename, Spawn, Reserve, Chown, Chmod, Lock, Count
};

// Fault plan: the nth call (1-based) of `op` fails with `host_errno`, or,
// for Write with `short_write`, writes only half of what it was asked, or,
// with `kill`, ends the process with SIGKILL just before that call (crash tests).
// Armed from the environment variable PLATFORM_FAULT ("write:3:ENOSPC",
// "rename:1:EACCES", "write:2:short", "write:7:kill", "reserve:1:ENOSPC",
// "lock:1:EAGAIN") at process start, or by tests directly.
// Or, as "fsize:N", a full disk for every file at N bytes: the host's
// file-size limit (RLIMIT_FSIZE on POSIX; the layer's own on Windows, which
// has none), set at process start.
struct Fault {
  Op op = Op::Count;
  uint32_t nth = 0;
  int host_errno = 0;
  bool short_write = false;
  bool kill = false;
  int64_t size_limit = -1;  // fsize:N; -1: none
};
void arm_fault(const Fault& fault);
void disarm_fault();
// Counts the calls of `op` made so far (counted whether or not a fault is armed).
uint32_t op_count(Op op);
void reset_op_counts();
// The file-size limit of the plan in force; -1 when it has none.
int64_t planned_size_limit();
// Parses "op:nth:errno" or "fsize:N" as PLATFORM_FAULT takes it; false when malformed.
bool parse_fault(const char* text, Fault* fault);

// Called by the layer's own wrappers before each counted host call: true
// when this call is the one the plan makes fail (the host's error is then set).
bool fault_hits(Op op, bool* short_write = nullptr);

// What each host's layer provides to the plan: the end of the process at
// once, as SIGKILL ends it, and the host's error set to a planned failure.
void end_as_killed();
void set_planned_failure(int host_errno);

}  // namespace platform

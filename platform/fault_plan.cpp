/*
 * Counts host calls by kind and decides whether the armed plan strikes one. parse_fault turns text
 * into a Fault, arm_fault puts it in force, and fault_hits, called just before a host call, raises
 * that kind's counter and compares it with nth. Arming leaves the counters alone, so nth counts
 * from the last reset_op_counts, not from arm_fault.
 */
#include "platform/fault_plan.h"

#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

Fault g_fault;
uint32_t g_counts[static_cast<int>(Op::Count)];

struct ErrnoName {
  const char* name;
  int value;
};
const ErrnoName kErrnoNames[] = {
    {"ENOENT", ENOENT}, {"ENOTDIR", ENOTDIR}, {"EMFILE", EMFILE},   {"EACCES", EACCES},
    {"EPERM", EPERM},   {"ENOSPC", ENOSPC},   {"EDQUOT", EDQUOT},   {"EFBIG", EFBIG},
    {"EROFS", EROFS},   {"EIO", EIO},         {"EISDIR", EISDIR},   {"EEXIST", EEXIST},
    {"EINTR", EINTR},   {"EOPNOTSUPP", EOPNOTSUPP},   {"ENOMEM", ENOMEM},   {"EAGAIN", EAGAIN},   {"ENAMETOOLONG", ENAMETOOLONG},
    {"EXDEV", EXDEV},   {"ELOOP", ELOOP},   {"ENOLCK", ENOLCK},
};
// In the order of enum Op: the index becomes the operation, so a name added there needs its place
// here.
const char* const kOpNames[] = {"open",  "read",     "write", "close",  "seek",
                                "truncate", "fsync", "unlink", "rename", "spawn", "reserve",
                                "chown", "chmod", "lock"};

}  // namespace

void arm_fault(const Fault& fault) { g_fault = fault; }
void disarm_fault() { g_fault = Fault{}; }
uint32_t op_count(Op op) { return g_counts[static_cast<int>(op)]; }
void reset_op_counts() { std::memset(g_counts, 0, sizeof g_counts); }
int64_t planned_size_limit() { return g_fault.size_limit; }

bool parse_fault(const char* text, Fault* fault) {
  const char* colon = std::strchr(text, ':');
  if (!colon) return false;
  Fault f;
  if (colon - text == 5 && std::strncmp(text, "fsize", 5) == 0) {
    char* end = nullptr;
    long long limit = std::strtoll(colon + 1, &end, 10);
    // The sign is tested by itself because fsize:-0 parses as 0 and would pass the range test.
    if (end == colon + 1 || *end != '\0' || colon[1] == '-' || limit < 0) return false;
    f.size_limit = limit;
    *fault = f;
    return true;
  }
  for (int i = 0; i < static_cast<int>(Op::Count); ++i) {
    // The lengths must agree as well, or re:1:EIO would match read.
    if (std::strlen(kOpNames[i]) == static_cast<size_t>(colon - text) &&
        std::strncmp(text, kOpNames[i], colon - text) == 0)
      f.op = static_cast<Op>(i);
  }
  if (f.op == Op::Count) return false;
  char* end = nullptr;
  unsigned long nth = std::strtoul(colon + 1, &end, 10);
  if (end == colon + 1 || *end != ':' || nth == 0) return false;
  const char* err = end + 1;
  if (std::strcmp(err, "kill") == 0) {
    f.kill = true;
  } else if (std::strcmp(err, "short") == 0) {
    if (f.op != Op::Write) return false;
    f.short_write = true;
  } else {
    for (const ErrnoName& e : kErrnoNames)
      if (std::strcmp(err, e.name) == 0) f.host_errno = e.value;
    // Still 0 means that no known name matched; a plain positive number is then taken, so
    // write:1:28 gives errno 28.
    if (f.host_errno == 0) {
      long v = std::strtol(err, &end, 10);
      if (end == err || *end != '\0' || v <= 0) return false;
      f.host_errno = static_cast<int>(v);
    }
  }
  f.nth = static_cast<uint32_t>(nth);
  *fault = f;
  return true;
}

bool fault_hits(Op op, bool* short_write) {
  uint32_t n = ++g_counts[static_cast<int>(op)];
  if (g_fault.op != op || g_fault.nth != n) return false;
  if (g_fault.kill) end_as_killed();
  // The call still goes ahead, so this is no hit: with write:2:short the second write gets the
  // flag and its caller asks for half.
  if (g_fault.short_write) {
    if (short_write) *short_write = true;
    return false;
  }
  set_planned_failure(g_fault.host_errno);
  return true;
}

}  // namespace platform

#include "tests/platform/directory_reads.h"

#include "platform/posix/syscalls.h"

namespace {

int g_reads = 0;

DIR* counting_opendir(const char* path) {
  ++g_reads;
  return platform::host_sys().opendir(path);
}

}  // namespace

void count_directory_reads() {
  g_reads = 0;
  platform::sys().opendir = counting_opendir;
}

int directory_reads() { return g_reads; }

void restore_host_calls() { platform::sys() = platform::host_sys(); }

#include "tests/platform/directory_reads.h"

#include "platform/win32/syscalls.h"

namespace {

int g_reads = 0;

HANDLE counting_find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                                  LPVOID filter, DWORD flags) {
  ++g_reads;
  return platform::host_sys().FindFirstFileExW(pattern, level, data, op, filter, flags);
}

}  // namespace

void count_directory_reads() {
  g_reads = 0;
  platform::sys().FindFirstFileExW = counting_find_first;
}

int directory_reads() { return g_reads; }

void restore_host_calls() { platform::sys() = platform::host_sys(); }

/*
 * Counts directory searches, or adds made-up names to them, by replacing entries of the platform
 * call table. A search is picked by its pattern when it starts; its handle then keeps the position
 * in the shared name list until it is closed. Both modes set FindFirstFileExW, so the later one
 * wins until the whole table is restored.
 */
#include "tests/platform/directory_reads.h"

#include <map>
#include <string>

#include "platform/win32/syscalls.h"

namespace {

int g_reads = 0;

HANDLE counting_find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                                  LPVOID filter, DWORD flags) {
  ++g_reads;
  return platform::host_sys().FindFirstFileExW(pattern, level, data, op, filter, flags);
}

// list_more: the searches of the directories named so, and how far each has
// listed the names.
std::wstring g_more_pattern;
std::vector<std::wstring> g_more;
std::map<HANDLE, size_t> g_listing_more;

HANDLE find_first_more(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op, LPVOID filter,
                       DWORD flags) {
  HANDLE h = platform::host_sys().FindFirstFileExW(pattern, level, data, op, filter, flags);
  std::wstring p = pattern;
  if (h != INVALID_HANDLE_VALUE && p.size() >= g_more_pattern.size() &&
      p.compare(p.size() - g_more_pattern.size(), g_more_pattern.size(), g_more_pattern) == 0)
    g_listing_more[h] = 0;
  return h;
}

BOOL find_next_more(HANDLE find, LPWIN32_FIND_DATAW data) {
  if (platform::host_sys().FindNextFileW(find, data)) return TRUE;
  auto it = g_listing_more.find(find);
  // Other failures pass through unchanged, so names are added only at the normal end of a listing.
  if (GetLastError() != ERROR_NO_MORE_FILES || it == g_listing_more.end() || it->second == g_more.size())
    return FALSE;
  *data = WIN32_FIND_DATAW{};
  data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL;
  // copy writes no terminator; the zeroed structure supplies it, since at most MAX_PATH - 1
  // characters are written.
  g_more[it->second++].copy(data->cFileName, MAX_PATH - 1);
  return TRUE;
}

BOOL find_close_more(HANDLE find) {
  // The host may reuse the handle value for another search, which must not inherit this position.
  g_listing_more.erase(find);
  return platform::host_sys().FindClose(find);
}

}  // namespace

void count_directory_reads() {
  g_reads = 0;
  platform::sys().FindFirstFileExW = counting_find_first;
}

int directory_reads() { return g_reads; }

void restore_host_calls() { platform::sys() = platform::host_sys(); }

void list_more(const std::string& dir_name, const std::vector<std::string>& names) {
  // For "sub" the pattern must end in "\sub\*", so the leading backslash keeps "mysub" out. Each
  // byte becomes one wide character, which suits ASCII names only.
  g_more_pattern = L"\\" + std::wstring(dir_name.begin(), dir_name.end()) + L"\\*";
  g_more.clear();
  for (const std::string& n : names) g_more.emplace_back(n.begin(), n.end());
  g_listing_more.clear();
  platform::sys().FindFirstFileExW = find_first_more;
  platform::sys().FindNextFileW = find_next_more;
  platform::sys().FindClose = find_close_more;
}

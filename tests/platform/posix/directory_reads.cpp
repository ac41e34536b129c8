/*
 * Replaces entries of the platform call table so that tests can count directory opens or see extra
 * names in a directory. The replacements forward to the host, and added names follow the host's
 * own entries. Both modes set opendir, so the later one wins.
 */
#include "tests/platform/directory_reads.h"

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/posix/syscalls.h"

namespace {

int g_reads = 0;

DIR* counting_opendir(const char* path) {
  ++g_reads;
  return platform::host_sys().opendir(path);
}

// list_more: the directories named so, and how far each has listed the names.
std::string g_more_name;
std::vector<std::string> g_more;
std::map<DIR*, size_t> g_listing_more;
struct dirent g_entry;

DIR* opendir_more(const char* path) {
  DIR* d = platform::host_sys().opendir(path);
  std::string p = path;
  // Matches the whole last component: for "sub", "/a/sub" matches, but "/a/mysub" and a bare "sub"
  // do not.
  if (d && p.size() > g_more_name.size() && p.compare(p.size() - g_more_name.size(), g_more_name.size(), g_more_name) == 0 &&
      p[p.size() - g_more_name.size() - 1] == '/')
    g_listing_more[d] = 0;
  return d;
}

struct dirent* readdir_more(DIR* d) {
  struct dirent* e = platform::host_sys().readdir(d);
  auto it = g_listing_more.find(d);
  // The caller must clear errno first: a stale value passes for a failure and hides the added
  // names.
  if (e || errno != 0 || it == g_listing_more.end() || it->second == g_more.size()) return e;
  std::memset(&g_entry, 0, sizeof g_entry);
  std::strncpy(g_entry.d_name, g_more[it->second++].c_str(), sizeof g_entry.d_name - 1);
  return &g_entry;
}

int closedir_more(DIR* d) {
  // A later opendir may return the same pointer, which must not inherit this position.
  g_listing_more.erase(d);
  return platform::host_sys().closedir(d);
}

}  // namespace

void count_directory_reads() {
  g_reads = 0;
  platform::sys().opendir = counting_opendir;
}

int directory_reads() { return g_reads; }

void restore_host_calls() { platform::sys() = platform::host_sys(); }

void list_more(const std::string& dir_name, const std::vector<std::string>& names) {
  g_more_name = dir_name;
  g_more = names;
  g_listing_more.clear();
  platform::sys().opendir = opendir_more;
  platform::sys().readdir = readdir_more;
  platform::sys().closedir = closedir_more;
}

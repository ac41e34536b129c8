// listing-floor: the floor of a serial reader that keeps the first-of-several
// rule, the least work that finding each area's list by its DOS name needs.
// For each directory given, in order, it reads the listing with getdents64
// (32 KiB at a time, as readdir does) up to the first entry whose upper-cased
// name is FILES.BBS, then reads that file and writes it to standard output in
// 128 KiB blocks, as cat does. A directory without one is an error.
//
// Two other ways of finding the same entry, to measure what each would give:
//   --ahead N   N threads list the next directories while the current list
//               is copied, at most 2N directories ahead (memory bounded);
//               the copies stay in the order given.
//   --probe     asks the host for each of the 256 case variants of the name
//               (fstatat in the directory); exactly one present is the first
//               in any listing order; several present: the listing decides.
//
// Usage: listing-floor [--ahead N | --probe] DIR... >out
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kName[] = "FILES.BBS";

[[noreturn]] void fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

bool is_list_name(const char* name) {
  for (size_t i = 0;; ++i) {
    char c = name[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kName[i]) return false;
    if (c == '\0') return true;
  }
}

// The first entry of `dir` in listing order that is FILES.BBS but for letter
// case; empty when there is none.
std::string first_list_name(int dirfd, const char* dir) {
  alignas(8) static thread_local char buf[32 * 1024];
  for (;;) {
    long n = syscall(SYS_getdents64, dirfd, buf, sizeof buf);
    if (n < 0) fail(dir);
    if (n == 0) return {};
    for (long at = 0; at < n;) {
      auto* e = reinterpret_cast<struct dirent64*>(buf + at);
      if (is_list_name(e->d_name)) return e->d_name;
      at += e->d_reclen;
    }
  }
}

std::string listed(const char* dir) {
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) fail(dir);
  std::string name = first_list_name(d, dir);
  close(d);
  if (name.empty()) {
    std::fprintf(stderr, "listing-floor: no FILES.BBS in %s\n", dir);
    std::exit(1);
  }
  return name;
}

// The probe: each case variant asked of the host; the listing only when
// more than one is present.
std::string probed(const char* dir) {
  int d = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) fail(dir);
  char variant[sizeof kName];
  int letters[sizeof kName];
  int count = 0;
  for (int i = 0; kName[i]; ++i)
    if (kName[i] >= 'A' && kName[i] <= 'Z') letters[count++] = i;
  std::string found;
  int present = 0;
  struct stat st;
  for (unsigned mask = 0; mask < (1u << count) && present < 2; ++mask) {
    std::memcpy(variant, kName, sizeof kName);
    for (int b = 0; b < count; ++b)
      if (mask & (1u << b)) variant[letters[b]] = static_cast<char>(variant[letters[b]] - 'A' + 'a');
    if (fstatat(d, variant, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      ++present;
      found = variant;
    } else if (errno != ENOENT) {
      fail(dir);
    }
  }
  if (present != 1) found = first_list_name(d, dir);
  close(d);
  if (found.empty()) {
    std::fprintf(stderr, "listing-floor: no FILES.BBS in %s\n", dir);
    std::exit(1);
  }
  return found;
}

std::vector<char> g_block(128 * 1024);

void copy_out(const char* dir, const std::string& name) {
  std::string path = std::string(dir) + "/" + name;
  int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) fail(path);
  for (ssize_t n; (n = read(in, g_block.data(), g_block.size())) != 0;) {
    if (n < 0) fail(path);
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(1, g_block.data() + done, static_cast<size_t>(n - done));
      if (w <= 0) fail("standard output");
      done += w;
    }
  }
  close(in);
}

// The read-ahead: workers take the next directory not yet listed, while at
// most `window` directories are listed ahead of the one being copied.
struct Ahead {
  std::vector<const char*> dirs;
  std::vector<std::string> names;
  std::vector<bool> done;
  size_t next = 0;    // the next directory to list
  size_t copied = 0;  // the directory being copied
  size_t window = 0;
  std::mutex m;
  std::condition_variable ready, room;
};

void list_ahead(Ahead* a) {
  for (;;) {
    size_t i;
    {
      std::unique_lock<std::mutex> lock(a->m);
      a->room.wait(lock, [a] { return a->next >= a->dirs.size() || a->next < a->copied + a->window; });
      if (a->next >= a->dirs.size()) return;
      i = a->next++;
    }
    std::string name = listed(a->dirs[i]);
    {
      std::lock_guard<std::mutex> lock(a->m);
      a->names[i] = std::move(name);
      a->done[i] = true;
    }
    a->ready.notify_all();
  }
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  unsigned ahead = 0;
  bool probe = false;
  if (argc > 2 && std::strcmp(argv[1], "--ahead") == 0) {
    ahead = static_cast<unsigned>(std::atoi(argv[2]));
    first = 3;
  } else if (argc > 1 && std::strcmp(argv[1], "--probe") == 0) {
    probe = true;
    first = 2;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: listing-floor [--ahead N | --probe] DIR...\n");
    return 2;
  }
  if (ahead == 0) {
    for (int i = first; i < argc; ++i) copy_out(argv[i], probe ? probed(argv[i]) : listed(argv[i]));
    return 0;
  }
  Ahead a;
  a.dirs.assign(argv + first, argv + argc);
  a.names.resize(a.dirs.size());
  a.done.assign(a.dirs.size(), false);
  a.window = 2 * ahead;
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < ahead; ++t) workers.emplace_back(list_ahead, &a);
  for (size_t i = 0; i < a.dirs.size(); ++i) {
    std::string name;
    {
      std::unique_lock<std::mutex> lock(a.m);
      a.ready.wait(lock, [&] { return a.done[i]; });
      name = std::move(a.names[i]);
      a.copied = i + 1;
    }
    a.room.notify_all();
    copy_out(a.dirs[i], name);
  }
  for (std::thread& t : workers) t.join();
  return 0;
}

/*
 * Serves the platform layer's file calls from a map of names to contents and a fixed table of open
 * descriptors. reset() puts these functions into platform::sys(); m_open then hands out numbers
 * from kFirstFd up, and reads, writes and seeks turn them back into table entries through lookup()
 * and find the contents by the entry's name. For other numbers, m_read and m_fstat ask host_sys(),
 * while writes are swallowed. reset() also empties the map, so a target fills files() after it,
 * not before.
 */
#include "fuzz/memfs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace memfs {

namespace {

constexpr const char* kRoot = "/mem";
constexpr int kFirstFd = 1000;
constexpr int kFds = 32;
// Lies just below the table, so lookup() rejects it: m_fsync and m_close then answer 0 for it,
// which is what syncing the directory needs.
constexpr int kDirFd = kFirstFd - 1;  // the directory itself, opened to sync it

struct Open {
  bool used = false;
  std::string name;
  size_t pos = 0;
  bool writable = false;
};

std::map<std::string, std::string> g_files;
Open g_open[kFds];

// The file name inside /mem, or empty when the path lies elsewhere.
std::string inside(const char* path) {
  size_t n = std::strlen(kRoot);
  // A match of four characters still lets /memo/x through, so the next one must be a slash.
  // /mem/a.txt gives a.txt; /mem/ and /mem/a/b give an empty name.
  if (std::strncmp(path, kRoot, n) != 0 || path[n] != '/') return {};
  std::string name = path + n + 1;
  return name.find('/') == std::string::npos ? name : std::string();
}

Open* lookup(int fd) {
  if (fd < kFirstFd || fd >= kFirstFd + kFds || !g_open[fd - kFirstFd].used) return nullptr;
  return &g_open[fd - kFirstFd];
}

int m_open(const char* path, int flags, mode_t) {
  if (std::strcmp(path, kRoot) == 0 && (flags & O_DIRECTORY)) return kDirFd;
  std::string name = inside(path);
  if (name.empty()) {
    errno = ENOENT;
    return -1;
  }
  auto it = g_files.find(name);
  if (it == g_files.end()) {
    if (!(flags & O_CREAT)) {
      errno = ENOENT;
      return -1;
    }
    it = g_files.emplace(name, std::string()).first;
  }
  if (flags & O_TRUNC) it->second.clear();
  for (int i = 0; i < kFds; ++i) {
    if (!g_open[i].used) {
      g_open[i] = Open{true, name, 0, (flags & O_ACCMODE) != O_RDONLY};
      return kFirstFd + i;
    }
  }
  errno = EMFILE;
  return -1;
}

ssize_t m_read(int fd, void* buf, size_t n) {
  Open* o = lookup(fd);
  if (!o) return platform::host_sys().read(fd, buf, n);
  const std::string& data = g_files[o->name];
  if (o->pos >= data.size()) return 0;
  size_t take = std::min(n, data.size() - o->pos);
  std::memcpy(buf, data.data() + o->pos, take);
  o->pos += take;
  return static_cast<ssize_t>(take);
}

ssize_t m_write(int fd, const void* buf, size_t n) {
  Open* o = lookup(fd);
  if (!o) return static_cast<ssize_t>(n);  // console text is dropped
  if (!o->writable) {
    errno = EBADF;
    return -1;
  }
  std::string& data = g_files[o->name];
  if (data.size() < o->pos) data.resize(o->pos, '\0');
  // Overwrites what lies under the new bytes and appends the rest: with 5 bytes held, 3 bytes
  // written at 4 replace 1 and leave 7.
  data.replace(o->pos, std::min(n, data.size() - o->pos), static_cast<const char*>(buf), n);
  o->pos += n;
  return static_cast<ssize_t>(n);
}

ssize_t m_pwrite(int fd, const void* buf, size_t n, off_t off) {
  Open* o = lookup(fd);
  if (!o) return static_cast<ssize_t>(n);
  // A write at an offset must not move the descriptor's own position, so that is lent to m_write
  // and put back, on failure too.
  size_t pos = o->pos;
  o->pos = static_cast<size_t>(off);
  ssize_t written = m_write(fd, buf, n);
  o->pos = pos;
  return written;
}

int m_close(int fd) {
  Open* o = lookup(fd);
  if (!o) return 0;
  *o = Open{};
  return 0;
}

off_t m_lseek(int fd, off_t off, int whence) {
  Open* o = lookup(fd);
  if (!o) {
    errno = ESPIPE;
    return -1;
  }
  off_t base = whence == SEEK_SET ? 0
               : whence == SEEK_CUR ? static_cast<off_t>(o->pos)
                                    : static_cast<off_t>(g_files[o->name].size());
  // Checked before the conversion to size_t, where a negative sum would become a huge position.
  if (base + off < 0) {
    errno = EINVAL;
    return -1;
  }
  o->pos = static_cast<size_t>(base + off);
  return static_cast<off_t>(o->pos);
}

int m_ftruncate(int fd, off_t len) {
  Open* o = lookup(fd);
  if (!o) {
    errno = EBADF;
    return -1;
  }
  g_files[o->name].resize(static_cast<size_t>(len), '\0');
  return 0;
}

int m_fsync(int) { return 0; }

void fill_stat(struct stat* st, bool dir, size_t size) {
  std::memset(st, 0, sizeof *st);
  st->st_mode = (dir ? S_IFDIR : S_IFREG) | 0644;
  st->st_nlink = 1;
  st->st_size = static_cast<off_t>(size);
}

int m_fstat(int fd, struct stat* st) {
  Open* o = lookup(fd);
  if (!o) return platform::host_sys().fstat(fd, st);
  fill_stat(st, false, g_files[o->name].size());
  return 0;
}

int m_stat(const char* path, struct stat* st) {
  if (std::strcmp(path, kRoot) == 0 || std::strcmp(path, "/") == 0) {
    fill_stat(st, true, 0);
    return 0;
  }
  // A path outside /mem gives an empty name, which m_open never creates, so it ends as not found.
  auto it = g_files.find(inside(path));
  if (it == g_files.end()) {
    errno = ENOENT;
    return -1;
  }
  fill_stat(st, false, it->second.size());
  return 0;
}

int m_unlink(const char* path) {
  if (g_files.erase(inside(path)) == 0) {
    errno = ENOENT;
    return -1;
  }
  return 0;
}

int m_rename(const char* from, const char* to) {
  std::string a = inside(from), b = inside(to);
  auto it = g_files.find(a);
  if (it == g_files.end() || b.empty()) {
    errno = ENOENT;
    return -1;
  }
  // The contents are taken out before the entry is erased, and the target is assigned last; a
  // rename to the same name thus keeps its contents.
  std::string data = std::move(it->second);
  g_files.erase(it);
  g_files[b] = std::move(data);
  return 0;
}

DIR* m_opendir(const char*) {
  errno = ENOENT;
  return nullptr;
}

char* m_getcwd(char* buf, size_t n) {
  if (n <= std::strlen(kRoot)) {
    errno = ERANGE;
    return nullptr;
  }
  std::strcpy(buf, kRoot);
  return buf;
}

char* m_realpath(const char* path, char* resolved) {
  if (std::strcmp(path, kRoot) != 0) {
    errno = ENOENT;
    return nullptr;
  }
  std::strcpy(resolved, kRoot);
  return resolved;
}

int m_isatty(int) { return 0; }

// Every file has the one owner and mode that fill_stat gives.
int m_fchown(int, uid_t, gid_t) { return 0; }
int m_fchmod(int, mode_t) { return 0; }

// Unwinds to the target instead of ending the process; descriptors and handles are not released
// here but by the next reset().
[[noreturn]] void m_exit(int status) { throw Exit(status); }

}  // namespace

std::map<std::string, std::string>& files() { return g_files; }

void reset() {
  platform::SysCalls& s = platform::sys();
  // The table is filled before any handle is closed, so that close_file reaches m_close.
  s.open = m_open;
  s.read = m_read;
  s.write = m_write;
  s.close = m_close;
  s.lseek = m_lseek;
  s.ftruncate = m_ftruncate;
  s.fsync = m_fsync;
  s.fdatasync = m_fsync;
  s.pwrite = m_pwrite;
  s.fstat = m_fstat;
  s.lstat = m_stat;
  s.stat = m_stat;
  s.unlink = m_unlink;
  s.rename = m_rename;
  s.opendir = m_opendir;
  s.getcwd = m_getcwd;
  s.realpath = m_realpath;
  s.isatty = m_isatty;
  s.fchown = m_fchown;
  s.fchmod = m_fchmod;
  s.exit = m_exit;
  // A run that ended at a stop leaves its handles taken; give them back.
  for (platform::Handle h = 5; h < 20; ++h) platform::close_file(h);
  // A planned Close failure makes close_file return before m_close, so the table is cleared on its
  // own as well.
  for (Open& o : g_open) o = Open{};
  g_files.clear();
  platform::forget_names();  // what the previous run read of the files
}

}  // namespace memfs

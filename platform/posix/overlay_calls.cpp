// The overlay's entries in the POSIX call table, and the primitives it
// works with (host_files.h). Each entry that takes a path asks the overlay
// (overlay.cpp) for the path to hand the host and passes the call on to
// the entry that was in the table before; calls on open files pass as
// they are. A directory listed through the overlay is a listing of its
// own, handed out as a DIR* that only these entries take.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/overlay.h"
#include "platform/posix/syscalls.h"

namespace platform {

namespace {

// Filled by install_overlay_calls. The entries below call the host through this copy, since going
// through sys() would lead them back to themselves.
SysCalls g_below;  // the table as it was when the overlay went in

// Files of the board opened (for reading) through the overlay: their
// permission bits and owner are never changed through the handle.
constexpr int kTracked = 4096;
std::bitset<kTracked> g_board_handles;

// The address of this object serves as the DIR* handed out. Only d_name of the entry is ever
// filled, the other fields stay zero, and the next read of the same listing overwrites it.
struct OwnListing {
  overlay::Listing* listing;
  struct dirent entry;
};
std::vector<OwnListing*> g_listings;

// Compares addresses only and never looks into `d`, so a DIR* of the host can be asked about too;
// it gives null.
OwnListing* own(DIR* d) {
  for (OwnListing* l : g_listings)
    if (reinterpret_cast<DIR*>(l) == d) return l;
  return nullptr;
}

// O_CREAT and O_TRUNC count as writing even with O_RDONLY, because they change the directory or
// the file.
bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC)) != 0; }

int failed(int error) {
  errno = error;
  return -1;
}

// Chooses the real path by the kind of open (directory, reading, writing), then opens it with the
// caller's flags unchanged.
int overlay_open(const char* path, int flags, mode_t mode) {
  if (!overlay::active()) return g_below.open(path, flags, mode);
  std::string real;
  int error = 0;
  if (flags & O_DIRECTORY) {
    real = overlay::directory_to_flush(path);
  } else if (!writes(flags)) {
    error = overlay::for_reading(path, !(flags & O_NOFOLLOW), &real);
  } else {
    overlay::Writing how;
    how.follow = !(flags & O_NOFOLLOW);
    how.keep = !(flags & O_TRUNC);
    how.create = (flags & O_CREAT) != 0;
    // Both bits must be set: a test for a nonzero result would take O_CREAT alone for an exclusive
    // create.
    how.exclusive = (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    error = overlay::for_writing(path, how, &real);
  }
  if (error) return failed(error);
  int fd = g_below.open(real.c_str(), flags, mode);
  // Set or cleared at every tracked open, and judged by the path really opened, not by the one
  // asked for.
  if (fd >= 0 && fd < kTracked) g_board_handles[fd] = !writes(flags) && overlay::on_board(real);
  return fd;
}

int overlay_close(int fd) {
  // Cleared before the close, after which the host may give the same number to another file.
  if (fd >= 0 && fd < kTracked) g_board_handles[fd] = false;
  return g_below.close(fd);
}

bool board_handle(int fd) { return fd >= 0 && fd < kTracked && g_board_handles[fd]; }

int overlay_fchmod(int fd, mode_t mode) { return board_handle(fd) ? failed(EROFS) : g_below.fchmod(fd, mode); }

int overlay_fchown(int fd, uid_t owner, gid_t group) {
  return board_handle(fd) ? failed(EROFS) : g_below.fchown(fd, owner, group);
}

// stat (through a link, `follow`) or lstat.
int look(const char* path, struct stat* st, bool follow) {
  // `follow` picks the host call and steers the overlay's lookup alike, so both treat a link at
  // the end of the path the same way.
  auto call = follow ? g_below.stat : g_below.lstat;
  if (!overlay::active()) return call(path, st);
  std::string real;
  if (int error = overlay::for_reading(path, follow, &real)) return failed(error);
  return call(real.c_str(), st);
}
int overlay_stat(const char* path, struct stat* st) { return look(path, st, true); }
int overlay_lstat(const char* path, struct stat* st) { return look(path, st, false); }

int overlay_unlink(const char* path) {
  if (!overlay::active()) return g_below.unlink(path);
  int error = overlay::erase(path);
  return error ? failed(error) : 0;
}

int overlay_rename(const char* from, const char* to) {
  if (!overlay::active()) return g_below.rename(from, to);
  int error = overlay::move(from, to, true);
  return error ? failed(error) : 0;
}

char* overlay_realpath(const char* path, char* resolved) {
  if (!overlay::active()) return g_below.realpath(path, resolved);
  std::string out;
  if (int error = overlay::canonical(path, &out)) {
    errno = error;
    return nullptr;
  }
  // The caller's buffer holds PATH_MAX bytes with the final NUL: at 4096, a path of 4095 bytes
  // fits and one of 4096 is refused.
  if (out.size() >= PATH_MAX) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  // As with the host's realpath, a null `resolved` yields a malloc'd buffer that the caller frees.
  if (!resolved) resolved = static_cast<char*>(std::malloc(PATH_MAX));
  if (!resolved) return nullptr;
  std::memcpy(resolved, out.c_str(), out.size() + 1);
  return resolved;
}

ssize_t overlay_readlink(const char* path, char* buf, size_t n) {
  if (!overlay::active()) return g_below.readlink(path, buf, n);
  std::string real;
  if (int error = overlay::for_reading(path, false, &real)) return failed(error);
  return g_below.readlink(real.c_str(), buf, n);
}

DIR* overlay_opendir(const char* path) {
  if (!overlay::active()) return g_below.opendir(path);
  int error = 0;
  overlay::Listing* listing = overlay::open_listing(path, &error);
  if (!listing) {
    errno = error;
    return nullptr;
  }
  auto* l = new OwnListing{listing, {}};
  g_listings.push_back(l);
  return reinterpret_cast<DIR*>(l);
}

// Null means both the end and a failure. Only errno tells them apart, so the end sets it to 0.
struct dirent* overlay_readdir(DIR* d) {
  OwnListing* l = own(d);
  if (!l) return g_below.readdir(d);
  std::string name;
  int error = 0;
  switch (overlay::next_entry(l->listing, &name, &error)) {
    case overlay::Next::Entry:
      if (name.size() >= sizeof l->entry.d_name) {
        errno = ENAMETOOLONG;
        return nullptr;
      }
      std::memcpy(l->entry.d_name, name.c_str(), name.size() + 1);
      return &l->entry;
    case overlay::Next::End: errno = 0; return nullptr;
    case overlay::Next::Failed: errno = error; return nullptr;
  }
  return nullptr;
}

int overlay_closedir(DIR* d) {
  OwnListing* l = own(d);
  if (!l) return g_below.closedir(d);
  overlay::close_listing(l->listing);
  // Taken off the list before the delete, or a later host DIR* at the same address would pass for
  // a listing of the overlay. The find succeeds because own() has just found it there.
  g_listings.erase(std::find(g_listings.begin(), g_listings.end(), l));
  delete l;
  return 0;
}

// Copies the file at `from_fd` into `to_fd` through a buffer of fixed size.
int copy_bytes(int from_fd, int to_fd) {
  // One buffer serves all calls, so two copies must not run at the same time.
  static char buf[64 * 1024];
  for (;;) {
    ssize_t n = sys().read(from_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    // A write may take less than asked: of 65536 bytes read, 40000 may go first and the other
    // 25536 on the next turn. A write that takes nothing is reported as a full disk, which also
    // keeps the loop from spinning.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = sys().write(to_fd, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return w < 0 ? errno : ENOSPC;
      done += w;
    }
  }
}

}  // namespace

namespace host {

const int kErrorNotFound = ENOENT;
const int kErrorExists = EEXIST;
const int kErrorLoop = ELOOP;
const int kErrorNotSameDevice = EXDEV;
const int kErrorWriteProtected = EROFS;
const int kErrorNotPermitted = EPERM;

int last_error() { return errno; }

// Looks at the link itself, not its target. With the overlay installed this lstat is
// overlay_lstat, which passes the path on as it is only while overlay::active() is false.
Kind kind_at(const std::string& path, int* error) {
  struct stat st;
  if (sys().lstat(path.c_str(), &st) != 0) {
    *error = errno;
    return Kind::None;
  }
  if (S_ISREG(st.st_mode)) return Kind::File;
  if (S_ISDIR(st.st_mode)) return Kind::Directory;
  if (S_ISLNK(st.st_mode)) return Kind::Link;
  return Kind::Other;
}

bool link_text(const std::string& path, std::string* text, int* error) {
  char buf[PATH_MAX];
  ssize_t n = sys().readlink(path.c_str(), buf, sizeof buf);
  // readlink cuts a long text without an error and adds no NUL, so a completely filled buffer is
  // treated as too long.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
    *error = n < 0 ? errno : ENAMETOOLONG;
    return false;
  }
  text->assign(buf, static_cast<size_t>(n));
  return true;
}

// Returns 0 or the first errno met. Without `contents`, the new file is empty and only takes over
// the permission bits.
int copy_file(const std::string& from, const std::string& to, bool contents) {
  int in = sys().open(from.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (in < 0) return errno;
  struct stat st;
  int error = sys().fstat(in, &st) == 0 ? 0 : errno;
  int out = -1;
  if (!error) {
    // O_EXCL makes an existing target an error instead of overwriting it. The file stays private
    // to its owner until the copy is complete; the fchmod then sets the source's bits, which the
    // umask does not reduce.
    out = sys().open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) error = errno;
  }
  if (!error && contents) error = copy_bytes(in, out);
  if (!error && sys().fchmod(out, st.st_mode & 07777) != 0) error = errno;
  if (out >= 0 && sys().close(out) != 0 && !error) error = errno;
  sys().close(in);
  // Removes a partial copy, but only one made here: when the open failed, say with EEXIST, `out`
  // is negative and what stands at `to` is left alone.
  if (error && out >= 0) sys().unlink(to.c_str());
  return error;
}

int make_directory(const std::string& path) {
  if (sys().mkdir(path.c_str(), 0700) == 0) return 0;
  // Saved first, because kind_at may change errno. An existing directory counts as success; a link
  // to one does not, as kind_at does not follow it.
  int error = errno, ignored;
  return error == EEXIST && kind_at(path, &ignored) == Kind::Directory ? 0 : error;
}

int make_empty_file(const std::string& path) {
  // Neither O_EXCL nor O_TRUNC: a file already there keeps its contents and the call succeeds.
  int fd = sys().open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  return sys().close(fd) == 0 ? 0 : errno;
}

int may_write(const std::string& path) {
  int ignored;
  // Adding or removing names in a directory takes search permission as well as write permission.
  int mode = kind_at(path, &ignored) == Kind::Directory ? W_OK | X_OK : W_OK;
  return sys().access(path.c_str(), mode) == 0 ? 0 : errno;
}

int remove_file(const std::string& path) { return sys().unlink(path.c_str()) == 0 ? 0 : errno; }

int move_file(const std::string& from, const std::string& to) {
  return sys().rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Must not run twice without remove_overlay_calls between: the second copy would hold the
// overlay's own entries, which would then call themselves without end.
void install_overlay_calls() {
  g_below = sys();
  SysCalls& t = sys();
  t.open = overlay_open;
  t.close = overlay_close;
  t.fchmod = overlay_fchmod;
  t.fchown = overlay_fchown;
  t.stat = overlay_stat;
  t.lstat = overlay_lstat;
  t.unlink = overlay_unlink;
  t.rename = overlay_rename;
  t.realpath = overlay_realpath;
  t.readlink = overlay_readlink;
  t.opendir = overlay_opendir;
  t.readdir = overlay_readdir;
  t.closedir = overlay_closedir;
}

// Puts back just the replaced entries, so changes made to other entries meanwhile survive. Overlay
// listings must be closed before this, since the host's closedir cannot take them.
void remove_overlay_calls() {
  SysCalls& t = sys();
  t.open = g_below.open;
  t.close = g_below.close;
  t.fchmod = g_below.fchmod;
  t.fchown = g_below.fchown;
  t.stat = g_below.stat;
  t.lstat = g_below.lstat;
  t.unlink = g_below.unlink;
  t.rename = g_below.rename;
  t.realpath = g_below.realpath;
  t.readlink = g_below.readlink;
  t.opendir = g_below.opendir;
  t.readdir = g_below.readdir;
  t.closedir = g_below.closedir;
  g_board_handles.reset();
}

}  // namespace host

}  // namespace platform

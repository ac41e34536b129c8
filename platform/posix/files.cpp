// File handles with DOS error codes. Files opened for reading are served
// from a read-ahead buffer, as DOS's disk buffers did: the callers still
// ask for small blocks, the host sees large reads.
//
// Writes that extend a regular file opened for writing collect in a
// write-behind buffer and reach the host in large writes. Nothing can tell
// the difference from writing each block at once:
// - the buffer goes out before anything else touches the file or the names
//   (read, seek, truncate, flush, close, open, erase, rename, a command run)
//   and before the process ends (exit_process and the normal return);
// - a block is buffered only into disk space reserved ahead for it
//   (fallocate, the file size unchanged) and below the file-size limit, so
//   a write that is buffered could not have failed. When a reservation
//   fails, every buffer goes out, every reservation is given back and the
//   rest of the run writes directly: a full disk shows at the same write
//   call, with the same bytes on disk, as without the buffer;
// - the fault plan counts write calls as the callers make them.
// Reserved space past the end is given back when the file is closed.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace platform {

namespace {

constexpr int kHandles = 20;  // as DOS's FILES=20
constexpr uint32_t kReadAhead = 64 * 1024;   // also the write-behind buffer
constexpr uint64_t kReserveStep = 256 * 1024;  // disk space reserved at a time

// Where the host position of a write-behind file stands.
enum class Place : uint8_t { Unknown, AtEnd, Elsewhere };

struct Slot {
  bool used = false;
  int fd = -1;
  bool read_ahead = false;  // regular file opened for reading only
  uint32_t pos = 0, end = 0;
  ErrorCode error = kOk;  // a read failure held back behind bytes already delivered
  bool write_behind = false;  // regular file opened for writing by us
  Place place = Place::Unknown;
  uint64_t host_end = 0;      // the file's size and host position when AtEnd
  uint32_t pending = 0;       // buffered bytes, which belong at host_end
  uint64_t reserved_end = 0;  // space reserved up to here (0: none)
  ErrorCode held_write_error = kOk;  // a write-out that failed, for the next call on the handle
};

Slot g_slots[kHandles] = {{true, 0}, {true, 1}, {true, 2}, {true, -1}, {true, -1}};
unsigned char g_buffers[kHandles][kReadAhead];
bool g_direct_writes = false;  // write-behind off for the rest of the run
bool g_exit_hook = false;

Slot* slot(Handle h) {
  if (h >= kHandles || !g_slots[h].used || g_slots[h].fd < 0) return nullptr;
  return &g_slots[h];
}

bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

unsigned char* buffer_of(const Slot& s) { return g_buffers[&s - g_slots]; }

// Writes out what the slot holds back. Afterwards nothing is pending; a
// failure is also held for the next call on the handle (write_out), so it
// is reported even when the write-out was started by another file's call.
ErrorCode drain(Slot& s) {
  uint32_t done = 0;
  ErrorCode err = kOk;
  while (done < s.pending) {
    ssize_t n = sys().write(s.fd, buffer_of(s) + done, s.pending - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? dos_error(errno) : ErrorCode{kDiskWrite};
      break;
    }
    done += static_cast<uint32_t>(n);
  }
  s.host_end += done;
  if (err) {
    s.place = Place::Unknown;
    s.held_write_error = err;
  }
  s.pending = 0;
  return err;
}

// Writes out what the slot holds back and reports any write-out failure not
// yet reported on this handle.
ErrorCode write_out(Slot& s) {
  drain(s);
  ErrorCode err = s.held_write_error;
  s.held_write_error = kOk;
  return err;
}

// Gives back the space reserved past the file's end.
void give_back(Slot& s) {
  if (s.reserved_end == 0) return;
  s.reserved_end = 0;
  struct stat st;
  if (sys().fstat(s.fd, &st) == 0) sys().ftruncate(s.fd, st.st_size);
}

void drain_all() {
  for (Slot& s : g_slots)
    if (s.used && s.pending) drain(s);
}

// Every buffer out, every reservation back, and direct writes from now on.
void stop_write_behind() {
  g_direct_writes = true;
  for (Slot& s : g_slots) {
    if (!s.used || !s.write_behind) continue;
    drain(s);
    give_back(s);
  }
}

void at_process_end() {
  for (Slot& s : g_slots) {
    if (!s.used || !s.write_behind) continue;
    drain(s);
    give_back(s);
  }
}

// The process's file-size limit (RLIMIT_FSIZE); no limit gives the maximum.
uint64_t file_size_limit() {
  struct rlimit rl;
  if (sys().getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  return static_cast<uint64_t>(rl.rlim_cur);
}

bool any_reserved() {
  for (const Slot& s : g_slots)
    if (s.used && s.reserved_end) return true;
  return false;
}

// True when `count` more bytes may be held back: the file is extended at its
// end, and disk space below the file-size limit is reserved for them
// (reserving more when needed).
bool may_hold_back(Slot& s, uint32_t count) {
  if (g_direct_writes || !s.write_behind || count > kReadAhead) return false;
  if (s.place == Place::Unknown) {
    struct stat st;
    off_t here = sys().lseek(s.fd, 0, SEEK_CUR);
    if (here < 0 || sys().fstat(s.fd, &st) != 0) return false;
    s.place = here == st.st_size ? Place::AtEnd : Place::Elsewhere;
    s.host_end = static_cast<uint64_t>(here);
  }
  if (s.place != Place::AtEnd) return false;
  if (s.pending + count > kReadAhead && drain(s) != kOk) return false;
  uint64_t end = s.host_end + s.pending + count;
  if (end > s.reserved_end) {
    uint64_t limit = file_size_limit();
    if (end > limit) return false;  // this write meets the limit itself
    uint64_t from = std::max(s.reserved_end, s.host_end + s.pending);
    uint64_t to = std::min((end + kReserveStep - 1) / kReserveStep * kReserveStep, limit);
    s.reserved_end = to;  // also after a failure: a partial reservation is given back
    if (fault_hits(Op::Reserve) ||
        sys().fallocate(s.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                        static_cast<off_t>(to - from)) != 0) {
      stop_write_behind();
      return false;
    }
  }
  if (!g_exit_hook) {
    g_exit_hook = true;
    std::atexit(at_process_end);
  }
  return true;
}

}  // namespace

// Used by the process end and the command run (process.cpp).
void write_out_all() { at_process_end(); }
void write_out_pending() { drain_all(); }
void use_direct_writes() { stop_write_behind(); }
void reset_write_behind() { g_direct_writes = false; }

// The console takes reserved handle 3.
Handle attach_console(int fd) {
  g_slots[3].fd = fd;
  return 3;
}

ErrorCode dos_error(int e) {
  switch (e) {
    case 0: return kOk;
    case ENOENT: return kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case EEXIST: case ETXTBSY: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case EXDEV: return kNotSameDevice;
    case ENOSPC: case EDQUOT: case EFBIG: return kDiskWrite;
    case EROFS: return kWriteProtected;
    default: return kGeneralFailure;
  }
}

namespace {

// A temporary file is opened only when its name holds nothing but a plain
// regular file of one link, so a link planted there never carries a write
// elsewhere; an existing one is emptied once it is known to be such a file.
ErrorCode open_temporary(const std::string& path, int* fd_out) {
  struct stat st;
  if (sys().lstat(path.c_str(), &st) == 0 &&
      (!S_ISREG(st.st_mode) || st.st_nlink > 1 || read_only(st)))
    return kAccessDenied;
  if (fault_hits(Op::Open)) return dos_error(errno);
  int fd = sys().open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == ENOENT) return kPathNotFound;
    return errno == ELOOP ? ErrorCode{kAccessDenied} : dos_error(errno);
  }
  ErrorCode err = kOk;
  if (sys().fstat(fd, &st) != 0) err = dos_error(errno);
  else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) err = kAccessDenied;
  else if (st.st_size > 0 && (fault_hits(Op::Truncate) || sys().ftruncate(fd, 0) != 0)) err = dos_error(errno);
  if (err) {
    sys().close(fd);
    return err;
  }
  *fd_out = fd;
  return kOk;
}

}  // namespace

ErrorCode open_file(std::string_view dos_name, OpenMode mode, Handle* handle) {
  std::string path;
  if (ErrorCode err = resolve_name(dos_name, &path)) return err;
  drain_all();
  int h = 5;
  while (h < kHandles && g_slots[h].used) ++h;
  if (h == kHandles) return kTooManyOpenFiles;

  int fd = -1;
  struct stat st{};
  if (mode == OpenMode::Temporary) {
    if (ErrorCode err = open_temporary(path, &fd)) return err;
  } else {
    if (sys().stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return kAccessDenied;
      if (mode != OpenMode::Read && read_only(st)) return kAccessDenied;
    }
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read: flags |= O_RDONLY; break;
      case OpenMode::ReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    if (fault_hits(Op::Open)) return dos_error(errno);
    fd = sys().open(path.c_str(), flags, 0666);
    if (fd < 0) {
      if (errno == ENOENT && mode == OpenMode::Create) return kPathNotFound;
      return dos_error(errno);
    }
  }
  bool known = sys().fstat(fd, &st) == 0;
  bool regular = known && S_ISREG(st.st_mode);
  if (known && S_ISDIR(st.st_mode)) {
    sys().close(fd);
    return kAccessDenied;
  }
  g_slots[h] = Slot{true, fd, mode == OpenMode::Read && regular, 0, 0, kOk};
  g_slots[h].write_behind = mode != OpenMode::Read && regular;
  *handle = static_cast<Handle>(h);
  return kOk;
}

ErrorCode read_file(Handle handle, void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (!s->read_ahead) {
    if (s->write_behind) {
      if (ErrorCode err = write_out(*s)) return err;
      s->place = Place::Unknown;
    }
    if (fault_hits(Op::Read)) return dos_error(errno);
    ssize_t n;
    do n = sys().read(s->fd, buf, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return dos_error(errno);
    *got = static_cast<uint32_t>(n);
    return kOk;
  }
  unsigned char* out = static_cast<unsigned char*>(buf);
  if (ErrorCode held = s->error) {
    s->error = kOk;
    return held;
  }
  while (*got < count) {
    if (s->pos == s->end) {
      // A failure after some bytes were delivered is reported by the next call.
      ssize_t n;
      if (fault_hits(Op::Read)) {
        n = -1;
      } else {
        do n = sys().read(s->fd, g_buffers[handle], kReadAhead);
        while (n < 0 && errno == EINTR);
      }
      if (n < 0) {
        if (*got == 0) return dos_error(errno);
        s->error = dos_error(errno);
        return kOk;
      }
      if (n == 0) break;
      s->pos = 0;
      s->end = static_cast<uint32_t>(n);
    }
    uint32_t take = std::min(count - *got, s->end - s->pos);
    std::memcpy(out + *got, g_buffers[handle] + s->pos, take);
    s->pos += take;
    *got += take;
  }
  return kOk;
}

ErrorCode write_file(Handle handle, const void* buf, uint32_t count, uint32_t* written) {
  *written = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (s->held_write_error) return write_out(*s);
  bool short_write = false;
  bool failed = fault_hits(Op::Write, &short_write);
  if (!failed && !short_write && count > 0 && may_hold_back(*s, count)) {
    std::memcpy(buffer_of(*s) + s->pending, buf, count);
    s->pending += count;
    *written = count;
    return kOk;
  }
  int fault_errno = errno;
  if (s->write_behind) {
    if (ErrorCode err = write_out(*s)) return err;
    s->place = Place::Unknown;
  }
  const char* p = static_cast<const char*>(buf);
  for (bool first = true; *written < count; first = false) {
    if (!first) failed = fault_hits(Op::Write, &short_write);
    if (failed) return dos_error(first ? fault_errno : errno);
    size_t ask = count - *written;
    if (short_write) ask /= 2;
    if (ask == 0) return kDiskWrite;
    ssize_t n = sys().write(s->fd, p + *written, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      if ((errno == ENOSPC || errno == EDQUOT) && !g_direct_writes && any_reserved()) {
        // Space held for other files: give it back and try again, as the
        // write would have met the disk without the reservations.
        stop_write_behind();
        continue;
      }
      return dos_error(errno);
    }
    *written += static_cast<uint32_t>(n);
    if (short_write || n == 0) return kDiskWrite;
  }
  return kOk;
}

ErrorCode seek_file(Handle handle, int64_t offset, Whence whence, uint64_t* pos) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (s->write_behind) {
    if (ErrorCode err = write_out(*s)) return err;
    s->place = Place::Unknown;
  }
  if (fault_hits(Op::Seek)) return dos_error(errno);
  int w = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  if (w == SEEK_CUR) offset -= s->end - s->pos;  // the host is ahead by what is buffered
  off_t r = sys().lseek(s->fd, offset, w);
  if (r < 0) return dos_error(errno);
  s->pos = s->end = 0;
  s->error = kOk;
  if (pos) *pos = static_cast<uint64_t>(r);
  return kOk;
}

ErrorCode truncate_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (s->write_behind) {
    if (ErrorCode err = write_out(*s)) return err;
    s->place = Place::Unknown;
  }
  off_t here = sys().lseek(s->fd, 0, SEEK_CUR);
  if (here < 0) return dos_error(errno);
  if (fault_hits(Op::Truncate)) return dos_error(errno);
  if (sys().ftruncate(s->fd, here) != 0) return dos_error(errno);
  return kOk;
}

ErrorCode flush_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (ErrorCode err = write_out(*s)) return err;
  if (fault_hits(Op::Fsync)) return dos_error(errno);
  if (sys().fsync(s->fd) != 0 && errno != EINVAL && errno != EROFS) return dos_error(errno);
  return kOk;
}

ErrorCode close_file(Handle handle) {
  if (handle < 5) return kOk;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  ErrorCode drained = write_out(*s);
  give_back(*s);
  int fd = s->fd;
  *s = Slot{};
  if (fault_hits(Op::Close)) return dos_error(errno);
  if (sys().close(fd) != 0 && errno != EINTR) return dos_error(errno);
  return drained;
}

bool is_device(Handle handle) {
  Slot* s = slot(handle);
  struct stat st;
  return s && sys().fstat(s->fd, &st) == 0 && S_ISCHR(st.st_mode);
}

ErrorCode erase_file(std::string_view dos_name) {
  drain_all();
  std::string path;
  if (ErrorCode err = resolve_name(dos_name, &path)) return err;
  struct stat st;
  if (sys().lstat(path.c_str(), &st) != 0) return dos_error(errno);
  if (S_ISDIR(st.st_mode) || read_only(st)) return kAccessDenied;
  if (fault_hits(Op::Unlink)) return dos_error(errno);
  if (sys().unlink(path.c_str()) != 0) return dos_error(errno);
  return kOk;
}

namespace {

std::string directory_of(const std::string& host_path) {
  size_t cut = host_path.rfind('/');
  return cut == 0 || cut == std::string::npos ? "/" : host_path.substr(0, cut);
}

ErrorCode sync_directory(const std::string& host_path) {
  std::string dir = directory_of(host_path);
  int fd = sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return dos_error(errno);
  ErrorCode err = kOk;
  if (fault_hits(Op::Fsync)) err = dos_error(errno);
  else if (sys().fsync(fd) != 0 && errno != EINVAL) err = dos_error(errno);
  sys().close(fd);
  return err;
}

// The file that a symbolic link names but that does not exist yet: the
// link's text, taken from the link's own directory when relative, in a
// directory that exists. A link to another link is not followed further.
ErrorCode file_a_link_will_name(const std::string& link, std::string* target) {
  char named[PATH_MAX];
  ssize_t n = sys().readlink(link.c_str(), named, sizeof named - 1);
  if (n <= 0) return n == 0 ? ErrorCode{kPathNotFound} : dos_error(errno);
  std::string to(named, static_cast<size_t>(n));
  if (to[0] != '/') to = directory_of(link) + "/" + to;
  char dir[PATH_MAX];
  if (!sys().realpath(directory_of(to).c_str(), dir)) return kPathNotFound;
  *target = std::string(dir) + (dir[1] ? "/" : "") + to.substr(to.rfind('/') + 1);
  struct stat st;
  if (sys().lstat(target->c_str(), &st) == 0) return kPathNotFound;
  return kOk;
}

// The host file that replacing `host_path` replaces: the path itself, or the
// file that a symbolic link there names (which the replacement creates when
// it does not exist yet). *exists tells whether that file exists and, if
// so, *old holds its status. Refuses (5) a directory or a read-only file.
ErrorCode replacement_target(const std::string& host_path, std::string* target, struct stat* old,
                             bool* exists) {
  *target = host_path;
  *exists = false;
  if (sys().lstat(host_path.c_str(), old) != 0) return errno == ENOENT ? ErrorCode{kOk} : dos_error(errno);
  if (S_ISLNK(old->st_mode)) {
    char resolved[PATH_MAX];
    if (!sys().realpath(host_path.c_str(), resolved))
      return errno == ENOENT ? file_a_link_will_name(host_path, target) : dos_error(errno);
    if (sys().stat(resolved, old) != 0) return dos_error(errno);
    *target = resolved;
  }
  *exists = true;
  if (S_ISDIR(old->st_mode) || read_only(*old)) return kAccessDenied;
  return kOk;
}

// Gives the file at `host_path` the permission bits of `old`, and its owner
// and group as far as the process may: a process that may not give a file
// away keeps the copy as its own, as it would a file that it created anew.
ErrorCode take_over_attributes(const std::string& host_path, const struct stat& old) {
  int fd = sys().open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) return dos_error(errno);
  struct stat now;
  ErrorCode err = kOk;
  if (sys().fstat(fd, &now) != 0) {
    err = dos_error(errno);
  } else if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    bool refused = fault_hits(Op::Chown) || sys().fchown(fd, old.st_uid, old.st_gid) != 0;
    if (refused && errno == EPERM && now.st_gid != old.st_gid)  // the group alone may be allowed
      refused = fault_hits(Op::Chown) || sys().fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0;
    if (refused && errno != EPERM) err = dos_error(errno);
  }
  if (!err && (fault_hits(Op::Chmod) || sys().fchmod(fd, old.st_mode & 07777) != 0)) err = dos_error(errno);
  sys().close(fd);
  return err;
}

}  // namespace

ErrorCode rename_file(std::string_view from, std::string_view to) {
  drain_all();
  std::string src, dst;
  if (ErrorCode err = resolve_name(from, &src)) return err;
  struct stat st;
  if (sys().lstat(src.c_str(), &st) != 0) return dos_error(errno);
  if (ErrorCode err = resolve_name(to, &dst)) return err;
  if (sys().lstat(dst.c_str(), &st) == 0) return kAccessDenied;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.c_str(), dst.c_str()) != 0) return dos_error(errno);
  return kOk;
}

ErrorCode check_replaceable(std::string_view to) {
  std::string dst, target;
  if (ErrorCode err = resolve_name(to, &dst)) return err;
  struct stat old;
  bool exists;
  return replacement_target(dst, &target, &old, &exists);
}

ErrorCode replace_file(std::string_view from, std::string_view to) {
  drain_all();
  std::string src, dst, target;
  if (ErrorCode err = resolve_name(from, &src)) return err;
  if (ErrorCode err = resolve_name(to, &dst)) return err;
  struct stat old;
  bool exists;
  if (ErrorCode err = replacement_target(dst, &target, &old, &exists)) return err;
  if (exists)
    if (ErrorCode err = take_over_attributes(src, old)) return err;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.c_str(), target.c_str()) != 0) return dos_error(errno);
  ErrorCode err = sync_directory(target);
  if (directory_of(src) != directory_of(target)) {
    ErrorCode also = sync_directory(src);
    if (!err) err = also;
  }
  return err;
}

}  // namespace platform

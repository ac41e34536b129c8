// File handles with DOS error codes. Files opened for reading are served
// from a read-ahead buffer, as DOS's disk buffers did: the callers still
// ask for small blocks, the host sees large reads. A read that gives less
// than asked, at or past the size the file had when it was opened, is taken
// as the end: the read after it is not made.
//
// The directories of replaced files are flushed through handles kept open
// for them (256 at the most, all closed when an open meets the limit of
// open files), so that each flush after the first is one call.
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
// The space is reserved in steps as large as what the file has taken since
// the first (up to 1 MiB), each to the end of a block, or at once up to the
// size the caller expects it to reach (expect_size: a copy about as large as
// the file it replaces). Space reserved past the block of the file's last
// byte is given back when the file is closed; a reservation that ends in
// that block needs no call.
//
// A temporary file is flushed before it replaces another, so the host is
// asked to start writing it to disk as it grows: each time another MiB of
// whole blocks of it has reached the host (sync_file_range, nothing
// waited for), and the flush finds most of it written already.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/name_cache.h"
#include "platform/platform.h"
#include "platform/posix/syscalls.h"

namespace platform {

namespace {

constexpr int kHandles = 20;  // as DOS's FILES=20
constexpr uint32_t kReadAhead = 256 * 1024;  // also the write-behind buffer
constexpr uint64_t kMostStep = 1024 * 1024;  // disk space reserved at a time, at the most
constexpr uint32_t kBlock = 4096;            // a block where the file system's is not known
constexpr uint64_t kWriteBackStep = 1024 * 1024;  // a temporary file's write-out started this often

// Where the host position of a write-behind file stands.
enum class Place : uint8_t { Unknown, AtEnd, Elsewhere };

struct Slot {
  bool used = false;
  int fd = -1;
  bool read_ahead = false;  // regular file opened for reading only
  uint32_t pos = 0, end = 0;
  ErrorCode error = kOk;  // a read failure held back behind bytes already delivered
  // What the open knew of the file: whether it is a character device, its
  // size then, its file system's block size (0: not known).
  bool stat_known = false;
  bool device = false;
  uint64_t size_at_open = 0;
  uint32_t block = 0;
  uint64_t host_pos = 0;   // where the host's position stands, when pos_known
  bool pos_known = true;   // (a new handle stands at 0)
  bool ended = false;      // read_ahead: a short read at or past size_at_open reached the end
  bool write_behind = false;  // regular file opened for writing by us
  Place place = Place::Unknown;
  uint64_t host_end = 0;      // the file's size and host position when AtEnd
  uint32_t pending = 0;       // buffered bytes, which belong at host_end
  uint64_t reserved_end = 0;  // space reserved up to here (0: none)
  uint64_t reserve_from = 0;  // where the first reservation started
  uint64_t expected = 0;      // expect_size: the size the file is to reach (0: not known)
  ErrorCode held_write_error = kOk;  // a write-out that failed, for the next call on the handle
  FileId id = {};             // the file, as it was when opened, once id_known
  bool id_known = false;      // (a file that the open made is looked at when asked)
  bool early_write_back = false;  // a temporary file: its write-out to disk is started as it grows
  uint64_t write_back_from = 0;   // started up to here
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

FileId id_of(const struct stat& st) {
  FileId id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

unsigned char* buffer_of(const Slot& s) { return g_buffers[&s - g_slots]; }

// The file system's block size, or kBlock where it is not known.
uint64_t block_size(const Slot& s) { return s.block ? s.block : kBlock; }

// The text files' 128-byte blocks are copied inline, any other size by memcpy.
inline void copy_block(void* to, const void* from, uint32_t n) {
  if (n == 128) std::memcpy(to, from, 128);
  else std::memcpy(to, from, n);
}

// Starts the write-out to disk of a temporary file's whole blocks that have
// reached the host since the last start, once they make up a step. A
// failure only leaves them to the flush.
void start_write_back(Slot& s) {
  if (!s.early_write_back || !s.pos_known || s.host_pos < s.write_back_from + kWriteBackStep) return;
  uint64_t block = block_size(s);
  uint64_t to = s.host_pos / block * block;
  sys().sync_file_range(s.fd, static_cast<off_t>(s.write_back_from), static_cast<off_t>(to - s.write_back_from),
                        SYNC_FILE_RANGE_WRITE);
  s.write_back_from = to;
}

// Writes out what the slot holds back. Afterwards nothing is pending; a
// failure is also held for the next call on the handle (write_out), so it
// is reported even when the write-out was started by another file's call.
ErrorCode drain(Slot& s) {
  if (s.pending == 0) return kOk;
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
  s.host_end += done;  // the bytes held belong at the host's position, the file's end
  s.host_pos = s.host_end;
  s.pos_known = true;
  start_write_back(s);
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

// Before the host's position is used or moved: what is held back goes out,
// and the position is no longer known to stand at the file's end.
ErrorCode settle(Slot& s) {
  if (!s.write_behind) return kOk;
  ErrorCode err = write_out(s);
  if (!err) s.place = Place::Unknown;
  return err;
}

uint64_t round_up(uint64_t n, uint64_t block) { return (n + block - 1) / block * block; }

// Gives back the space reserved past the block of the file's last byte.
void give_back(Slot& s) {
  if (s.reserved_end == 0) return;
  uint64_t reserved = s.reserved_end;
  s.reserved_end = 0;
  uint64_t size = s.host_end;
  if (s.place != Place::AtEnd || s.pending) {
    struct stat st;
    if (sys().fstat(s.fd, &st) != 0) return;
    size = static_cast<uint64_t>(st.st_size);
  }
  if (reserved > round_up(size, block_size(s))) sys().ftruncate(s.fd, static_cast<off_t>(size));
}

void drain_all() {
  for (Slot& s : g_slots)
    if (s.used && s.pending) drain(s);
}

// Every buffer out and every reservation back: at the process's end, and
// when the write-behind stops.
void at_process_end() {
  for (Slot& s : g_slots) {
    if (!s.used || !s.write_behind) continue;
    drain(s);
    give_back(s);
  }
}

// All out and back, and direct writes from now on.
void stop_write_behind() {
  g_direct_writes = true;
  at_process_end();
}

// The process's file-size limit (RLIMIT_FSIZE), read once after the process
// starts (start_process); no limit gives the maximum.
bool g_limit_known = false;
uint64_t g_limit = UINT64_MAX;
uint64_t file_size_limit() {
  if (!g_limit_known) {
    struct rlimit rl;
    g_limit = sys().getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY
                  ? UINT64_MAX
                  : static_cast<uint64_t>(rl.rlim_cur);
    g_limit_known = true;
  }
  return g_limit;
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
    off_t here = s.pos_known ? static_cast<off_t>(s.host_pos) : sys().lseek(s.fd, 0, SEEK_CUR);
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
    if (s.reserved_end == 0) s.reserve_from = from;
    uint64_t block = block_size(s);
    // Up to the size expected, to the end of its block; past it, or without
    // it, a step as large as what the file has taken since the first.
    uint64_t grown_from = s.expected ? std::max(s.reserve_from, round_up(s.expected, block)) : s.reserve_from;
    uint64_t step = std::min(end > grown_from ? end - grown_from : 0, kMostStep);
    uint64_t to = s.expected >= end ? round_up(s.expected, block) : round_up(end + step, block);
    to = std::min(to, limit);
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
void read_limits_again() { g_limit_known = false; }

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

// Directories kept open for the flushes that follow a replacement, so that
// each flush after the first is one call. Closed, all of them, when an open
// meets the process's limit of open files.
constexpr size_t kKeptDirectories = 256;
struct KeptDirectory {
  std::string path;
  int fd = -1;
  uint64_t last_used = 0;
};
std::vector<KeptDirectory> g_kept;
uint64_t g_kept_tick = 0;

// Opens through `open_call` and, when the process has run out of open files
// while directories are kept open, closes those and tries once more.
template <typename Open>
int open_retrying(Open open_call) {
  int fd = open_call();
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && release_kept_directories()) fd = open_call();
  return fd;
}

// A temporary file is opened only when its name holds nothing but a plain
// regular file of one link, so a link planted there never carries a write
// elsewhere; an existing one is emptied once it is known to be such a file
// (`empty`; a Record keeps what it holds). A name that means no entry is
// created without anything else to check. *created tells whether the file
// is new (then it is empty and regular).
ErrorCode open_unlinked(const std::string& path, bool known_new, bool empty, int* fd_out, bool* created) {
  *created = false;
  struct stat st;
  auto refused = [&] {
    return sys().lstat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || st.st_nlink > 1 || read_only(st));
  };
  auto failed = [](ErrorCode other) { return errno == ENOENT ? ErrorCode{kPathNotFound} : other; };
  if (!known_new && refused()) return kAccessDenied;
  if (fault_hits(Op::Open)) return dos_error(errno);
  if (known_new) {
    int fd = open_retrying([&] {
      return sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
    if (fd >= 0) {
      *fd_out = fd;
      *created = true;
      return kOk;
    }
    if (errno != EEXIST) return failed(dos_error(errno));
    // Made by another program since the directory was read: checked as any.
    if (refused()) return kAccessDenied;
  }
  int fd = open_retrying([&] { return sys().open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666); });
  if (fd < 0) return failed(errno == ELOOP ? ErrorCode{kAccessDenied} : dos_error(errno));
  ErrorCode err = kOk;
  if (sys().fstat(fd, &st) != 0) err = dos_error(errno);
  else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) err = kAccessDenied;
  else if (empty && st.st_size > 0 && (fault_hits(Op::Truncate) || sys().ftruncate(fd, 0) != 0))
    err = dos_error(errno);
  if (err) {
    sys().close(fd);
    return err;
  }
  *fd_out = fd;
  return kOk;
}

void take_stat(Slot& s, const struct stat& st) {
  s.stat_known = true;
  s.id = id_of(st);
  s.id_known = true;
  s.device = S_ISCHR(st.st_mode);
  s.size_at_open = static_cast<uint64_t>(st.st_size);
  s.block = st.st_blksize > 0 && st.st_blksize <= (1 << 20) ? static_cast<uint32_t>(st.st_blksize) : 0;
}

}  // namespace

ErrorCode open_file(std::string_view dos_name, OpenMode mode, Handle* handle) {
  NamePlace place;
  NameLookup lookup = look_up_place(dos_name, &place);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  const std::string& path = place.host_path;
  drain_all();
  int h = 5;
  while (h < kHandles && g_slots[h].used) ++h;
  if (h == kHandles) return kTooManyOpenFiles;

  int fd = -1;
  struct stat st{};
  bool made = false;  // a new file, empty: nothing more to learn about it
  bool emptied = mode == OpenMode::Create;
  if (mode == OpenMode::Temporary || mode == OpenMode::Record) {
    bool empty = mode == OpenMode::Temporary;
    if (ErrorCode err = open_unlinked(path, place.listed && !place.existing, empty, &fd, &made)) return err;
    emptied = empty || made;
  } else {
    // Reading needs no look first: the open and its fstat tell a directory.
    bool absent = false;
    if (mode != OpenMode::Read) {
      if (sys().stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || read_only(st)) return kAccessDenied;
      } else {
        absent = errno == ENOENT;
      }
    }
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read: flags |= O_RDONLY; break;
      case OpenMode::ReadWrite: flags |= O_RDWR; break;
      default: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    if (fault_hits(Op::Open)) return dos_error(errno);
    fd = open_retrying([&] { return sys().open(path.c_str(), flags, 0666); });
    if (fd < 0) {
      if (errno == ENOENT && mode == OpenMode::Create) return kPathNotFound;
      return dos_error(errno);
    }
    made = mode == OpenMode::Create && absent;
  }
  Slot slot{true, fd, false, 0, 0, kOk};
  if (made) {
    slot.stat_known = true;  // regular, empty, no device
  } else {
    bool known = sys().fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      sys().close(fd);
      return kAccessDenied;
    }
    if (known) take_stat(slot, st);
    if (!known || !S_ISREG(st.st_mode)) {
      slot.read_ahead = false;
      g_slots[h] = slot;
      *handle = static_cast<Handle>(h);
      return kOk;
    }
  }
  if (mode != OpenMode::Read && !place.existing) note_created(place);
  slot.read_ahead = mode == OpenMode::Read;
  // A Record's writes are never held back: write_at and flush_data see them.
  slot.write_behind = mode != OpenMode::Read && mode != OpenMode::Record;
  slot.early_write_back = mode == OpenMode::Temporary;
  if (slot.write_behind && emptied) {
    // Created or emptied by the open: the host stands at its end, at 0.
    slot.place = Place::AtEnd;
    slot.host_end = 0;
  }
  g_slots[h] = slot;
  *handle = static_cast<Handle>(h);
  return kOk;
}

namespace {

ErrorCode read_further(Handle handle, void* buf, uint32_t count, uint32_t* got);

}  // namespace

// Most reads take what was read ahead: that is done here, small enough to
// be inlined into the callers' loops; every other in read_further.
ErrorCode read_file(Handle handle, void* buf, uint32_t count, uint32_t* got) {
  if (handle < kHandles) {
    Slot& s = g_slots[handle];
    if (s.used && s.fd >= 0 && s.read_ahead && !s.error && s.end - s.pos >= count) {
      copy_block(static_cast<unsigned char*>(buf), g_buffers[handle] + s.pos, count);
      s.pos += count;
      *got = count;
      return kOk;
    }
  }
  return read_further(handle, buf, count, got);
}

namespace {

ErrorCode read_further(Handle handle, void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (!s->read_ahead) {
    if (ErrorCode err = settle(*s)) return err;
    s->pos_known = false;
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
      // A read that gave less than asked, at or past the size the file had
      // when opened, met the end then: the next would give nothing, or
      // what was written after it, which a read just before could not have
      // seen either.
      if (s->ended) break;
      // A caller that asks for a whole read-ahead or more gets it straight
      // into its own buffer, in reads of the same size.
      bool direct = count - *got >= kReadAhead;
      unsigned char* into = direct ? out + *got : g_buffers[handle];
      // A failure after some bytes were delivered is reported by the next call.
      ssize_t n;
      if (fault_hits(Op::Read)) {
        n = -1;
      } else {
        do n = sys().read(s->fd, into, kReadAhead);
        while (n < 0 && errno == EINTR);
      }
      if (n < 0) {
        if (*got == 0) return dos_error(errno);
        s->error = dos_error(errno);
        return kOk;
      }
      if (n == 0) break;
      s->host_pos += static_cast<uint64_t>(n);
      s->ended = static_cast<uint32_t>(n) < kReadAhead && s->host_pos >= s->size_at_open;
      if (direct) {
        *got += static_cast<uint32_t>(n);
        continue;
      }
      s->pos = 0;
      s->end = static_cast<uint32_t>(n);
    }
    uint32_t take = std::min(count - *got, s->end - s->pos);
    copy_block(out + *got, g_buffers[handle] + s->pos, take);
    s->pos += take;
    *got += take;
  }
  return kOk;
}

}  // namespace

ErrorCode write_file(Handle handle, const void* buf, uint32_t count, uint32_t* written) {
  *written = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (s->held_write_error) return write_out(*s);
  bool short_write = false;
  bool failed = fault_hits(Op::Write, &short_write);
  if (!failed && !short_write && count > 0 && may_hold_back(*s, count)) {
    copy_block(buffer_of(*s) + s->pending, buf, count);
    s->pending += count;
    *written = count;
    return kOk;
  }
  int fault_errno = errno;
  if (ErrorCode err = settle(*s)) return err;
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
    s->host_pos += static_cast<uint64_t>(n);
    if (short_write || n == 0) return kDiskWrite;
  }
  start_write_back(*s);
  return kOk;
}

ErrorCode seek_file(Handle handle, int64_t offset, Whence whence, uint64_t* pos) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (ErrorCode err = settle(*s)) return err;
  if (fault_hits(Op::Seek)) return dos_error(errno);
  int w = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  if (w == SEEK_CUR) offset -= s->end - s->pos;  // the host is ahead by what is buffered
  off_t r = sys().lseek(s->fd, offset, w);
  if (r < 0) return dos_error(errno);
  s->pos = s->end = 0;
  s->error = kOk;
  s->host_pos = static_cast<uint64_t>(r);
  s->pos_known = true;
  s->ended = false;
  if (pos) *pos = static_cast<uint64_t>(r);
  return kOk;
}

ErrorCode truncate_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (ErrorCode err = settle(*s)) return err;
  off_t here = s->pos_known ? static_cast<off_t>(s->host_pos) : sys().lseek(s->fd, 0, SEEK_CUR);
  if (here < 0) return dos_error(errno);
  s->host_pos = static_cast<uint64_t>(here);
  s->pos_known = true;
  if (fault_hits(Op::Truncate)) return dos_error(errno);
  if (sys().ftruncate(s->fd, here) != 0) return dos_error(errno);
  return kOk;
}

namespace {

// Writes out what is held back, then flushes the file by `sync` (fsync or
// fdatasync); a file that cannot be flushed (EINVAL, EROFS) needs none.
ErrorCode flush_by(Handle handle, int (*SysCalls::*sync)(int)) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (ErrorCode err = write_out(*s)) return err;
  if (fault_hits(Op::Fsync)) return dos_error(errno);
  if ((sys().*sync)(s->fd) != 0 && errno != EINVAL && errno != EROFS) return dos_error(errno);
  return kOk;
}

}  // namespace

ErrorCode flush_file(Handle handle) { return flush_by(handle, &SysCalls::fsync); }

ErrorCode flush_data(Handle handle) { return flush_by(handle, &SysCalls::fdatasync); }

ErrorCode write_through(Handle handle) {
  Slot* s = slot(handle);
  return s ? write_out(*s) : ErrorCode{kInvalidHandle};
}

ErrorCode write_at(Handle handle, uint64_t offset, const void* buf, uint32_t count) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (ErrorCode err = write_out(*s)) return err;
  bool short_write = false;
  if (fault_hits(Op::Write, &short_write)) return dos_error(errno);
  size_t ask = short_write ? count / 2 : count;
  ssize_t n;
  do n = sys().pwrite(s->fd, buf, ask, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  if (n < 0) return dos_error(errno);
  return static_cast<uint32_t>(n) < count ? ErrorCode{kDiskWrite} : ErrorCode{kOk};
}

FileId file_id(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return {};
  if (!s->id_known) {
    // Made by the open, which did not look at it again: its device and
    // inode now, and the size it had then.
    struct stat st;
    if (sys().fstat(s->fd, &st) != 0) return {};
    s->id = id_of(st);
    s->id.size = 0;
    s->id_known = true;
  }
  return s->id;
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
  if (!s) return false;
  if (!s->stat_known) {
    struct stat st;
    if (sys().fstat(s->fd, &st) != 0) return false;
    take_stat(*s, st);
  }
  return s->device;
}

void expect_size(Handle handle, const FileSize& size) {
  Slot* s = slot(handle);
  if (!s || !s->write_behind) return;
  s->expected = size.bytes;
  if (size.block && !s->block) s->block = size.block;
}

FileSize size_of_open_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s || !s->stat_known) return {};
  return {s->size_at_open, s->block};
}

namespace {

// The host file that DOS name `dos` means, checked against the host before
// it is erased, renamed or replaced (look_up_checked): its lstat goes to *st
// (*present false, with errno, when there is none).
ErrorCode checked_place(std::string_view dos, NamePlace* place, struct stat* st, bool* present) {
  int lstat_errno = 0;
  NameLookup lookup = look_up_checked(
      dos, place,
      [&](const std::string& path) {
        bool there = sys().lstat(path.c_str(), st) == 0;
        lstat_errno = errno;
        return there;
      },
      present);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  errno = lstat_errno;
  return kOk;
}

// Flushes the directory of `host_path`, through a handle kept open for it.
ErrorCode sync_directory(const std::string& host_path) {
  std::string dir = directory_of(host_path);
  KeptDirectory* kept = nullptr;
  for (KeptDirectory& k : g_kept)
    if (k.path == dir) kept = &k;
  if (!kept) {
    int fd = open_retrying([&] { return sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
    if (fd < 0) return dos_error(errno);
    if (g_kept.size() < kKeptDirectories) {
      g_kept.push_back({dir, fd});
      kept = &g_kept.back();
    } else {
      kept = &*std::min_element(g_kept.begin(), g_kept.end(),
                                [](const KeptDirectory& a, const KeptDirectory& b) { return a.last_used < b.last_used; });
      sys().close(kept->fd);
      *kept = {dir, fd};
    }
  }
  kept->last_used = ++g_kept_tick;
  if (fault_hits(Op::Fsync)) return dos_error(errno);
  if (sys().fsync(kept->fd) != 0 && errno != EINVAL) return dos_error(errno);
  return kOk;
}

}  // namespace

bool release_kept_directories() {
  bool any = !g_kept.empty();
  for (KeptDirectory& k : g_kept) sys().close(k.fd);
  g_kept.clear();
  return any;
}

// The name is checked against the host as before a change: what decides
// whether a download was counted must not come from a stale listing.
ErrorCode file_id(std::string_view dos_name, FileId* id) {
  NamePlace place;
  struct stat st;
  bool present;
  if (ErrorCode err = checked_place(dos_name, &place, &st, &present)) return err;
  if (!present) return dos_error(errno);
  if (S_ISLNK(st.st_mode) && sys().stat(place.host_path.c_str(), &st) != 0) return dos_error(errno);
  *id = id_of(st);
  return kOk;
}

ErrorCode flush_directory(std::string_view dos_name) {
  NamePlace place;
  NameLookup lookup = look_up_place(dos_name, &place);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  return sync_directory(place.host_path);
}

namespace {

// The files that lock_run holds locked, open until release_run_locks or
// the end of the process.
std::vector<int> g_run_locks;
// A name that stands for another file at every attempt is being changed by
// other runs all the while.
constexpr int kLockAttempts = 64;

// A lock refused for one of these reasons is one that the file system does
// not give (NFS without its lock service, some FUSE file systems).
bool no_locks_here(int e) { return e == EOPNOTSUPP || e == ENOSYS || e == ENOLCK || e == EINVAL; }

}  // namespace

ErrorCode lock_run(std::string_view dos_name, OpenMode mode) {
  bool follow = mode == OpenMode::Create || mode == OpenMode::Read;
  // O_NONBLOCK: a FIFO at the name must not hold the open.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    NamePlace place;
    struct stat st;
    bool present;
    if (ErrorCode err = checked_place(dos_name, &place, &st, &present)) return err;
    const char* path = place.host_path.c_str();
    if (fault_hits(Op::Open)) return dos_error(errno);
    bool created = false;
    int fd = open_retrying([&] { return sys().open(path, flags, 0); });
    if (fd < 0 && errno == ENOENT && mode != OpenMode::Read) {
      // Created, never emptied; without links, only where nothing stands.
      fd = open_retrying([&] { return sys().open(path, flags | O_CREAT | (follow ? 0 : O_EXCL), 0666); });
      if (fd < 0 && errno == EEXIST) continue;  // made by another run meanwhile
      if (fd < 0 && errno == ENOENT) return kPathNotFound;
      created = fd >= 0;
    }
    if (fd < 0) return errno == ELOOP && !follow ? ErrorCode{kAccessDenied} : dos_error(errno);
    struct stat held;
    if (sys().fstat(fd, &held) != 0) {
      int e = errno;
      sys().close(fd);
      return dos_error(e);
    }
    if (!S_ISREG(held.st_mode) || (!follow && held.st_nlink > 1)) {
      // A device or a FIFO has nothing to guard; the modes without links
      // refuse it and a file of further hard links, as their open does,
      // and every mode a directory.
      sys().close(fd);
      return follow && !S_ISDIR(held.st_mode) ? ErrorCode{kOk} : ErrorCode{kAccessDenied};
    }
    // A name that stood for no entry made one here, through a link or not.
    if (created && (!follow || !place.existing)) note_created(place);
    if (fault_hits(Op::Lock) || sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      sys().close(fd);
      if (e == EWOULDBLOCK) return kLockViolation;
      return no_locks_here(e) ? ErrorCode{kOk} : dos_error(e);
    }
    // The run that held the lock may have erased or replaced the file
    // before it ended: then the name means another file, to be locked.
    NamePlace now;
    struct stat named;
    bool there;
    ErrorCode err = checked_place(dos_name, &now, &named, &there);
    if (!err && there && follow && S_ISLNK(named.st_mode)) there = sys().stat(now.host_path.c_str(), &named) == 0;
    if (!err && there && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      g_run_locks.push_back(fd);
      return kOk;
    }
    sys().close(fd);
    if (err) return err;
  }
  return kLockViolation;
}

void release_run_locks() {
  for (int fd : g_run_locks) sys().close(fd);
  g_run_locks.clear();
}

ErrorCode erase_file(std::string_view dos_name) {
  drain_all();
  NamePlace place;
  struct stat st;
  bool present;
  if (ErrorCode err = checked_place(dos_name, &place, &st, &present)) return err;
  if (!present) return dos_error(errno);
  if (S_ISDIR(st.st_mode) || read_only(st)) return kAccessDenied;
  if (fault_hits(Op::Unlink)) return dos_error(errno);
  if (sys().unlink(place.host_path.c_str()) != 0) return dos_error(errno);
  note_removed(place);
  return kOk;
}

namespace {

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
// it does not exist yet). `*old` holds the path's lstat when `present`.
// *exists tells whether that file exists and, if so, *old holds its status.
// Refuses (5) a directory or a read-only file.
ErrorCode replacement_target(const std::string& host_path, bool present, std::string* target, struct stat* old,
                             bool* exists) {
  *target = host_path;
  *exists = false;
  if (!present) return errno == ENOENT ? ErrorCode{kOk} : dos_error(errno);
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
// A copy that has them already is left as it is.
ErrorCode take_over_attributes(const std::string& host_path, const struct stat& old) {
  struct stat now;
  if (sys().lstat(host_path.c_str(), &now) == 0 && S_ISREG(now.st_mode) && now.st_uid == old.st_uid &&
      now.st_gid == old.st_gid && (now.st_mode & 07777) == (old.st_mode & 07777))
    return kOk;
  int fd = open_retrying([&] { return sys().open(host_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0); });
  if (fd < 0) return dos_error(errno);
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
  NamePlace src, dst;
  struct stat st;
  bool present;
  if (ErrorCode err = checked_place(from, &src, &st, &present)) return err;
  if (!present) return dos_error(errno);
  if (ErrorCode err = checked_place(to, &dst, &st, &present)) return err;
  if (present) return kAccessDenied;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.host_path.c_str(), dst.host_path.c_str()) != 0) return dos_error(errno);
  note_removed(src);
  note_created(dst);
  return kOk;
}

ErrorCode check_replaceable(std::string_view to, FileSize* size) {
  NamePlace dst;
  struct stat old;
  bool present, exists;
  std::string target;
  if (ErrorCode err = checked_place(to, &dst, &old, &present)) return err;
  ErrorCode err = replacement_target(dst.host_path, present, &target, &old, &exists);
  if (!err && exists && size) {
    size->bytes = static_cast<uint64_t>(old.st_size);
    size->block = old.st_blksize > 0 ? static_cast<uint32_t>(old.st_blksize) : 0;
  }
  return err;
}

ErrorCode replace_file(std::string_view from, std::string_view to) {
  drain_all();
  NamePlace src, dst;
  std::string target;
  NameLookup lookup = look_up_place(from, &src);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  struct stat old;
  bool present, exists;
  if (ErrorCode err = checked_place(to, &dst, &old, &present)) return err;
  if (ErrorCode err = replacement_target(dst.host_path, present, &target, &old, &exists)) return err;
  if (exists)
    if (ErrorCode err = take_over_attributes(src.host_path, old)) return err;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.host_path.c_str(), target.c_str()) != 0) return dos_error(errno);
  note_removed(src);
  if (target != dst.host_path) forget_directory(directory_of(target));  // through a link
  else if (!exists) note_created(dst);
  ErrorCode err = sync_directory(target);
  if (directory_of(src.host_path) != directory_of(target)) {
    ErrorCode also = sync_directory(src.host_path);
    if (!err) err = also;
  }
  return err;
}

}  // namespace platform

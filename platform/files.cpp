// File handles with DOS error codes. Files opened for reading are served
// from a read-ahead buffer, as DOS's disk buffers did: the callers still
// ask for small blocks, the host sees large reads.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "platform/platform.h"
#include "platform/syscalls.h"

namespace platform {

namespace {

constexpr int kHandles = 20;  // as DOS's FILES=20
constexpr uint32_t kReadAhead = 64 * 1024;

// The bytes from pos to end in the slot's buffer were read from the host but not yet delivered, so
// the host's offset is ahead of the caller's by end - pos. Equal values mean an empty buffer, as
// in a slot without read-ahead.
struct Slot {
  bool used = false;
  int fd = -1;
  bool read_ahead = false;  // regular file opened for reading only
  uint32_t pos = 0, end = 0;
  ErrorCode error = kOk;  // a read failure held back behind bytes already delivered
};

// Handles 0 to 2 start on the host's own descriptors. 3 and 4 are taken but have no descriptor, so
// open_file skips them and slot() rejects them until attach_console gives 3 one.
Slot g_slots[kHandles] = {{true, 0}, {true, 1}, {true, 2}, {true, -1}, {true, -1}};
unsigned char g_buffers[kHandles][kReadAhead];

Slot* slot(Handle h) {
  if (h >= kHandles || !g_slots[h].used || g_slots[h].fd < 0) return nullptr;
  return &g_slots[h];
}

bool read_only(const struct stat& st) { return S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0; }

}  // namespace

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
    case ENOSPC: case EDQUOT: case EFBIG: return kDiskWrite;
    case EROFS: return kWriteProtected;
    default: return kGeneralFailure;
  }
}

ErrorCode open_file(std::string_view dos_name, OpenMode mode, Handle* handle) {
  std::string path;
  if (ErrorCode err = resolve_name(dos_name, &path)) return err;
  int h = 5;
  while (h < kHandles && g_slots[h].used) ++h;
  // A full table is reported before the host is asked, since opening for Create would already have
  // emptied the file.
  if (h == kHandles) return kTooManyOpenFiles;

  struct stat st{};
  if (sys().stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
    if (mode != OpenMode::Read && read_only(st)) return kAccessDenied;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::ReadWrite: flags |= O_RDWR; break;
    case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
  }
  if (fault_hits(Op::Open)) return dos_error(errno);
  int fd = sys().open(path.c_str(), flags, 0666);
  if (fd < 0) {
    // With O_CREAT a missing file is no reason to fail, so ENOENT points to a missing directory in
    // the path.
    if (errno == ENOENT && mode == OpenMode::Create) return kPathNotFound;
    return dos_error(errno);
  }
  // Asks about the descriptor itself, since read-ahead depends on what was really opened; without
  // an answer there is none.
  bool known = sys().fstat(fd, &st) == 0;
  bool regular = known && S_ISREG(st.st_mode);
  if (known && S_ISDIR(st.st_mode)) {
    sys().close(fd);
    return kAccessDenied;
  }
  g_slots[h] = Slot{true, fd, mode == OpenMode::Read && regular, 0, 0, kOk};
  *handle = static_cast<Handle>(h);
  return kOk;
}

// Loops over buffer and host until count is met, so with read-ahead fewer bytes and kOk mean the
// end of the file or a failure held for the next call. Without read-ahead one host read is made,
// which may give less.
ErrorCode read_file(Handle handle, void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (!s->read_ahead) {
    if (fault_hits(Op::Read)) return dos_error(errno);
    ssize_t n;
    do n = sys().read(s->fd, buf, count);
    while (n < 0 && errno == EINTR);
    if (n < 0) return dos_error(errno);
    *got = static_cast<uint32_t>(n);
    return kOk;
  }
  unsigned char* out = static_cast<unsigned char*>(buf);
  // With 40 bytes buffered, a request for 100 and a failing refill, the caller gets 40 and kOk,
  // and the next call gets the error once.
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

// Repeats until all is written; on failure *written still tells how much the host took. Each pass
// asks fault_hits again, so a retry after EINTR counts as another Write.
ErrorCode write_file(Handle handle, const void* buf, uint32_t count, uint32_t* written) {
  *written = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  const char* p = static_cast<const char*>(buf);
  while (*written < count) {
    bool short_write = false;
    if (fault_hits(Op::Write, &short_write)) return dos_error(errno);
    size_t ask = count - *written;
    // A planned short write of 512 bytes sends 256 and then returns kDiskWrite; one of 1 byte
    // leaves nothing to ask for and returns it at once.
    if (short_write) ask /= 2;
    if (ask == 0) return kDiskWrite;
    ssize_t n = sys().write(s->fd, p + *written, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (fault_hits(Op::Seek)) return dos_error(errno);
  int w = whence == Whence::Begin ? SEEK_SET : whence == Whence::Current ? SEEK_CUR : SEEK_END;
  // After 512 of 65536 buffered bytes, a move by 0 from the current place becomes -65024, which
  // takes the host back to 512.
  if (w == SEEK_CUR) offset -= s->end - s->pos;  // the host is ahead by what is buffered
  off_t r = sys().lseek(s->fd, offset, w);
  if (r < 0) return dos_error(errno);
  // Dropped only once the host has moved: after a failed seek the buffer still matches the host's
  // offset.
  s->pos = s->end = 0;
  s->error = kOk;
  if (pos) *pos = static_cast<uint64_t>(r);
  return kOk;
}

// Cuts at the host's offset. That is the caller's position, because only handles opened for
// reading have read-ahead.
ErrorCode truncate_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  off_t here = sys().lseek(s->fd, 0, SEEK_CUR);
  if (here < 0) return dos_error(errno);
  if (fault_hits(Op::Truncate)) return dos_error(errno);
  if (sys().ftruncate(s->fd, here) != 0) return dos_error(errno);
  return kOk;
}

ErrorCode flush_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (fault_hits(Op::Fsync)) return dos_error(errno);
  if (sys().fsync(s->fd) != 0 && errno != EINVAL && errno != EROFS) return dos_error(errno);
  return kOk;
}

ErrorCode close_file(Handle handle) {
  if (handle < 5) return kOk;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  // The slot is freed before the host's close, so the handle is gone even when that fails. EINTR
  // counts as closed, for a second close could hit a descriptor reused meanwhile.
  int fd = s->fd;
  *s = Slot{};
  if (fault_hits(Op::Close)) return dos_error(errno);
  if (sys().close(fd) != 0 && errno != EINTR) return dos_error(errno);
  return kOk;
}

bool is_device(Handle handle) {
  Slot* s = slot(handle);
  struct stat st;
  return s && sys().fstat(s->fd, &st) == 0 && S_ISCHR(st.st_mode);
}

ErrorCode erase_file(std::string_view dos_name) {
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

ErrorCode sync_directory(const std::string& host_path) {
  size_t cut = host_path.rfind('/');
  // /mem/a.txt gives /mem; a file in the root, with its only slash at 0, gives / and not an empty
  // name.
  std::string dir(cut == 0 || cut == std::string::npos ? std::string_view("/")
                                                       : std::string_view(host_path).substr(0, cut));
  int fd = sys().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return dos_error(errno);
  ErrorCode err = kOk;
  if (fault_hits(Op::Fsync)) err = dos_error(errno);
  else if (sys().fsync(fd) != 0 && errno != EINVAL) err = dos_error(errno);
  sys().close(fd);
  return err;
}

}  // namespace

ErrorCode rename_file(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (ErrorCode err = resolve_name(from, &src)) return err;
  struct stat st;
  if (sys().lstat(src.c_str(), &st) != 0) return dos_error(errno);
  if (ErrorCode err = resolve_name(to, &dst)) return err;
  // Any entry at the target refuses the rename, even a link that leads nowhere, because the host's
  // rename would replace a file silently.
  if (sys().lstat(dst.c_str(), &st) == 0) return kAccessDenied;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.c_str(), dst.c_str()) != 0) return dos_error(errno);
  return kOk;
}

ErrorCode replace_file(std::string_view from, std::string_view to) {
  std::string src, dst;
  if (ErrorCode err = resolve_name(from, &src)) return err;
  if (ErrorCode err = resolve_name(to, &dst)) return err;
  if (fault_hits(Op::Rename)) return dos_error(errno);
  if (sys().rename(src.c_str(), dst.c_str()) != 0) return dos_error(errno);
  // The rename has taken place by now: an error here means only that the new entry may not be on
  // the disk yet.
  return sync_directory(dst);
}

ErrorCode sync_directory_of(std::string_view dos_name) {
  std::string path;
  if (ErrorCode err = resolve_name(dos_name, &path)) return err;
  return sync_directory(path);
}

}  // namespace platform

// File handles with DOS error codes on Win32. Binary throughout: the host's
// own handles, never the C library's text mode, so no byte is added or
// dropped. Files opened for reading are served from a read-ahead buffer, as
// on POSIX; writes go to the host at once (the POSIX layer's write-behind
// stays off here, its disk-space reservation cannot be tested under Wine),
// so nothing is ever held back and expect_size has nothing to do.
//
// Names are found through the OS-neutral name walk and its cache of the
// directories read (name_cache.h): what this layer creates, erases, renames
// and replaces is told to it, and a name is checked against the host before
// a file is erased, renamed or replaced.
//
// Windows enforces read-only files in its own way, and Wine running as root
// not at all, so the layer refuses to write, erase or replace a file whose
// FILE_ATTRIBUTE_READONLY is set before it asks the host.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/name_cache.h"
#include "platform/platform.h"
#include "platform/win32/syscalls.h"

namespace platform {

namespace {

constexpr int kHandles = 20;  // as DOS's FILES=20
constexpr uint32_t kReadAhead = 256 * 1024;

struct Slot {
  bool used = false;
  HANDLE h = INVALID_HANDLE_VALUE;
  bool read_ahead = false;  // disk file opened for reading only
  uint32_t pos = 0, end = 0;
  ErrorCode error = kOk;  // a read failure held back behind bytes already delivered
  FileId id = {};         // a disk file, as it was when opened
};

// 0 to 2 the standard handles, taken from the host when first used; 3 the
// console; 4 reserved as on DOS.
Slot g_slots[kHandles] = {{true}, {true}, {true}, {true}, {true}};
unsigned char g_buffers[kHandles][kReadAhead];

const DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};

Slot* slot(Handle h) {
  if (h >= kHandles || !g_slots[h].used) return nullptr;
  Slot& s = g_slots[h];
  if (h < 3 && (s.h == INVALID_HANDLE_VALUE || s.h == nullptr)) s.h = sys().GetStdHandle(kStandard[h]);
  if (s.h == INVALID_HANDLE_VALUE || s.h == nullptr) return nullptr;
  return &s;
}

ErrorCode last_error() { return dos_error(static_cast<int>(GetLastError())); }

// The attributes of what stands at `path`, those of the file a link names
// when `follow`; false (the host's error set) when nothing is there.
bool attributes_of(const std::wstring& path, bool follow, DWORD* attributes) {
  DWORD a = sys().GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return false;
  if (follow && (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!information_of(path, &info)) return false;
    a = info.dwFileAttributes;
  }
  *attributes = a;
  return true;
}

// True when the file at `path` is erased but its erasure waits for a handle
// still open on it: the host then refuses its attributes too, as it
// refuses an open (an open refused by the file's permissions alone is not
// so: its attributes can still be read).
bool erasure_pending(const std::wstring& path) {
  return sys().GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
}

bool read_only(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_READONLY) && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One read from the host; the end of a pipe is the end of the data.
bool host_read(HANDLE h, void* buf, uint32_t count, DWORD* got) {
  if (sys().ReadFile(h, buf, count, got, nullptr)) return true;
  DWORD e = GetLastError();
  *got = 0;
  return e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF;
}

FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  FileId id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // 100 ns units since 1601
  id.modified_ns =
      ((static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
  return id;
}

// A temporary file is opened only when its name holds nothing but a plain
// file of one link, so a link planted there never carries a write
// elsewhere; an existing one is emptied once it is known to be such a file
// (`empty`; a Record keeps what it holds). The link itself is opened, never
// what it names. *info gets what the host tells of the file.
ErrorCode open_unlinked(const std::wstring& path, bool empty, HANDLE* out, BY_HANDLE_FILE_INFORMATION* info) {
  DWORD a;
  if (attributes_of(path, false, &a) &&
      (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) || read_only(a)))
    return kAccessDenied;
  if (fault_hits(Op::Open)) return last_error();
  HANDLE h = sys().CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? ErrorCode{kPathNotFound} : dos_error(static_cast<int>(e));
  }
  ErrorCode err = kOk;
  if (!sys().GetFileInformationByHandle(h, info))
    err = last_error();
  else if (info->dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT) ||
           info->nNumberOfLinks > 1)
    err = kAccessDenied;
  else if (empty && (info->nFileSizeHigh || info->nFileSizeLow) &&
           (fault_hits(Op::Truncate) || !sys().SetEndOfFile(h)))
    err = last_error();
  if (!err && empty) info->nFileSizeHigh = info->nFileSizeLow = 0;
  if (err) {
    sys().CloseHandle(h);
    return err;
  }
  *out = h;
  return kOk;
}

}  // namespace

// The console takes reserved handle 3 (process.cpp).
Handle attach_console(HANDLE h) {
  g_slots[3].h = h;
  return 3;
}

ErrorCode dos_error(int e) {
  switch (e) {
    case ERROR_SUCCESS: return kOk;
    case ERROR_FILE_NOT_FOUND: return kFileNotFound;
    case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH: case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: case ERROR_FILENAME_EXCED_RANGE: case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES: return kTooManyOpenFiles;
    case ERROR_ACCESS_DENIED: case ERROR_ALREADY_EXISTS: case ERROR_FILE_EXISTS: case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: case ERROR_DIR_NOT_EMPTY: case ERROR_PRIVILEGE_NOT_HELD:
      return kAccessDenied;
    case ERROR_INVALID_HANDLE: return kInvalidHandle;
    case ERROR_NOT_SAME_DEVICE: return kNotSameDevice;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: case kErrorDiskQuotaExceeded: case ERROR_FILE_TOO_LARGE:
      return kDiskWrite;
    default:
      // The DOS critical errors, write-protected disk to general failure.
      if (e >= ERROR_WRITE_PROTECT && e <= ERROR_GEN_FAILURE)
        return static_cast<ErrorCode>(kWriteProtected + (e - ERROR_WRITE_PROTECT));
      return kGeneralFailure;
  }
}

ErrorCode open_file(std::string_view dos_name, OpenMode mode, Handle* handle) {
  NamePlace place;
  NameLookup lookup = look_up_place(dos_name, &place);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  int h = 5;
  while (h < kHandles && g_slots[h].used) ++h;
  if (h == kHandles) return kTooManyOpenFiles;

  std::wstring w = wide_path(place.host_path);
  HANDLE host = INVALID_HANDLE_VALUE;
  BY_HANDLE_FILE_INFORMATION info;
  bool known = false;
  if (mode == OpenMode::Temporary || mode == OpenMode::Record) {
    if (ErrorCode err = open_unlinked(w, mode == OpenMode::Temporary, &host, &info)) return err;
    known = true;
  } else {
    DWORD a;
    if (attributes_of(w, true, &a)) {
      if (a & FILE_ATTRIBUTE_DIRECTORY) return kAccessDenied;
      if (mode != OpenMode::Read && read_only(a)) return kAccessDenied;
    }
    DWORD access = mode == OpenMode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = mode == OpenMode::Create ? CREATE_ALWAYS : OPEN_EXISTING;
    if (fault_hits(Op::Open)) return last_error();
    host = sys().CreateFileW(w.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (host == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND && mode == OpenMode::Create) return kPathNotFound;
      return dos_error(static_cast<int>(e));
    }
  }
  bool disk = sys().GetFileType(host) == FILE_TYPE_DISK;
  g_slots[h] = Slot{true, host, mode == OpenMode::Read && disk, 0, 0, kOk};
  if (disk && (known || sys().GetFileInformationByHandle(host, &info))) g_slots[h].id = id_of(info);
  if (mode != OpenMode::Read && !place.existing) note_created(place);
  *handle = static_cast<Handle>(h);
  return kOk;
}

ErrorCode read_file(Handle handle, void* buf, uint32_t count, uint32_t* got) {
  *got = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (!s->read_ahead) {
    if (fault_hits(Op::Read)) return last_error();
    DWORD n;
    if (!host_read(s->h, buf, count, &n)) return last_error();
    *got = n;
    return kOk;
  }
  if (ErrorCode held = s->error) {
    s->error = kOk;
    return held;
  }
  unsigned char* out = static_cast<unsigned char*>(buf);
  unsigned char* ahead = g_buffers[handle];
  while (*got < count) {
    if (s->pos == s->end) {
      // A failure after some bytes were delivered is reported by the next call.
      DWORD n = 0;
      if (fault_hits(Op::Read) || !host_read(s->h, ahead, kReadAhead, &n)) {
        if (*got == 0) return last_error();
        s->error = last_error();
        return kOk;
      }
      if (n == 0) break;
      s->pos = 0;
      s->end = n;
    }
    uint32_t take = std::min(count - *got, s->end - s->pos);
    std::memcpy(out + *got, ahead + s->pos, take);
    s->pos += take;
    *got += take;
  }
  return kOk;
}

ErrorCode write_file(Handle handle, const void* buf, uint32_t count, uint32_t* written) {
  *written = 0;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  const char* p = static_cast<const char*>(buf);
  bool short_write = false;
  for (bool first = true; first || *written < count; first = false) {
    if (fault_hits(Op::Write, &short_write)) return last_error();
    if (*written == count) break;
    DWORD ask = count - *written;
    if (short_write) ask /= 2;
    if (ask == 0) return kDiskWrite;
    DWORD n = 0;
    if (!sys().WriteFile(s->h, p + *written, ask, &n, nullptr)) return last_error();
    *written += n;
    if (short_write || n == 0) return kDiskWrite;
  }
  return kOk;
}

ErrorCode seek_file(Handle handle, int64_t offset, Whence whence, uint64_t* pos) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (fault_hits(Op::Seek)) return last_error();
  DWORD method = whence == Whence::Begin ? FILE_BEGIN : whence == Whence::Current ? FILE_CURRENT : FILE_END;
  if (whence == Whence::Current) offset -= s->end - s->pos;  // the host is ahead by what is buffered
  LARGE_INTEGER distance, now;
  distance.QuadPart = offset;
  if (!sys().SetFilePointerEx(s->h, distance, &now, method)) return last_error();
  s->pos = s->end = 0;
  s->error = kOk;
  if (pos) *pos = static_cast<uint64_t>(now.QuadPart);
  return kOk;
}

ErrorCode truncate_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (fault_hits(Op::Truncate)) return last_error();
  if (!sys().SetEndOfFile(s->h)) return last_error();
  return kOk;
}

ErrorCode flush_file(Handle handle) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  if (fault_hits(Op::Fsync)) return last_error();
  if (sys().GetFileType(s->h) != FILE_TYPE_DISK) return kOk;  // a console or a pipe holds nothing back
  if (!sys().FlushFileBuffers(s->h)) return last_error();
  return kOk;
}

// Windows has no flush of the data alone: the file's times go too.
ErrorCode flush_data(Handle handle) { return flush_file(handle); }

// Nothing is held back here.
ErrorCode write_through(Handle handle) { return slot(handle) ? ErrorCode{kOk} : ErrorCode{kInvalidHandle}; }

ErrorCode write_at(Handle handle, uint64_t offset, const void* buf, uint32_t count) {
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  bool short_write = false;
  if (fault_hits(Op::Write, &short_write)) return last_error();
  // A write at an offset moves the position of a handle opened for
  // synchronous writes: it is put back after.
  LARGE_INTEGER zero = {}, here;
  if (!sys().SetFilePointerEx(s->h, zero, &here, FILE_CURRENT)) return last_error();
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  bool wrote = sys().WriteFile(s->h, buf, short_write ? count / 2 : count, &n, &at);
  ErrorCode err = wrote ? ErrorCode{kOk} : last_error();
  if (!sys().SetFilePointerEx(s->h, here, nullptr, FILE_BEGIN) && !err) err = last_error();
  if (err) return err;
  return n < count ? ErrorCode{kDiskWrite} : ErrorCode{kOk};
}

FileId file_id(Handle handle) {
  Slot* s = slot(handle);
  return s ? s->id : FileId{};
}

void expect_size(Handle, const FileSize&) {}

FileSize size_of_open_file(Handle handle) {
  Slot* s = slot(handle);
  return s ? FileSize{s->id.size, 0} : FileSize{};
}

// No directories are kept open here.
bool release_kept_directories() { return false; }

ErrorCode close_file(Handle handle) {
  if (handle < 5) return kOk;
  Slot* s = slot(handle);
  if (!s) return kInvalidHandle;
  HANDLE h = s->h;
  *s = Slot{};
  ErrorCode err = fault_hits(Op::Close) ? last_error() : ErrorCode{kOk};
  if (!sys().CloseHandle(h) && !err) err = last_error();
  return err;
}

bool is_device(Handle handle) {
  Slot* s = slot(handle);
  return s && sys().GetFileType(s->h) == FILE_TYPE_CHAR;
}

namespace {

// The host file that DOS name `dos` means, checked against the host before
// it is erased, renamed or replaced (look_up_checked): *attributes gets what
// stands there (*present false, the host's error set, when nothing does).
ErrorCode checked_place(std::string_view dos, NamePlace* place, DWORD* attributes, bool* present) {
  DWORD error = ERROR_SUCCESS;
  NameLookup lookup = look_up_checked(
      dos, place,
      [&](const std::string& path) {
        bool there = attributes_of(wide_path(path), false, attributes);
        error = GetLastError();
        return there;
      },
      present);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  SetLastError(error);
  return kOk;
}

}  // namespace

ErrorCode file_id(std::string_view dos_name, FileId* id) {
  NamePlace place;
  DWORD a;
  bool present;
  if (ErrorCode err = checked_place(dos_name, &place, &a, &present)) return err;
  if (!present) return last_error();
  // Through links, to the file itself.
  BY_HANDLE_FILE_INFORMATION info;
  if (!information_of(wide_path(place.host_path), &info)) return last_error();
  *id = id_of(info);
  return kOk;
}

namespace {

// Errors of a flush or a lock that the file system does not give.
bool not_given_here(DWORD e) {
  return e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_PARAMETER;
}

}  // namespace

// Through a handle on the directory itself, which FlushFileBuffers takes
// on NTFS; where the file system does not, the flush is not given.
ErrorCode flush_directory(std::string_view dos_name) {
  NamePlace place;
  NameLookup lookup = look_up_place(dos_name, &place);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  HANDLE h = sys().CreateFileW(wide_path(directory_of(place.host_path)).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return not_given_here(GetLastError()) ? ErrorCode{kOk} : last_error();
  ErrorCode err = kOk;
  if (fault_hits(Op::Fsync) || !sys().FlushFileBuffers(h))
    if (!not_given_here(GetLastError())) err = last_error();
  sys().CloseHandle(h);
  return err;
}

namespace {

// The files that lock_run holds locked, open until release_run_locks or
// the end of the process.
std::vector<HANDLE> g_run_locks;
// A name that stands for another file at every attempt is being changed by
// other runs all the while.
constexpr int kLockAttempts = 64;
// The byte locked, 2^62: far past the end of any file, so that the lock
// keeps no read or write of the file out.
constexpr DWORD kLockedByteHigh = 0x40000000;

}  // namespace

ErrorCode lock_run(std::string_view dos_name, OpenMode mode) {
  bool follow = mode == OpenMode::Create || mode == OpenMode::Read;
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    NamePlace place;
    DWORD a;
    bool present;
    if (ErrorCode err = checked_place(dos_name, &place, &a, &present)) return err;
    if (present && (a & FILE_ATTRIBUTE_DIRECTORY || (!follow && (a & FILE_ATTRIBUTE_REPARSE_POINT))))
      return kAccessDenied;
    std::wstring w = wide_path(place.host_path);
    if (fault_hits(Op::Open)) return last_error();
    bool created = false;
    HANDLE h = sys().CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND && mode != OpenMode::Read) {
      // Created, never emptied, only where nothing stands.
      h = sys().CreateFileW(w.c_str(), GENERIC_READ, kShareAll, nullptr, CREATE_NEW, flags, nullptr);
      if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;  // made by another run meanwhile
      created = h != INVALID_HANDLE_VALUE;
    }
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      if (e == ERROR_FILE_NOT_FOUND) return mode == OpenMode::Read ? kFileNotFound : kPathNotFound;
      // Erased by a run that still holds it open: its erasure waits for
      // that run's end, and the name cannot be opened until then.
      if (e == ERROR_ACCESS_DENIED && erasure_pending(w)) return kLockViolation;
      return dos_error(static_cast<int>(e));
    }
    BY_HANDLE_FILE_INFORMATION held;
    if (sys().GetFileType(h) != FILE_TYPE_DISK || !sys().GetFileInformationByHandle(h, &held)) {
      // A device has nothing to guard; the modes without links refuse it,
      // as their open does.
      sys().CloseHandle(h);
      return follow ? ErrorCode{kOk} : ErrorCode{kAccessDenied};
    }
    if (!follow && (held.nNumberOfLinks > 1 || held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      sys().CloseHandle(h);  // a link, refused as the open refuses it
      return kAccessDenied;
    }
    // A name that stood for no entry made one here, through a link or not.
    if (created && (!follow || !place.existing)) note_created(place);
    OVERLAPPED at = {};
    at.OffsetHigh = kLockedByteHigh;
    if (fault_hits(Op::Lock) ||
        !sys().LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
      DWORD e = GetLastError();
      sys().CloseHandle(h);
      if (e == ERROR_LOCK_VIOLATION) return kLockViolation;
      return not_given_here(e) ? ErrorCode{kOk} : dos_error(static_cast<int>(e));
    }
    // The run that held the lock may have erased or replaced the file
    // before it ended: then the name means another file, to be locked.
    NamePlace now;
    bool there;
    BY_HANDLE_FILE_INFORMATION named;
    ErrorCode err = checked_place(dos_name, &now, &a, &there);
    if (!err && there && information_of(wide_path(now.host_path), &named) &&
        named.dwVolumeSerialNumber == held.dwVolumeSerialNumber && named.nFileIndexHigh == held.nFileIndexHigh &&
        named.nFileIndexLow == held.nFileIndexLow) {
      g_run_locks.push_back(h);
      return kOk;
    }
    sys().CloseHandle(h);
    if (err) return err;
  }
  return kLockViolation;
}

void release_run_locks() {
  for (HANDLE h : g_run_locks) sys().CloseHandle(h);
  g_run_locks.clear();
}

ErrorCode erase_file(std::string_view dos_name) {
  NamePlace place;
  DWORD a;
  bool present;
  if (ErrorCode err = checked_place(dos_name, &place, &a, &present)) return err;
  if (!present) return last_error();
  if (a & FILE_ATTRIBUTE_DIRECTORY || read_only(a)) return kAccessDenied;
  if (fault_hits(Op::Unlink)) return last_error();
  if (!sys().DeleteFileW(wide_path(place.host_path).c_str())) return last_error();
  note_removed(place);
  return kOk;
}

ErrorCode rename_file(std::string_view from, std::string_view to) {
  NamePlace src, dst;
  DWORD a;
  bool present;
  if (ErrorCode err = checked_place(from, &src, &a, &present)) return err;
  if (!present) return last_error();
  if (ErrorCode err = checked_place(to, &dst, &a, &present)) return err;
  if (present) return kAccessDenied;
  if (fault_hits(Op::Rename)) return last_error();
  if (!sys().MoveFileExW(wide_path(src.host_path).c_str(), wide_path(dst.host_path).c_str(), 0)) return last_error();
  note_removed(src);
  note_created(dst);
  return kOk;
}

namespace {

// The host file that replacing `host_path` replaces: the path itself, or
// the file that a symbolic link there names. `a` holds what stands at the
// path when `present`. *exists tells whether that file exists and, if so,
// *old holds its attributes. Refuses (5) a directory or a read-only file; a
// link that names no file gives 3.
ErrorCode replacement_target(const std::string& host_path, bool present, DWORD a, std::string* target, DWORD* old,
                             bool* exists) {
  *target = host_path;
  *exists = false;
  std::wstring w = wide_path(host_path);
  if (!present) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? ErrorCode{kOk} : dos_error(static_cast<int>(e));
  }
  if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
    HANDLE h = sys().CreateFileW(w.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      DWORD e = GetLastError();
      return e == ERROR_FILE_NOT_FOUND ? ErrorCode{kPathNotFound} : dos_error(static_cast<int>(e));
    }
    BY_HANDLE_FILE_INFORMATION info;
    bool known = final_path(h, target) && sys().GetFileInformationByHandle(h, &info);
    ErrorCode err = known ? ErrorCode{kOk} : last_error();
    sys().CloseHandle(h);
    if (err) return err;
    a = info.dwFileAttributes;
  }
  *exists = true;
  *old = a;
  if (a & FILE_ATTRIBUTE_DIRECTORY || read_only(a)) return kAccessDenied;
  return kOk;
}

// Gives the file at `host_path` the attributes of the file it replaces
// (archive, hidden, system, not indexed): Windows's counterpart of the mode.
ErrorCode take_over_attributes(const std::wstring& host_path, DWORD old) {
  DWORD kept = old & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (fault_hits(Op::Chmod) || !sys().SetFileAttributesW(host_path.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL))
    return last_error();
  return kOk;
}

}  // namespace

// The size is not taken here (it stays 0): it only sizes the write-behind's
// reservation, which is off on Windows.
ErrorCode check_replaceable(std::string_view to, FileSize*) {
  NamePlace dst;
  std::string target;
  DWORD a, old;
  bool present, exists;
  if (ErrorCode err = checked_place(to, &dst, &a, &present)) return err;
  return replacement_target(dst.host_path, present, a, &target, &old, &exists);
}

ErrorCode replace_file(std::string_view from, std::string_view to) {
  NamePlace src, dst;
  NameLookup lookup = look_up_place(from, &src);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  std::string target;
  DWORD a, old;
  bool present, exists;
  if (ErrorCode err = checked_place(to, &dst, &a, &present)) return err;
  if (ErrorCode err = replacement_target(dst.host_path, present, a, &target, &old, &exists)) return err;
  std::wstring w = wide_path(src.host_path);
  if (exists)
    if (ErrorCode err = take_over_attributes(w, old)) return err;
  if (fault_hits(Op::Rename)) return last_error();
  // Write-through: the move is on the disk when the call returns.
  if (!sys().MoveFileExW(w.c_str(), wide_path(target).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  note_removed(src);
  if (target != dst.host_path) forget_directory(directory_of(target));  // through a link
  else if (!exists) note_created(dst);
  return kOk;
}

}  // namespace platform

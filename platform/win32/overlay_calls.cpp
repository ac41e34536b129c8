// The overlay's entries in the Win32 call table, and the primitives it
// works with (host_files.h). Each entry that takes a path on a drive or a
// share asks the overlay (overlay.cpp) for the path to hand the host and
// passes the call on to the entry that was in the table before; a device
// name (CONOUT$, \\.\...) and calls on open handles pass as they are. A
// directory searched through the overlay is a listing of its own, handed
// out as a search handle that only these entries take.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/host_files.h"
#include "platform/overlay.h"
#include "platform/win32/syscalls.h"

namespace platform {

namespace {

// Puts nine entries into the Win32 call table, so that calls made through sys() are redirected
// while overlay::active() holds. An entry turns its path into the layer's form, asks the overlay
// for the real path or has it do the work, and reports an error number through SetLastError as the
// host would. The saved table g_below is the way past these entries to the host. The functions in
// namespace host go through sys() and so meet the entries too once they are installed.
// install_overlay_calls must run before any entry is used, since it fills g_below.
SysCalls g_below;  // the table as it was when the overlay went in

struct OwnSearch {
  overlay::Listing* listing;
};
// Holds the searches that are open; FindClose takes them out again. The address of an OwnSearch
// serves as its handle.
std::vector<OwnSearch*> g_searches;

// Compares the handle without looking behind it, so a handle of the host's may be passed in and
// gives null.
OwnSearch* own(HANDLE h) {
  for (OwnSearch* s : g_searches)
    if (reinterpret_cast<HANDLE>(s) == h) return s;
  return nullptr;
}

// The layer's form of a path handed to the host (UTF-8, without the "\\?\"
// prefix); false for a name that is no path on a drive or a share.
bool layer_path(LPCWSTR wide_path_given, std::string* path) {
  std::wstring_view w(wide_path_given);
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    *path = "\\\\" + utf8(w.substr(8));
    return true;
  }
  if (w.rfind(L"\\\\?\\", 0) == 0) w.remove_prefix(4);
  else if (w.rfind(L"\\\\.\\", 0) == 0) return false;
  bool on_drive = w.size() >= 3 && w[1] == L':' && w[2] == L'\\';
  if (!on_drive && w.rfind(L"\\\\", 0) != 0) return false;
  *path = utf8(w);
  return true;
}

template <typename T>
T failed(int error, T result) {
  SetLastError(static_cast<DWORD>(error));
  return result;
}

// Any one of these bits makes an open count as writing, even if it would change only attributes or
// delete the file.
constexpr DWORD kWriteAccess =
    GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_ATTRIBUTES | FILE_WRITE_EA |
    WRITE_DAC | WRITE_OWNER | DELETE;

HANDLE WINAPI overlay_CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templ) {
  std::string p;
  if (!overlay::active() || !layer_path(path, &p))
    return g_below.CreateFileW(path, access, share, security, disposition, flags, templ);
  bool follow = !(flags & FILE_FLAG_OPEN_REPARSE_POINT);
  std::string real;
  int error;
  DWORD a;
  // The attributes are asked of g_below with the path as given, so this case needs a directory
  // that the host itself has there.
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && (access & kWriteAccess) &&
      (a = g_below.GetFileAttributesW(path)) != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) {
    // A directory opened to be flushed: its copy in the scratch folder.
    real = overlay::directory_to_flush(p);
    error = 0;
  } else if (!(access & kWriteAccess) && disposition == OPEN_EXISTING) {
    error = overlay::for_reading(p, follow, &real);
  } else {
    overlay::Writing how;
    how.follow = follow;
    // The disposition becomes three flags. CREATE_NEW sets keep, create and exclusive; OPEN_ALWAYS
    // sets keep and create; CREATE_ALWAYS sets create alone; TRUNCATE_EXISTING sets none of them.
    how.keep = disposition != CREATE_ALWAYS && disposition != TRUNCATE_EXISTING;
    how.create = disposition == CREATE_ALWAYS || disposition == CREATE_NEW || disposition == OPEN_ALWAYS;
    how.exclusive = disposition == CREATE_NEW;
    error = overlay::for_writing(p, how, &real);
  }
  if (error) return failed(error, INVALID_HANDLE_VALUE);
  // The caller's disposition and flags go on unchanged, so the host still applies them to the real
  // path.
  return g_below.CreateFileW(wide_path(real).c_str(), access, share, security, disposition, flags, templ);
}

DWORD WINAPI overlay_GetFileAttributesW(LPCWSTR path) {
  std::string p, real;
  if (!overlay::active() || !layer_path(path, &p)) return g_below.GetFileAttributesW(path);
  // Links are not followed, as the host's own call reports on the link itself. kind_at depends on
  // this to see the reparse point attribute.
  if (int error = overlay::for_reading(p, false, &real)) return failed(error, INVALID_FILE_ATTRIBUTES);
  return g_below.GetFileAttributesW(wide_path(real).c_str());
}

BOOL WINAPI overlay_SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  std::string p, real;
  if (!overlay::active() || !layer_path(path, &p)) return g_below.SetFileAttributesW(path, attributes);
  if (int error = overlay::for_writing(p, overlay::Writing{}, &real)) return failed(error, FALSE);
  return g_below.SetFileAttributesW(wide_path(real).c_str(), attributes);
}

BOOL WINAPI overlay_DeleteFileW(LPCWSTR path) {
  std::string p;
  if (!overlay::active() || !layer_path(path, &p)) return g_below.DeleteFileW(path);
  // No host call is made from here: the overlay does the erasing, and its error number becomes the
  // last error.
  int error = overlay::erase(p);
  return error ? failed(error, FALSE) : TRUE;
}

BOOL WINAPI overlay_MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::string f, t;
  // Both names must be paths on a drive or a share; if either is not, the whole call goes below
  // with the names as given.
  if (!overlay::active() || !layer_path(from, &f) || !layer_path(to, &t)) return g_below.MoveFileExW(from, to, flags);
  // Only the replace flag reaches the overlay; the other move flags have no effect on this branch.
  int error = overlay::move(f, t, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  return error ? failed(error, FALSE) : TRUE;
}

// Hands out the next entry of an own search in `data` (its name alone).
bool next_found(OwnSearch* s, LPWIN32_FIND_DATAW data, bool first) {
  std::string name;
  int error = 0;
  switch (overlay::next_entry(s->listing, &name, &error)) {
    case overlay::Next::Entry: {
      std::wstring w = wide(name);
      // cFileName has room for MAX_PATH characters with the null, so 259 is the longest name that
      // fits. The null itself comes from clearing the structure before the copy.
      if (w.size() >= MAX_PATH) return failed(ERROR_FILENAME_EXCED_RANGE, false);
      *data = WIN32_FIND_DATAW{};
      std::copy(w.begin(), w.end(), data->cFileName);
      return true;
    }
    case overlay::Next::End: return failed(first ? ERROR_FILE_NOT_FOUND : ERROR_NO_MORE_FILES, false);
    case overlay::Next::Failed: return failed(error, false);
  }
  return false;
}

HANDLE WINAPI overlay_FindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                                       LPVOID filter, DWORD flags) {
  std::wstring_view w(pattern);
  // Only a pattern that asks for everything in a directory is served here: C:\games\* gives
  // C:\games, while C:\games\*.txt goes below.
  bool all = w.size() > 2 && w.substr(w.size() - 2) == L"\\*";
  std::wstring searched(w.substr(0, all ? w.size() - 2 : 0));
  if (!searched.empty() && searched.back() == L':') searched += L'\\';  // "C:\*": the root
  std::string dir;
  if (!overlay::active() || !all || !layer_path(searched.c_str(), &dir))
    return g_below.FindFirstFileExW(pattern, level, data, op, filter, flags);
  int error = 0;
  overlay::Listing* listing = overlay::open_listing(dir, &error);
  if (!listing) return failed(error, INVALID_HANDLE_VALUE);
  auto* s = new OwnSearch{listing};
  if (!next_found(s, static_cast<LPWIN32_FIND_DATAW>(data), true)) {
    // Closing the listing and freeing the search may change the last error, so it is saved first
    // and set again afterwards.
    DWORD e = GetLastError();
    overlay::close_listing(listing);
    delete s;
    return failed(static_cast<int>(e), INVALID_HANDLE_VALUE);
  }
  // Entered only once a first entry was found, so a search that failed leaves nothing in the list.
  g_searches.push_back(s);
  return reinterpret_cast<HANDLE>(s);
}

BOOL WINAPI overlay_FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  // The handle decides, not overlay::active(): a search begun through the overlay is carried on
  // and closed by it even if the overlay is inactive by then.
  OwnSearch* s = own(find);
  if (!s) return g_below.FindNextFileW(find, data);
  return next_found(s, data, false) ? TRUE : FALSE;
}

BOOL WINAPI overlay_FindClose(HANDLE find) {
  OwnSearch* s = own(find);
  if (!s) return g_below.FindClose(find);
  overlay::close_listing(s->listing);
  g_searches.erase(std::find(g_searches.begin(), g_searches.end(), s));
  delete s;
  return TRUE;
}

// The path of a file opened in the scratch folder is told as the path it
// stands for.
DWORD WINAPI overlay_GetFinalPathNameByHandleW(HANDLE h, LPWSTR buf, DWORD n, DWORD flags) {
  if (!overlay::active()) return g_below.GetFinalPathNameByHandleW(h, buf, n, flags);
  std::string path;
  {
    // The pass lasts to the end of this block, so it covers final_path but not the question to
    // original_of.
    overlay::PassThrough pass;
    if (!final_path(h, &path)) return 0;
  }
  std::string told = overlay::original_of(path);
  // A path that stands for itself is asked of the host again, which then honours the caller's
  // flags and buffer size.
  if (told == path) return g_below.GetFinalPathNameByHandleW(h, buf, n, flags);
  // The prefix is put back whatever the flags say: \\srv\share\f becomes \\?\UNC\srv\share\f.
  std::wstring w = told.rfind("\\\\", 0) == 0 ? L"\\\\?\\UNC\\" + wide(told.substr(2)) : L"\\\\?\\" + wide(told);
  // A buffer that is too small gives the size needed with the null, a success the length without
  // it. For a path of 20 characters, n = 20 returns 21 and n = 21 returns 20.
  if (w.size() >= n) return static_cast<DWORD>(w.size() + 1);
  std::copy(w.begin(), w.end(), buf);
  buf[w.size()] = L'\0';
  return static_cast<DWORD>(w.size());
}

}  // namespace

namespace host {

const int kErrorNotFound = ERROR_FILE_NOT_FOUND;
const int kErrorExists = ERROR_FILE_EXISTS;
const int kErrorLoop = ERROR_CANT_RESOLVE_FILENAME;
const int kErrorNotSameDevice = ERROR_NOT_SAME_DEVICE;
const int kErrorWriteProtected = ERROR_WRITE_PROTECT;
const int kErrorNotPermitted = ERROR_ACCESS_DENIED;

int last_error() { return static_cast<int>(GetLastError()); }

// *error is written only when the result is Kind::None.
Kind kind_at(const std::string& path, int* error) {
  DWORD a = sys().GetFileAttributesW(wide_path(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES) {
    *error = last_error();
    return Kind::None;
  }
  // Asked before the reparse point, so a junction or a link to a directory counts as a directory
  // and not as a link.
  if (a & FILE_ATTRIBUTE_DIRECTORY) return Kind::Directory;
  if (a & FILE_ATTRIBUTE_REPARSE_POINT) return Kind::Link;
  if (a & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
  return Kind::File;
}

// The text is the final path of what the link leads to, with every link on the way resolved, and
// not the words stored in the link. A link whose target is gone cannot be opened and gives false.
bool link_text(const std::string& path, std::string* text, int* error) {
  HANDLE h = sys().CreateFileW(wide_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  bool found = h != INVALID_HANDLE_VALUE && final_path(h, text);
  *error = last_error();
  if (h != INVALID_HANDLE_VALUE) sys().CloseHandle(h);
  return found;
}

// Returns 0 or a Win32 error number. Without contents, the result is an empty file with the
// source's attributes.
int copy_file(const std::string& from, const std::string& to, bool contents) {
  std::wstring wto = wide_path(to);
  DWORD attributes = sys().GetFileAttributesW(wide_path(from).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  HANDLE in = sys().CreateFileW(wide_path(from).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (in == INVALID_HANDLE_VALUE) return last_error();
  // CREATE_NEW refuses a target that exists, so nothing is overwritten, and share mode 0 keeps
  // others out until the copy is closed.
  HANDLE out = sys().CreateFileW(wto.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  int error = out == INVALID_HANDLE_VALUE ? last_error() : 0;
  // One buffer serves all calls, so two copies must not run at the same time.
  static char buf[64 * 1024];
  while (!error && contents) {
    DWORD got = 0;
    if (!sys().ReadFile(in, buf, sizeof buf, &got, nullptr)) error = last_error();
    if (error || got == 0) break;
    // A write may take only part of the block. A write that succeeds with 0 bytes is turned into
    // ERROR_DISK_FULL, as the loop would not end otherwise.
    for (DWORD done = 0; !error && done < got;) {
      DWORD wrote = 0;
      if (!sys().WriteFile(out, buf + done, got - done, &wrote, nullptr)) error = last_error();
      else if (wrote == 0) error = ERROR_DISK_FULL;
      done += wrote;
    }
  }
  // A failure to close the target counts as a failed copy, but does not replace an earlier error.
  if (out != INVALID_HANDLE_VALUE && !sys().CloseHandle(out) && !error) error = last_error();
  sys().CloseHandle(in);
  DWORD kept = attributes & (FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_READONLY);
  // FILE_ATTRIBUTE_NORMAL stands for a file with none of the kept attributes.
  if (!error && !sys().SetFileAttributesW(wto.c_str(), kept ? kept : FILE_ATTRIBUTE_NORMAL)) error = last_error();
  // Removes a partial copy, but only one this call created: if CREATE_NEW failed, out is invalid
  // and the file already there stays.
  if (error && out != INVALID_HANDLE_VALUE) sys().DeleteFileW(wto.c_str());
  return error;
}

int make_directory(const std::string& path) {
  if (sys().CreateDirectoryW(wide_path(path).c_str(), nullptr)) return 0;
  // The error is saved before kind_at makes calls of its own. A directory already there counts as
  // success; a file of that name gives ERROR_ALREADY_EXISTS.
  int error = last_error(), ignored;
  return error == ERROR_ALREADY_EXISTS && kind_at(path, &ignored) == Kind::Directory ? 0 : error;
}

int make_empty_file(const std::string& path) {
  // OPEN_ALWAYS leaves the contents of an existing file alone and still succeeds. A link at this
  // path is opened itself, not followed.
  HANDLE h = sys().CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  return sys().CloseHandle(h) ? 0 : last_error();
}

int may_write(const std::string&) { return 0; }

int remove_file(const std::string& path) { return sys().DeleteFileW(wide_path(path).c_str()) ? 0 : last_error(); }

int move_file(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED, a file is not moved to another volume: the call fails with
  // ERROR_NOT_SAME_DEVICE, which is kErrorNotSameDevice.
  return sys().MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : last_error();
}

void install_overlay_calls() {
  // The copy must come before the entries are replaced. Installing twice without a removal between
  // would save the overlay's own entries here, and they would then call themselves without end.
  g_below = sys();
  SysCalls& t = sys();
  t.CreateFileW = overlay_CreateFileW;
  t.GetFileAttributesW = overlay_GetFileAttributesW;
  t.SetFileAttributesW = overlay_SetFileAttributesW;
  t.DeleteFileW = overlay_DeleteFileW;
  t.MoveFileExW = overlay_MoveFileExW;
  t.FindFirstFileExW = overlay_FindFirstFileExW;
  t.FindNextFileW = overlay_FindNextFileW;
  t.FindClose = overlay_FindClose;
  t.GetFinalPathNameByHandleW = overlay_GetFinalPathNameByHandleW;
}

// Puts back the nine entries and leaves the rest of the table alone. Searches of the overlay must
// be closed before this, because the host's FindClose does not know their handles.
void remove_overlay_calls() {
  SysCalls& t = sys();
  t.CreateFileW = g_below.CreateFileW;
  t.GetFileAttributesW = g_below.GetFileAttributesW;
  t.SetFileAttributesW = g_below.SetFileAttributesW;
  t.DeleteFileW = g_below.DeleteFileW;
  t.MoveFileExW = g_below.MoveFileExW;
  t.FindFirstFileExW = g_below.FindFirstFileExW;
  t.FindNextFileW = g_below.FindNextFileW;
  t.FindClose = g_below.FindClose;
  t.GetFinalPathNameByHandleW = g_below.GetFinalPathNameByHandleW;
}

}  // namespace host

}  // namespace platform

/*
 * Keeps a constant table of host functions and a changeable copy of it, with text conversion,
 * error mapping and path queries beside them. The size limit works by swapping an entry:
 * limit_file_sizes saves the current WriteFile and installs limited_write, which forwards what
 * still fits. Path and handle queries go through sys(), so a replaced entry reaches them too,
 * while the text conversions call the host directly.
 */
#include "platform/win32/syscalls.h"

namespace platform {

namespace {

constexpr UINT kDosCodePage = 437;

// `bytes` of code page `code_page` in UTF-16.
std::wstring wide_in(UINT code_page, std::string_view bytes) {
  // The host rejects a length of zero, so empty text is answered here. Otherwise the first call
  // measures and the second fills.
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

int64_t g_size_limit = -1;
decltype(SysCalls::WriteFile) g_unlimited_write = nullptr;

// With a limit of 1000, a write of 20 bytes at 990 is cut to 10 and succeeds short; the next one,
// at 1000, fails. Callers must therefore look at `written` as well as the result.
BOOL limited_write(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED overlapped) {
  LARGE_INTEGER zero = {}, here;
  bool at = overlapped != nullptr;  // a write at an offset of its own
  if (at) here.QuadPart = (static_cast<int64_t>(overlapped->OffsetHigh) << 32) | overlapped->Offset;
  // Moving by zero from the current position only reads it. Pipes and consoles have no such
  // position and pass through unlimited.
  if (sys().GetFileType(h) == FILE_TYPE_DISK && (at || sys().SetFilePointerEx(h, zero, &here, FILE_CURRENT))) {
    if (here.QuadPart >= g_size_limit) {
      *written = 0;
      SetLastError(ERROR_DISK_FULL);
      return FALSE;
    }
    if (static_cast<int64_t>(n) > g_size_limit - here.QuadPart) n = static_cast<DWORD>(g_size_limit - here.QuadPart);
  }
  return g_unlimited_write(h, buf, n, written, overlapped);
}

}  // namespace

// Both tables are made on first use: the host's functions are found when
// the program is loaded, so a table made at static initialisation could be
// made after a test's own initialisation replaced an entry.
const SysCalls& host_sys() {
  // The entries are matched to the fields of SysCalls by position alone. Two of the same
  // signature, such as CloseHandle and SetEndOfFile, would compile when swapped, so both lists
  // must change together.
  static const SysCalls host = {
      ::CreateFileW,         ::ReadFile,          ::WriteFile,
      ::CloseHandle,         ::SetFilePointerEx,  ::SetEndOfFile,
      ::FlushFileBuffers,    ::GetFileInformationByHandle, ::GetFileType,
      ::GetFileAttributesW,  ::SetFileAttributesW, ::DeleteFileW,
      ::MoveFileExW,         ::FindFirstFileExW,  ::FindNextFileW,
      ::FindClose,           ::GetCurrentDirectoryW, ::GetFinalPathNameByHandleW,
      ::GetEnvironmentVariableW, ::GetCommandLineW, ::GetStdHandle,
      ::CreateProcessW,      ::WaitForSingleObject, ::GetExitCodeProcess,
      ::DuplicateHandle,     ::SetConsoleCtrlHandler, ::FlushConsoleInputBuffer, ::SetErrorMode,
      ::ExitProcess,         ::TerminateProcess,  ::GetProcessAffinityMask,
      ::LockFileEx,
      ::CreateDirectoryW,
  };
  return host;
}

SysCalls& sys() {
  static SysCalls table = host_sys();
  return table;
}

void limit_file_sizes(int64_t limit) {
  g_size_limit = limit;
  // A second call changes only the limit. Saving the entry again would make limited_write its own
  // target and recurse without end.
  if (sys().WriteFile != limited_write) {
    g_unlimited_write = sys().WriteFile;
    sys().WriteFile = limited_write;
  }
}

// Several errno values share one Win32 error, so the mapping cannot be reversed.
DWORD win32_error_of(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: case ELOOP: return ERROR_PATH_NOT_FOUND;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE: case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES: case EPERM: case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ENOSPC: case EFBIG: return ERROR_DISK_FULL;
    case EDQUOT: return kErrorDiskQuotaExceeded;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EAGAIN: return ERROR_LOCK_VIOLATION;
    case ENOLCK: case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void end_as_killed() {
  // At once and without any clean-up, with the status a shell gives SIGKILL.
  sys().TerminateProcess(GetCurrentProcess(), 128 + 9);
}

void set_planned_failure(int host_errno) { SetLastError(win32_error_of(host_errno)); }

std::wstring wide(std::string_view utf8) { return wide_in(CP_UTF8, utf8); }

std::string utf8(std::wstring_view w) {
  if (w.empty()) return {};
  // For CP_UTF8 the host requires both default-character arguments to be null.
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring wide_path(const std::string& utf8_path) {
  std::wstring w = wide(utf8_path);
  // The length counts UTF-16 units, not UTF-8 bytes. The prefixed form must be recognised before
  // the test for a server path below, since both begin with two backslashes. A long relative path
  // comes back unchanged, because the prefix is valid only on absolute ones.
  if (w.size() < MAX_PATH || w.rfind(L"\\\\?\\", 0) == 0) return w;
  if (w.size() > 2 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
  if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
  return w;
}

std::wstring wide_of_dos(std::string_view dos) { return wide_in(kDosCodePage, dos); }

bool dos_of_wide(std::wstring_view w, std::string* dos, char missing) {
  dos->clear();
  if (w.empty()) return true;
  char fill[2] = {missing, '\0'};
  BOOL lost = FALSE;
  // Without this flag the host would substitute similar-looking characters and leave `lost` unset.
  int n = WideCharToMultiByte(kDosCodePage, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), nullptr,
                              0, fill, &lost);
  dos->assign(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(kDosCodePage, WC_NO_BEST_FIT_CHARS, w.data(), static_cast<int>(w.size()), dos->data(), n,
                      fill, &lost);
  return !lost;
}

bool information_of(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info) {
  // Access 0 is enough to query attributes, and a directory opens only with
  // FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = sys().CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool known = sys().GetFileInformationByHandle(h, info);
  // Closing the handle may overwrite the last error, so the query's own is put back afterwards.
  DWORD error = GetLastError();
  sys().CloseHandle(h);
  SetLastError(error);
  return known;
}

bool final_path(HANDLE h, std::string* path) {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n;
  // On success the host returns the length without the terminator, which is below the buffer size;
  // when the buffer is too small, it returns the size needed. A failure returns 0 and also ends
  // the loop.
  while ((n = sys().GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)) >= buf.size())
    buf.resize(n + 1);
  if (n == 0) return false;
  std::wstring_view w(buf.data(), n);
  // The longer prefix is tested first because the shorter one matches it too. Dropping 8
  // characters leaves "server\share", which gets its two leading backslashes back.
  if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) *path = "\\\\" + utf8(w.substr(8));
  else if (w.rfind(L"\\\\?\\", 0) == 0) *path = utf8(w.substr(4));
  else *path = utf8(w);
  return true;
}

}  // namespace platform

// The table of every host call that the Win32 layer makes. Nothing else in
// the project calls the host directly. Tests replace entries, or arm the
// fault plan (fault_plan.h), to make any single call fail with a chosen
// Win32 error.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fault_plan.h"

namespace platform {

struct SysCalls {
  HANDLE (*CreateFileW)(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                        DWORD disposition, DWORD flags, HANDLE templ);
  BOOL (*ReadFile)(HANDLE h, LPVOID buf, DWORD n, LPDWORD got, LPOVERLAPPED overlapped);
  BOOL (*WriteFile)(HANDLE h, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED overlapped);
  BOOL (*CloseHandle)(HANDLE h);
  BOOL (*SetFilePointerEx)(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER pos, DWORD method);
  BOOL (*SetEndOfFile)(HANDLE h);
  BOOL (*FlushFileBuffers)(HANDLE h);
  BOOL (*GetFileInformationByHandle)(HANDLE h, LPBY_HANDLE_FILE_INFORMATION info);
  DWORD (*GetFileType)(HANDLE h);
  DWORD (*GetFileAttributesW)(LPCWSTR path);
  BOOL (*SetFileAttributesW)(LPCWSTR path, DWORD attributes);
  BOOL (*DeleteFileW)(LPCWSTR path);
  BOOL (*MoveFileExW)(LPCWSTR from, LPCWSTR to, DWORD flags);
  HANDLE (*FindFirstFileExW)(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS op,
                             LPVOID filter, DWORD flags);
  BOOL (*FindNextFileW)(HANDLE find, LPWIN32_FIND_DATAW data);
  BOOL (*FindClose)(HANDLE find);
  DWORD (*GetCurrentDirectoryW)(DWORD n, LPWSTR buf);
  DWORD (*GetFinalPathNameByHandleW)(HANDLE h, LPWSTR buf, DWORD n, DWORD flags);
  DWORD (*GetEnvironmentVariableW)(LPCWSTR name, LPWSTR buf, DWORD n);
  LPWSTR (*GetCommandLineW)();
  HANDLE (*GetStdHandle)(DWORD which);
  BOOL (*CreateProcessW)(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process,
                         LPSECURITY_ATTRIBUTES thread, BOOL inherit, DWORD flags, LPVOID environment,
                         LPCWSTR directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);
  DWORD (*WaitForSingleObject)(HANDLE h, DWORD ms);
  BOOL (*GetExitCodeProcess)(HANDLE process, LPDWORD code);
  BOOL (*DuplicateHandle)(HANDLE from_process, HANDLE h, HANDLE to_process, LPHANDLE copy, DWORD access,
                          BOOL inherit, DWORD options);
  BOOL (*SetConsoleCtrlHandler)(PHANDLER_ROUTINE handler, BOOL add);
  BOOL (*FlushConsoleInputBuffer)(HANDLE console);
  UINT (*SetErrorMode)(UINT mode);
  void (*ExitProcess)(UINT status);
  BOOL (*TerminateProcess)(HANDLE process, UINT status);
  BOOL (*GetProcessAffinityMask)(HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask);
  BOOL (*LockFileEx)(HANDLE h, DWORD flags, DWORD reserved, DWORD low, DWORD high, LPOVERLAPPED overlapped);
  BOOL (*CreateDirectoryW)(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
};

// The table in force. Starts out holding the real host calls.
SysCalls& sys();
// The real host calls, for tests that wrap one entry and pass the rest on.
const SysCalls& host_sys();

// Files are opened as POSIX opens them: others may read, write, rename
// and erase them meanwhile.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Not among MinGW's names of Win32 errors.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// Makes every write to a disk file that would take it past `limit` bytes
// stop there with ERROR_DISK_FULL, as a file-size limit does on POSIX: the
// fault plan's "fsize:N", through the WriteFile entry of the table.
void limit_file_sizes(int64_t limit);

// The Win32 error that a planned failure, named by its POSIX errno, stands for.
DWORD win32_error_of(int host_errno);

// Host paths are kept in UTF-8 and handed to the host in UTF-16; a path of
// MAX_PATH or more gets the "\\?\" prefix that lifts the limit. DOS names
// are bytes of code page 437.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);
std::wstring wide_path(const std::string& utf8_path);
std::wstring wide_of_dos(std::string_view dos);
// False when code page 437 has no byte for a character; that one becomes
// `missing`.
bool dos_of_wide(std::wstring_view wide, std::string* dos, char missing);

// What the host tells of the file or directory at `path` (through links);
// false, the host's error set, when it cannot tell.
bool information_of(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* info);

// The canonical path of the file or directory behind an open handle, without
// the "\\?\" prefix ("C:\dir", "\\server\share\dir"); false when the
// host cannot tell it.
bool final_path(HANDLE h, std::string* path);

}  // namespace platform

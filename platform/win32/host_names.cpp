// The Win32 primitives of the DOS name layer. Host paths are UTF-8 here and
// UTF-16 for the host; DOS sees a host name in code page 437, a character
// that code page lacks as "_".
#include <vector>

#include "platform/host_names.h"
#include "platform/win32/syscalls.h"

namespace platform::host {

const char kSeparator = '\\';
const size_t kNameMax = 255;
const size_t kPathMax = 32767 - 8;  // room for the "\\?\UNC\" prefix

bool environment(const char* name, std::string* value) {
  std::wstring key = wide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = sys().GetEnvironmentVariableW(key.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    if (n < buf.size()) {
      *value = utf8(std::wstring_view(buf.data(), n));
      return true;
    }
    buf.resize(n);
  }
}

bool canonical_directory(const std::string& path, std::string* canonical) {
  HANDLE h = sys().CreateFileW(wide_path(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  bool found = final_path(h, canonical);
  sys().CloseHandle(h);
  return found;
}

bool current_directory(std::string* path) {
  std::vector<wchar_t> buf(MAX_PATH);
  DWORD n;
  while ((n = sys().GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data())) >= buf.size())
    buf.resize(n + 1);
  if (n == 0) return false;
  return canonical_directory(utf8(std::wstring_view(buf.data(), n)), path);
}

bool exists(const std::string& path) {
  return sys().GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool is_directory(const std::string& path) {
  DWORD a = sys().GetFileAttributesW(wide_path(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string host_name_of(std::string_view dos_name) { return utf8(wide_of_dos(dos_name)); }

bool dos_name_of(std::string_view host_name, std::string* dos_name) {
  return dos_of_wide(wide(host_name), dos_name, '_');
}

Listing list_directory(const std::string& dir, const EntrySink& take, ErrorCode* failure) {
  std::string pattern = dir + (dir.back() == kSeparator ? "*" : "\\*");
  WIN32_FIND_DATAW data;
  HANDLE find = sys().FindFirstFileExW(wide_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE)
    return GetLastError() == ERROR_FILE_NOT_FOUND ? Listing::Read : Listing::NotOpened;
  std::string dos;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    dos_of_wide(data.cFileName, &dos, '_');
    if (take(utf8(data.cFileName), dos)) break;
    if (!sys().FindNextFileW(find, &data)) {
      error = GetLastError();
      break;
    }
  }
  sys().FindClose(find);
  if (error == ERROR_SUCCESS || error == ERROR_NO_MORE_FILES) return Listing::Read;
  *failure = dos_error(static_cast<int>(error));
  return Listing::Failed;
}

}  // namespace platform::host

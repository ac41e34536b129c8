// The Win32 primitives of the DOS name layer. Host paths are UTF-8 here and
// UTF-16 for the host; DOS sees a host name in code page 437, a character
// that code page lacks as "_".
#include <vector>

#include "platform/host_names.h"
#include "platform/win32/syscalls.h"

namespace platform::host {

// Asks the host about the environment, directories and names, and writes text to standard error,
// with the calls going through the sys() table. Text is turned to UTF-16 on the way in and back to
// UTF-8 on the way out. A directory is read by open_reading, then read_next until it gives End or
// Failed, then close_reading; the DirectoryReading carries the search handle and the current names
// between those calls.
const char kSeparator = '\\';
const size_t kNameMax = 255;
// The prefix takes 8 characters, which leaves 32759 for the path itself.
const size_t kPathMax = 32767 - 8;  // room for the "\\?\UNC\" prefix

bool environment(const char* name, std::string* value) {
  std::wstring key = wide(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    // An empty value also gives a count of 0, so the count alone cannot tell it from a missing
    // name. Clearing the error first keeps a stale ERROR_ENVVAR_NOT_FOUND from being taken for
    // this call's answer.
    SetLastError(ERROR_SUCCESS);
    DWORD n = sys().GetEnvironmentVariableW(key.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
    // On success n leaves out the terminating null; when the buffer is too small it is the size
    // needed with the null. A value of 300 characters gives 301 first, then 300 once the buffer
    // has grown.
    if (n < buf.size()) {
      *value = utf8(std::wstring_view(buf.data(), n));
      return true;
    }
    buf.resize(n);
  }
}

bool canonical_directory(const std::string& path, std::string* canonical) {
  // Access 0 is enough to ask for the final path, and a directory opens only with
  // FILE_FLAG_BACKUP_SEMANTICS. Links are followed, so the answer names their target.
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

bool directory_id(const std::string& path, DirectoryId* id, uint64_t* questions) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!information_of(wide_path(path), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  *id = {info.dwVolumeSerialNumber, (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  if (questions) *questions = 0;
  return true;
}

const bool kDosNamesAreHostNames = false;

std::string host_name_of(std::string_view dos_name) { return utf8(wide_of_dos(dos_name)); }

bool dos_name_of(std::string_view host_name, std::string* dos_name) {
  return dos_of_wide(wide(host_name), dos_name, '_');
}

// The host hands the first entry with the opening of the search.
struct DirectoryReading {
  HANDLE find = INVALID_HANDLE_VALUE;  // none: the directory is empty
  WIN32_FIND_DATAW data;
  bool pending = false;  // data holds an entry not handed out yet
  std::string host_name, dos_name;
};

DirectoryReading* open_reading(const std::string& dir) {
  std::string pattern = dir + (dir.back() == kSeparator ? "*" : "\\*");
  auto* r = new DirectoryReading;
  r->find = sys().FindFirstFileExW(wide_path(pattern).c_str(), FindExInfoBasic, &r->data, FindExSearchNameMatch,
                                   nullptr, FIND_FIRST_EX_LARGE_FETCH);
  // ERROR_FILE_NOT_FOUND is no failure here: the reading is returned without a handle, and
  // read_next answers End at once.
  if (r->find == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_NOT_FOUND) {
    delete r;
    return nullptr;
  }
  r->pending = r->find != INVALID_HANDLE_VALUE;
  return r;
}

// Both views point into strings held by r, so they last only until the next read_next or
// close_reading. *failure is written only when the result is Failed.
Next read_next(DirectoryReading* r, std::string_view* host_name, std::string_view* dos_name, ErrorCode* failure) {
  if (!r->pending) {
    if (r->find == INVALID_HANDLE_VALUE) return Next::End;
    if (!sys().FindNextFileW(r->find, &r->data)) {
      DWORD error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) return Next::End;
      *failure = dos_error(static_cast<int>(error));
      return Next::Failed;
    }
  }
  r->pending = false;
  r->host_name = utf8(r->data.cFileName);
  dos_of_wide(r->data.cFileName, &r->dos_name, '_');
  *host_name = r->host_name;
  *dos_name = r->dos_name;
  return Next::Entry;
}

void close_reading(DirectoryReading* r) {
  if (r->find != INVALID_HANDLE_VALUE) sys().FindClose(r->find);
  delete r;
}

// Windows names ignore letter case: a question cannot tell the variants apart.
struct EntryProbe {};

EntryProbe* open_probe(const std::string&) { return nullptr; }

Presence probe(EntryProbe*, const std::string&) { return Presence::Unknown; }

void close_probe(EntryProbe* probe) { delete probe; }

void write_standard_error(std::string_view text) {
  HANDLE h = sys().GetStdHandle(STD_ERROR_HANDLE);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return;
  size_t done = 0;
  // WriteFile may take less than it was given, so the rest is offered again from done. A write of
  // 0 bytes ends the loop, which could otherwise run forever.
  while (done < text.size()) {
    DWORD n = 0;
    if (!sys().WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr) || n == 0)
      break;
    done += n;
  }
}

}  // namespace platform::host

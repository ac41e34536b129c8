// The test helpers that differ between the hosts: Windows. Build-time paths
// (BBS_BIN_DIR) are made absolute in the host's form when the test program
// starts, while its current directory is still the one it was started in.
#include <windows.h>
#include <winioctl.h>

#include <cstdlib>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "tests/support/test_support.h"

namespace testing_support {

namespace {

// Implements the host-dependent helpers on the Win32 API. Test strings are UTF-8 bytes; wide turns
// them into UTF-16 just before a call and narrow turns results back, while run reads the arguments
// after the program's path as code page 437. program and path_with_programs build on kBinDir. The
// largest part is run: it builds a command line and environment block, starts the child on pipes
// under a lock, then moves input, output and errors at the same time and waits for the exit code
// last.
std::wstring wide(const std::string& s, UINT code_page = CP_UTF8) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(code_page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The first call only measures and the second fills the string. Empty input returns early because
// the Win32 conversion treats a length of zero as an error.
std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string full_path(const std::string& path) {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetFullPathNameW(wide(path).c_str(), MAX_PATH * 4, buf, nullptr);
  // When the buffer is too small, n is the size needed rather than the length written, so a large
  // n means failure too.
  if (n == 0 || n >= MAX_PATH * 4) return path;
  return narrow(std::wstring(buf, n));
}

std::string system_directory() {
  wchar_t buf[MAX_PATH];
  UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  return narrow(std::wstring(buf, n));
}

const std::string kBinDir = full_path(BBS_BIN_DIR);

// The program's path as the C library of the program started takes it.
std::wstring quoted_argument(const std::wstring& arg) {
  return arg.find_first_of(L" \t") == std::wstring::npos ? arg : L"\"" + arg + L"\"";
}

// Windows matches environment names without regard to case, so Path and PATH are one variable.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Reads until every write end of the pipe is closed, then closes h, which it owns from the call
// on.
void drain(HANDLE h, std::string* into) {
  char buf[65536];
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) into->append(buf, n);
  CloseHandle(h);
}

}  // namespace

TempDir::TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  wchar_t longer[MAX_PATH * 4];
  DWORD m = GetLongPathNameW(buf, longer, MAX_PATH * 4);  // not the 8.3 form of a user's folder
  std::string base = narrow(m > 0 && m < MAX_PATH * 4 ? std::wstring(longer, m) : std::wstring(buf, n));
  for (char& c : base)
    if (c == '\\') c = '/';
  if (!base.empty() && base.back() == '/') base.pop_back();
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[40];
    // The mask keeps the last part to four hexadecimal digits: process 0x1A2C gives
    // /bbs-test-00001a2c and four more.
    snprintf(name, sizeof name, "/bbs-test-%08lx%04lx", GetCurrentProcessId(), (++serial + GetTickCount()) & 0xFFFFul);
    std::string candidate = base + name;
    if (CreateDirectoryW(wide(candidate).c_str(), nullptr)) {
      path_ = candidate;
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a temporary directory under " + base);
}

std::string program(const std::string& name) { return kBinDir + "\\" + name + ".exe"; }

std::string program_for_others(const std::string&) { return std::string(); }

// Given as UTF-16, since std::filesystem would read a narrow string in the system's code page on
// Windows.
std::filesystem::path file_system_path(const std::string& path) { return wide(path); }

// Opens the path, cutting one component at a time from its end until something exists, then joins
// the canonical name of that part to what was cut. With only C:\t existing, C:/t/new/x gathers \x,
// then \new\x, and gives C:\t\new\x. When no backslash is left, the path comes back as given.
std::string host_path(const std::string& path) {
  std::string rest, dir = path;
  for (char& c : dir)
    if (c == '/') c = '\\';
  for (;;) {
    // Access 0 is enough to ask for the name, and FILE_FLAG_BACKUP_SEMANTICS is what lets a
    // directory be opened.
    HANDLE h = CreateFileW(wide(dir).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      wchar_t buf[MAX_PATH * 4];
      DWORD n = GetFinalPathNameByHandleW(h, buf, MAX_PATH * 4, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
      CloseHandle(h);
      if (n > 0 && n < MAX_PATH * 4) {
        std::string canonical = narrow(std::wstring(buf, n));
        // The UNC prefix is tested first, as the shorter one matches it too. substr(7) keeps its
        // last backslash, so \\?\UNC\srv\share becomes \\srv\share.
        if (canonical.rfind("\\\\?\\UNC\\", 0) == 0) canonical = "\\" + canonical.substr(7);
        else if (canonical.rfind("\\\\?\\", 0) == 0) canonical = canonical.substr(4);
        return canonical + rest;
      }
    }
    size_t cut = dir.rfind('\\');
    if (cut == std::string::npos) return path;
    rest = dir.substr(cut) + rest;
    dir = dir.substr(0, cut);
  }
}

bool on_windows() { return true; }

// The C library keeps its own environment for getenv beside the process's, so both are set.
void set_env(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
  _putenv_s(name.c_str(), value.c_str());
}

void unset_env(const std::string& name) {
  SetEnvironmentVariableW(wide(name).c_str(), nullptr);
  _putenv_s(name.c_str(), "");
}

std::string interpreter() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetEnvironmentVariableW(L"COMSPEC", buf, MAX_PATH * 4);
  if (n > 0 && n < MAX_PATH * 4) return narrow(std::wstring(buf, n));
  return system_directory() + "\\cmd.exe";
}
std::string interpreter_switch() { return "/c"; }
int command_not_found_status() { return 9009; }

std::string path_with_programs() {
  std::string system = system_directory();
  return kBinDir + ";" + system + ";" + system.substr(0, system.rfind('\\'));
}

bool flushes_directories() { return false; }
NullDevice null_device() { return {system_directory(), "D:\\NUL"}; }

bool write_sparse(const std::string& path, uint64_t offset, const std::string& bytes) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &n, nullptr);  // else the hole is written out
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  bool written = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
                 WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  // CloseHandle stands first so that the handle is closed even when the write failed.
  return CloseHandle(h) && written;
}

bool set_modified_time(const std::string& path, int64_t seconds) {
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // FILETIME counts 100 ns from 1601-01-01.
  ULARGE_INTEGER t;
  // 0 seconds gives 116444736000000000. `seconds` must not lie before 1601, as the sum is made
  // unsigned.
  t.QuadPart = static_cast<ULONGLONG>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft = {t.LowPart, t.HighPart};
  bool set = SetFileTime(h, nullptr, nullptr, &ft);
  return CloseHandle(h) && set;
}

bool make_symlink(const std::string& target, const std::string& link) {
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // Windows keeps links to files and to directories apart, so the target's kind picks the flag; a
  // missing target gets a file link.
  DWORD a = GetFileAttributesW(wide(target).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  // Wine answers yes and makes nothing: what counts is the link made.
  return CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags) && exists(link);
}

bool make_hard_link(const std::string& target, const std::string& link) {
  return CreateHardLinkW(wide(link).c_str(), wide(target).c_str(), nullptr);
}

// Held open without sharing: another process cannot open the file at all
// (ERROR_SHARING_VIOLATION). Wine does not make reads meet a byte-range
// lock, so that is the nearest failure to a read that fails.
UnreadableFile::UnreadableFile(const std::string& path) : path_(path) {
  write_bytes(path, "held open\r\n");
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
  held_ = h;
}

UnreadableFile::~UnreadableFile() {
  // Closed first, because the handle shares no deletion and DeleteFileW would fail while it is
  // open.
  CloseHandle(static_cast<HANDLE>(held_));
  DeleteFileW(wide(path_).c_str());
}

// An empty argv throws from at(0), and a pipe that cannot be made throws too, while a program that
// cannot be started comes back as status 127 with a message in err.
Outcome run(const std::vector<std::string>& argv, const RunOptions& options) {
  // The command line as a DOS user types it: the program's path (quoted,
  // as it may hold blanks), then the arguments, one blank between them, as
  // they are; in code page 437. A program's command tail then holds what
  // the POSIX layer makes of the same arguments.
  std::wstring application = wide(argv.at(0));
  std::wstring line = quoted_argument(application);
  for (size_t i = 1; i < argv.size(); ++i) line += L" " + wide(argv[i], 437);

  std::map<std::string, std::string> env = options.env;
  if (options.file_size_limit >= 0) {
    // The limit travels in PLATFORM_FAULT, as fsize:4096 for 4096 bytes, so a plan of the caller's
    // in that variable would be lost.
    if (env.count("PLATFORM_FAULT")) throw std::runtime_error("a file-size limit and a fault plan at once");
    env["PLATFORM_FAULT"] = "fsize:" + std::to_string(options.file_size_limit);
  }
  std::wstring block;
  if (!options.clear_env) {
    wchar_t* inherited = GetEnvironmentStringsW();
    for (const wchar_t* e = inherited; *e; e += wcslen(e) + 1) {
      std::wstring kv = e;
      // The search starts at 1 because Windows keeps entries such as =C:=C:\dir, whose name, =C:,
      // begins with the sign itself.
      std::wstring key = kv.substr(0, kv.find(L'=', 1));
      bool drop = false;
      for (const auto& [k, v] : env) drop = drop || same_name(key, wide(k));
      for (const std::string& u : options.unset) drop = drop || same_name(key, wide(u));
      if (!drop) block += kv + L'\0';
    }
    FreeEnvironmentStringsW(inherited);
  }
  // Inherited entries of these names were dropped above, so a new value does not stand beside the
  // old one. A name both in env and in unset ends up set.
  for (const auto& [k, v] : env) block += wide(k) + L"=" + wide(v) + L'\0';
  // An empty string ends the block. With no entries, the wstring's own terminator supplies the
  // second null that an empty block needs.
  block += L'\0';

  // One start at a time: a child inherits every inheritable handle of the
  // process, and so would hold the pipes of a run that another thread is
  // starting meanwhile open, and that run's output never end.
  static std::mutex starting;
  std::unique_lock<std::mutex> one_start(starting);
  SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write, err_read, err_write;
  if (!CreatePipe(&in_read, &in_write, &inheritable, 0) || !CreatePipe(&out_read, &out_write, &inheritable, 0) ||
      !CreatePipe(&err_read, &err_write, &inheritable, 0))
    throw std::runtime_error("CreatePipe");
  // Were these inherited, the child would hold the write end of its own input open and never see
  // it end.
  for (HANDLE own : {in_write, out_read, err_read}) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  HANDLE other_out = INVALID_HANDLE_VALUE;
  if (options.output == StandardOutput::NullDevice) {
    other_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                            0, nullptr);
  } else if (options.output == StandardOutput::Refusing) {
    HANDLE unread;
    if (!CreatePipe(&unread, &other_out, &inheritable, 0)) throw std::runtime_error("CreatePipe");
    // With its only reader gone, each write to the pipe fails.
    CloseHandle(unread);
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = options.output == StandardOutput::Captured ? out_write : other_out;
  startup.hStdError = err_write;
  PROCESS_INFORMATION child = {};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.new_session ? DETACHED_PROCESS : 0);
  std::wstring cwd = wide(options.cwd);
  Outcome o;
  // Wine's process start fails now and then with ERROR_INTERNAL_ERROR when
  // the machine is busy, before the program runs: that is tried again.
  BOOL started = FALSE;
  for (int attempt = 0; attempt < 5 && !started; ++attempt) {
    if (attempt > 0) Sleep(100 * attempt);
    started = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, block.data(),
                             options.cwd.empty() ? nullptr : cwd.c_str(), &startup, &child);
    if (!started && GetLastError() != ERROR_INTERNAL_ERROR) break;
  }
  // A write end left open here would keep drain waiting for an end that never comes.
  for (HANDLE theirs : {in_read, out_write, err_write, other_out})
    if (theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
  one_start.unlock();
  if (!started) {
    o.err = "the test could not start " + argv[0] + ": Win32 error " + std::to_string(GetLastError());
    for (HANDLE own : {in_write, out_read, err_read}) CloseHandle(own);
    o.status = 127;
    return o;
  }
  CloseHandle(child.hThread);
  // Input goes from a thread of its own: a child that fills its output pipe before reading all its
  // input would otherwise leave both sides waiting.
  std::thread feeder([&] {
    size_t off = 0;
    while (off < options.input.size()) {
      DWORD n = 0;
      if (!WriteFile(in_write, options.input.data() + off, static_cast<DWORD>(options.input.size() - off), &n,
                     nullptr) ||
          n == 0)
        break;
      off += n;
    }
    CloseHandle(in_write);
  });
  std::thread err_reader(drain, err_read, &o.err);
  drain(out_read, &o.out);
  err_reader.join();
  feeder.join();
  // The wait follows the reads, as a child blocked on a full pipe would never exit.
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  // A crash code keeps its bits and turns negative: 0xC0000005 becomes -1073741819.
  o.status = static_cast<int>(code);
  return o;
}

}  // namespace testing_support

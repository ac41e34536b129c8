// The test helpers that differ between the hosts: POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <mutex>
#include <thread>

#include "tests/support/test_support.h"

extern char** environ;

namespace testing_support {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/bbs-test-XXXXXX";
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

std::string program(const std::string& name) { return std::string(BBS_BIN_DIR) + "/" + name; }

namespace {

// Whether users other than the owner may run `path`: every directory above
// it searchable by others, the file itself readable and runnable by them.
bool open_to_others(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::perms file = fs::status(path, ec).permissions();
  if (ec || (file & fs::perms::others_read) == fs::perms::none || (file & fs::perms::others_exec) == fs::perms::none)
    return false;
  for (fs::path dir = fs::absolute(path).parent_path(); !dir.empty(); dir = dir.parent_path()) {
    fs::perms p = fs::status(dir, ec).permissions();
    if (ec || (p & fs::perms::others_exec) == fs::perms::none) return false;
    if (dir == dir.root_path()) break;
  }
  return true;
}

// Copies the chain's programs of the tree whose bin/ is `from` (bin/ and
// libexec/bbsstats/) to the same places below `to`.
bool copy_programs(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::create_directories(to / "bin", ec) || !fs::create_directories(to / "libexec", ec)) return false;
  for (const char* name : {"korvadin", "qox", "qsort", "mervion", "bbsstats-run"})
    if (!fs::copy_file(from / name, to / "bin" / name, ec)) return false;
  fs::copy(from / ".." / "libexec" / "bbsstats", to / "libexec" / "bbsstats", fs::copy_options::recursive, ec);
  return !ec;
}

// The copy of the chain's programs in a folder open to all, removed when
// the test process ends; its bin/, or empty when it cannot be made. Under
// an emulator the launchers are copied too, each made to run the copy of
// its program.
std::string programs_open_to_all() {
  namespace fs = std::filesystem;
  static std::string bin = [] {
    char pattern[] = "/tmp/bbs-programs-XXXXXX";
    if (!mkdtemp(pattern) || chmod(pattern, 0755) != 0) return std::string();
    static const std::string root = pattern;
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(root, ec);
    });
    if (!copy_programs(BBS_BIN_DIR, root)) return std::string();
    if (under_emulator()) {
      const std::string built = fs::path(BBS_BUILT_BIN_DIR).parent_path().string() + "/";
      if (!copy_programs(BBS_BUILT_BIN_DIR, root + "/built")) return std::string();
      std::error_code ec;
      for (const char* launchers : {"/bin", "/libexec"})
        for (const auto& e : fs::recursive_directory_iterator(root + launchers, ec)) {
          if (!e.is_regular_file()) continue;
          std::string text = read_bytes(e.path().string());
          const std::string copy = root + "/built/";
          for (size_t at = 0; (at = text.find(built, at)) != std::string::npos; at += copy.size())
            text.replace(at, built.size(), copy);
          write_bytes(e.path().string(), text);
        }
    }
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(root, ec))
      if (chmod(e.path().c_str(), 0755) != 0) return std::string();
    return root + "/bin";
  }();
  return bin;
}

}  // namespace

std::string program_for_others(const std::string& name) {
  if (open_to_others(program(name)) && (!under_emulator() || open_to_others(std::string(BBS_BUILT_BIN_DIR) + "/" + name)))
    return program(name);
  std::string bin = programs_open_to_all();
  return bin.empty() ? bin : bin + "/" + name;
}

std::filesystem::path file_system_path(const std::string& path) { return path; }

std::string host_path(const std::string& path) { return path; }

bool on_windows() { return false; }

void set_env(const std::string& name, const std::string& value) { setenv(name.c_str(), value.c_str(), 1); }
void unset_env(const std::string& name) { unsetenv(name.c_str()); }

std::string interpreter() { return "/bin/sh"; }
std::string interpreter_switch() { return "-c"; }
int command_not_found_status() { return 127; }
std::string path_with_programs() { return std::string(BBS_BIN_DIR) + ":/usr/bin:/bin"; }

bool flushes_directories() { return true; }
NullDevice null_device() { return {"/dev", "D:\\NULL"}; }

bool write_sparse(const std::string& path, uint64_t offset, const std::string& bytes) {
  // The 64-bit calls by name: the file is as large whatever the build's off_t.
  int fd = ::open64(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool written = ::pwrite64(fd, bytes.data(), bytes.size(), static_cast<off64_t>(offset)) ==
                 static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && written;
}

bool set_modified_time(const std::string& path, int64_t seconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool make_symlink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool make_hard_link(const std::string& target, const std::string& link) {
  return ::link(target.c_str(), link.c_str()) == 0;
}

// Reading the memory of the reading process through this path fails with an
// I/O error at its first byte.
UnreadableFile::UnreadableFile(const std::string& path) : path_(path) {
  if (symlink("/proc/self/mem", path.c_str()) != 0) throw std::runtime_error("cannot link " + path);
}
UnreadableFile::~UnreadableFile() { unlink(path_.c_str()); }

namespace {

void drain(int fd, std::string* into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    into->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
}

}  // namespace

Outcome run(const std::vector<std::string>& argv, const RunOptions& options) {
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Not inherited by the children of other threads' runs, which would hold
  // this run's output open until they end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe");

  std::vector<std::string> env_strings;
  if (!options.clear_env) {
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      std::string key = kv.substr(0, kv.find('='));
      bool drop = options.env.count(key) > 0;
      for (const std::string& u : options.unset) drop = drop || u == key;
      if (!drop) env_strings.push_back(kv);
    }
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, args;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (std::string& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  // Under qemu-user a fork while another thread of the test forks or starts
  // a thread can leave the child waiting forever on a lock of the
  // emulator's own: there the starts are made one at a time (the programs
  // started still run at once).
  static std::mutex starts;
  std::unique_lock<std::mutex> starting(starts, std::defer_lock);
  if (under_emulator()) starting.lock();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    if (options.new_session) setsid();
    dup2(in_pipe[0], 0);
    if (options.output != StandardOutput::Captured) {
      int device = ::open(options.output == StandardOutput::NullDevice ? "/dev/null" : "/dev/full", O_WRONLY);
      dup2(device, 1);
      ::close(device);
    } else {
      dup2(out_pipe[1], 1);
    }
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      ::close(fd);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.file_size_limit >= 0) {
      struct rlimit rl = {static_cast<rlim_t>(options.file_size_limit),
                          static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &rl);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome o;
  std::thread feeder([&] {
    size_t off = 0;
    while (off < options.input.size()) {
      ssize_t n = ::write(in_pipe[1], options.input.data() + off, options.input.size() - off);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::close(in_pipe[1]);
  });
  std::thread err_reader(drain, err_pipe[0], &o.err);
  if (starting.owns_lock()) starting.unlock();
  drain(out_pipe[0], &o.out);
  err_reader.join();
  feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return o;
}

}  // namespace testing_support

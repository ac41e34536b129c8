// Shared test helpers: temporary directories, whole-file bytes, and running
// a built program as a process with a chosen directory and environment.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// Moves the process into a directory and back to where it was when it ends.
class CurrentDirectory {
 public:
  CurrentDirectory();
  ~CurrentDirectory();
  CurrentDirectory(const CurrentDirectory&) = delete;
  CurrentDirectory& operator=(const CurrentDirectory&) = delete;
  bool enter(const std::string& path);

 private:
  std::string saved_;
};

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
void make_dirs(const std::string& path);
// The names in a directory, sorted, without "." and "..".
std::vector<std::string> directory_entries(const std::string& dir);
// Everything below a directory, links not followed, one line an entry:
// its path, type, permission bits, modification time and bytes.
std::string state_of(const std::string& dir);
// Every regular file below `dir` with its bytes, by its path relative to
// `dir` ("bbs/stats.out"), but for the paths in `except`.
std::map<std::string, std::string> files_below(const std::string& dir, const std::vector<std::string>& except = {});

// Path of a built program: BBS_BIN_DIR/name (name.exe on Windows).
std::string program(const std::string& name);

// Path of the built program `name` as another user may start it (a test
// that runs the chain as nobody): the build's own when every directory above
// it lets others in, else a copy, made once a test process, of the chain's
// programs (bin/ and libexec/bbsstats/, laid out as in the build) in a
// folder open to all (under an emulator its launchers too, each running
// the copy of its program). Empty where that copy cannot be made, and on
// Windows, which has no such other user.
std::string program_for_others(const std::string& name);

// True when the tests and the programs they start run under an emulator
// (qemu-user, in a cross build: cmake/emulated_programs.cmake).
bool under_emulator();
// Why a test of a program that cannot be started does not run there:
// qemu-user starts the child of posix_spawn as a plain fork, so a failed
// start shows as a child that ends with status 127.
extern const char* const kEmulatorHidesFailedStarts;

// --- What differs between the hosts --------------------------------------
// A path of the tests (bytes; UTF-8 on Windows) as the file system takes it.
std::filesystem::path file_system_path(const std::string& path);
// A path of the tests as the platform layer gives it in its messages: the
// host's canonical form of its existing part, the rest after the host's
// separator ("/" on POSIX, as it is; "\" on Windows).
std::string host_path(const std::string& path);
// Tests that need what only one host has skip themselves on the other, with
// the reason.
bool on_windows();
// The process's environment, as the platform layer and children see it.
void set_env(const std::string& name, const std::string& value);
void unset_env(const std::string& name);
// The interpreter for COMSPEC (/bin/sh; cmd.exe on Windows), the switch
// that qox hands it the command with (-c; /c), and its status for a
// command it cannot find (127; 9009).
std::string interpreter();
std::string interpreter_switch();
int command_not_found_status();
// A PATH of the built programs' folder, then the host's own programs.
std::string path_with_programs();
// Whether a file replaced in one step has its directory flushed after the
// move, as POSIX needs (on Windows the move is written through).
bool flushes_directories();
// DOSDRIVE_D=`drive` makes the DOS name `name` the host's null device
// (/dev and D:\NULL; on Windows any directory and D:\NUL).
struct NullDevice {
  std::string drive;
  std::string name;
};
NullDevice null_device();
// A file at `path` that holds `bytes` at `offset` and zero bytes before
// them, the zeros a hole that takes no disk space (a sparse file, as large
// as a log that grew past 4 GiB); false when it cannot be made.
bool write_sparse(const std::string& path, uint64_t offset, const std::string& bytes);
// Sets the file's modification time to `seconds` after 1970-01-01 UTC.
bool set_modified_time(const std::string& path, int64_t seconds);
// A symbolic link at `link` to `target`; false where the host makes none.
bool make_symlink(const std::string& target, const std::string& link);
// A further hard link at `link` to the file `target`.
bool make_hard_link(const std::string& target, const std::string& link);
// A file at `path` that a program cannot read, as long as the object
// lives: on POSIX its reads fail with an I/O error (a link to
// /proc/self/mem); on Windows the test holds it open without sharing, so
// opening it fails.
class UnreadableFile {
 public:
  explicit UnreadableFile(const std::string& path);
  ~UnreadableFile();
  UnreadableFile(const UnreadableFile&) = delete;
  UnreadableFile& operator=(const UnreadableFile&) = delete;

 private:
  std::string path_;
  void* held_ = nullptr;
};

struct Outcome {
  int status = -1;        // exit status, or 128 + signal
  std::string out;        // standard output
  std::string err;        // standard error
};

// Where a program's standard output goes: captured into Outcome::out, to the
// null device (/dev/null, NUL), or to one that refuses every write
// (/dev/full; on Windows a pipe that nobody reads).
enum class StandardOutput { Captured, NullDevice, Refusing };

struct RunOptions {
  std::string cwd;                              // empty: the current directory
  std::map<std::string, std::string> env;       // set (or override) these
  std::vector<std::string> unset;               // remove these
  std::string input;                            // standard input
  bool clear_env = false;                       // start from an empty environment
  long file_size_limit = -1;                    // RLIMIT_FSIZE in bytes, -1: none (Windows: "fsize:N")
  bool new_session = true;                      // no controlling terminal (Windows: no console)
  StandardOutput output = StandardOutput::Captured;
};

// Runs argv[0] with the arguments; waits; captures both output streams. On
// Windows the command line is argv[0], quoted, and the arguments joined
// with one blank each, as typed: the DOS command tail the programs read.
Outcome run(const std::vector<std::string>& argv, const RunOptions& options = {});

// n letters a, b, ..., z, a, ...: text whose every column is told apart.
std::string letters(size_t n);

// A program's argument vector as main receives it: "prog", then `args`.
class Argv {
 public:
  explicit Argv(const std::vector<std::string>& args);
  int argc() const { return static_cast<int>(storage_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> storage_;
  std::vector<char*> pointers_;
};

// Lines joined with CR LF, each line followed by one.
std::string dos_lines(const std::vector<std::string>& lines);
// The lines of `text` without their ends; a last piece with no end after
// it is a line too.
std::vector<std::string> split_lines(const std::string& text, const std::string& end = "\r\n");

// A master-list record as QOX writes it, without its line end: the count
// zero-filled to at least three columns (a minus sign takes one), a blank,
// the name filled to 12 columns, a blank, the description.
std::string master_record(int count, const std::string& name, const std::string& description);

// korvadin.ptr as a complete run leaves it. The first line is the marker:
// the first 15 characters of the last log line read. The second is where
// that line stands: its byte offset in the log, its length with its line
// end, and the FNV-1a hash (64 bits) of its text (its first 255
// characters) in 16 upper-case hexadecimal digits.
std::string marker_file(const std::string& last_line, uint64_t offset, uint64_t length);
// The same when the log is `lines`, each ended by CR LF, and lines[last]
// was read last.
std::string marker_file(const std::vector<std::string>& lines, size_t last);

}  // namespace testing_support

// Shared test helpers: temporary directories, whole-file bytes, and running
// a built program as a process with a chosen directory and environment.
#pragma once

#include <cstdint>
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
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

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

// Path of a built program: BBS_BIN_DIR/name.
std::string program(const std::string& name);

struct Outcome {
  int status = -1;        // exit status, or 128 + signal
  std::string out;        // standard output
  std::string err;        // standard error
};

struct RunOptions {
  std::string cwd;                              // empty: the current directory
  std::map<std::string, std::string> env;       // set (or override) these
  std::vector<std::string> unset;               // remove these
  std::string input;                            // standard input
  bool clear_env = false;                       // start from an empty environment
  long file_size_limit = -1;                    // RLIMIT_FSIZE in bytes, -1: none
  bool new_session = true;                      // no controlling terminal
};

// Runs argv[0] with the arguments; waits; captures both output streams.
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

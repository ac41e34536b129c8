// --help and --version, the one place where the programs follow the host's
// conventions instead of their DOS command lines.
#include "platform/host_command.h"

#include <unistd.h>

#include <string>

#include "platform/posix/syscalls.h"
#include "platform/version.h"

namespace platform {

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = sys().write(fd, text.data(), text.size());
    if (n <= 0) return false;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void answer_help_or_version(int argc, char** argv, std::string_view program,
                            std::string_view help) {
  if (argc != 2) return;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    text = help;
  } else if (arg == "--version") {
    text = std::string(program) + " (" + kPackageName + ") " + kPackageVersion + "\n";
  } else {
    return;
  }
  int status = 0;
  if (!write_all(STDOUT_FILENO, text)) {
    write_all(STDERR_FILENO, std::string(program) + ": cannot write to standard output\n");
    status = 1;
  }
  sys().exit(status);
  _exit(status);  // not reached unless a test replaced exit
}

}  // namespace platform

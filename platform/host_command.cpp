// --help and --version, the one place where the programs follow the host's
// conventions instead of their DOS command lines.
#include "platform/host_command.h"

#include <string>

#include "platform/platform.h"
#include "platform/version.h"

namespace platform {

namespace {

bool write_all(Handle handle, std::string_view text) {
  while (!text.empty()) {
    uint32_t written = 0;
    if (write_file(handle, text.data(), static_cast<uint32_t>(text.size()), &written) != kOk || written == 0)
      return false;
    text.remove_prefix(written);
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
  if (!write_all(kStdout, text)) {
    write_all(kStderr, std::string(program) + ": cannot write to standard output\n");
    status = 1;
  }
  exit_process(status);
}

}  // namespace platform

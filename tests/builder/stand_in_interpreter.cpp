// A stand-in for the command interpreter that QOX runs through COMSPEC, the
// same program on every host: it records its working directory (with "/"
// between the parts) and its arguments, one "[...]" a line, in the file
// that QOX_TEST_ARGS names; copies mainlist.qox as it finds it to
// QOX_TEST_LIST; says "<interpreter ran>" on standard output (through the
// platform layer, so no host adds a CR); and ends with QOX_TEST_STATUS (0
// when unset).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
  if (const char* args = std::getenv("QOX_TEST_ARGS")) {
    std::ofstream out(args, std::ios::binary);
    out << std::filesystem::current_path().generic_string() << "\n";
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
  }
  if (const char* list = std::getenv("QOX_TEST_LIST")) {
    std::error_code ignored;
    std::filesystem::copy_file("mainlist.qox", list, std::filesystem::copy_options::overwrite_existing, ignored);
  }
  const std::string said = "<interpreter ran>\n";
  uint32_t written;
  platform::write_file(platform::kStdout, said.data(), static_cast<uint32_t>(said.size()), &written);
  const char* status = std::getenv("QOX_TEST_STATUS");
  platform::exit_process(status ? std::atoi(status) : 0);
}

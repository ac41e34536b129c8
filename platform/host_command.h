// The conventions of a host command that every program keeps besides its
// DOS command line: `--help` and `--version`.
#pragma once

#include <string_view>

namespace platform {

// When the only argument is `--help` or `--version`, writes `help` or the
// line "PROGRAM (bbsstats) VERSION" to standard output and ends the process
// with 0 (1 when standard output cannot take it), before any file is
// touched. Any other command line returns and keeps its meaning.
void answer_help_or_version(int argc, char** argv, std::string_view program,
                            std::string_view help);

}  // namespace platform

// Helpers shared by the fuzz targets: the invariant check and a plain model
// of how DOS text divides into lines.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace fuzz_support {

// Ends the run with a message when an invariant does not hold.
inline void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
  }
}

// The lines of DOS text as the text files read them: Ctrl-Z bytes are
// dropped (those that close the data are its end mark, any other is stray
// and skipped); then a CR ends a line and takes an LF right after it along,
// and a lone LF is an ordinary character unless `lf_ends_lines`, when it
// ends a line too; a last line may lack its end.
inline std::vector<std::string> model_lines(const std::string& data, bool lf_ends_lines = false) {
  std::string text;
  for (char c : data)
    if (c != '\x1A') text += c;
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of(lf_ends_lines ? "\r\n" : "\r", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

}  // namespace fuzz_support

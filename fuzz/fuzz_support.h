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

// The lines of DOS text: the data ends at the first Ctrl-Z; a CR ends a
// line and takes an LF right after it along; a lone LF is an ordinary
// character; a last line may lack its end.
inline std::vector<std::string> model_lines(const std::string& data) {
  std::string text = data.substr(0, data.find('\x1A'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    if (cr == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, cr - pos));
    pos = cr + 1;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}

}  // namespace fuzz_support

// Output of the private helpers of bbsstats-run.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace helper_output {

// Writes all of `bytes` to `h`, as many writes as that takes: kOk, the
// first write's error, or kDiskWrite when a write took nothing.
inline platform::ErrorCode write_whole(platform::Handle h, std::string_view bytes) {
  while (!bytes.empty()) {
    uint32_t written = 0;
    if (platform::ErrorCode err = platform::write_file(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written))
      return err;
    if (written == 0) return platform::kDiskWrite;
    bytes.remove_prefix(written);
  }
  return platform::kOk;
}

}  // namespace helper_output

// bbsstats-page: a private helper of bbsstats-run. Run in the BBS
// directory, it writes the colour screen MERVION.ANS (or the DOS name
// given as its one argument) as one HTML page on standard output
// (tools/screen_page.h), reading the screen in blocks. Exit status 0; 1
// when the screen cannot be read or the page cannot be written, with one
// line on standard error.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "tools/screen_page.h"

namespace {

constexpr uint32_t kBlock = 64 * 1024;

[[noreturn]] void fail(std::string_view operation, std::string_view name, platform::ErrorCode code) {
  platform::report_failure("bbsstats-page", operation, name, code);
  platform::exit_process(1);
}

// Writes out what the page holds so far.
void put_out(std::string& page) {
  size_t done = 0;
  while (done < page.size()) {
    uint32_t written = 0;
    platform::ErrorCode err = platform::write_file(platform::kStdout, page.data() + done,
                                                   static_cast<uint32_t>(page.size() - done), &written);
    if (err || written == 0) fail("write the page to standard output", {}, err ? err : platform::ErrorCode{platform::kDiskWrite});
    done += written;
  }
  page.clear();
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_process(platform::BreakHandling::EndsProcess);
  const std::string name = argc > 1 ? argv[1] : "MERVION.ANS";
  platform::Handle screen;
  if (platform::ErrorCode err = platform::open_file(name, platform::OpenMode::Read, &screen)) fail("open", name, err);
  std::string block(kBlock, '\0'), page;
  screen_page::PageState state;
  bool first = true;
  for (;;) {
    uint32_t got = 0;
    if (platform::ErrorCode err = platform::read_file(screen, block.data(), kBlock, &got)) fail("read", name, err);
    std::string_view bytes(block.data(), got);
    if (first) screen_page::write_head(screen_page::page_title(bytes), page);
    first = false;
    if (got == 0) break;
    screen_page::convert_bytes(state, bytes, page);
    if (page.size() >= kBlock) put_out(page);
  }
  platform::close_file(screen);
  screen_page::write_tail(state, page);
  put_out(page);
  platform::exit_process(0);
}

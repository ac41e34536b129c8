// bbsstats-page: a private helper of bbsstats-run. Run in the BBS
// directory, it writes the colour screen MERVION.ANS as one HTML page on
// standard output (tools/screen_page.h), reading the screen in blocks.
//
//   bbsstats-page [--ansi] [SCREEN]
//
// SCREEN is the DOS name of the screen (MERVION.ANS). With --ansi it
// writes the screen's own bytes instead, without the form feed that
// begins it and the 0x01 that ends it (BBS controls, which a picture of
// the screen leaves out). Exit status 0; 1 when the screen cannot be read
// or the output cannot be written, with one line on standard error.
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "tools/helper_output.h"
#include "tools/screen_page.h"

namespace {

constexpr uint32_t kBlock = 64 * 1024;

[[noreturn]] void fail(std::string_view operation, std::string_view name, platform::ErrorCode code) {
  platform::report_failure("bbsstats-page", operation, name, code);
  platform::exit_process(1);
}

// Writes out what `page` holds so far.
void put_out(std::string& page) {
  if (platform::ErrorCode err = helper_output::write_whole(platform::kStdout, page)) fail("write to standard output", {}, err);
  page.clear();
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_process(platform::BreakHandling::EndsProcess);
  int arg = 1;
  const bool ansi = argc > arg && std::string_view(argv[arg]) == "--ansi";
  if (ansi) ++arg;
  const std::string name = argc > arg ? argv[arg] : "MERVION.ANS";
  platform::Handle screen;
  if (platform::ErrorCode err = platform::open_file(name, platform::OpenMode::Read, &screen)) fail("open", name, err);
  std::string block(kBlock, '\0'), out;
  screen_page::PageState state;
  bool first = true;
  for (;;) {
    uint32_t got = 0;
    if (platform::ErrorCode err = platform::read_file(screen, block.data(), kBlock, &got)) fail("read", name, err);
    std::string_view bytes(block.data(), got);
    if (ansi) {
      if (got == 0) break;
      if (first && bytes.front() == '\x0C') bytes.remove_prefix(1);
      first = false;
      out += bytes;
      // All but the last byte, which may be the closing 0x01.
      if (out.size() > 1) {
        std::string last = out.substr(out.size() - 1);
        out.pop_back();
        put_out(out);
        out = last;
      }
      continue;
    }
    if (first) screen_page::write_head(screen_page::page_title(bytes), out);
    first = false;
    if (got == 0) break;
    screen_page::convert_bytes(state, bytes, out);
    if (out.size() >= kBlock) put_out(out);
  }
  platform::close_file(screen);
  if (ansi) {
    if (!out.empty() && out.back() == '\x01') out.pop_back();
  } else {
    screen_page::write_tail(state, out);
  }
  put_out(out);
  platform::exit_process(0);
}

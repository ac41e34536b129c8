// The field reads of text files on arbitrary bytes: every read_line gives
// the next line cut by the field widths and never a byte past the line's
// end, a stray Ctrl-Z hiding nothing; at_end comes exactly after the last
// line, and at_end_mark tells whether the data closed with a Ctrl-Z;
// written fields come back byte for byte; open_append cuts at a Ctrl-Z
// among the last 128 bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/text_file.h"
#include "fuzz/memfs.h"
#include "fuzz/fuzz_support.h"

using fuzz_support::require;
using fuzz_support::model_lines;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string data(reinterpret_cast<const char*>(bytes), size);
  memfs::reset();
  memfs::files()["IN.TXT"] = data;
  common::Quiet quiet;
  common::io_result();

  // The record cut of the screens (4, 13, 65) and one wide field.
  common::TextFile in, out;
  common::bind_name(in, "IN.TXT");
  common::bind_name(out, "OUT.TXT");
  common::open_read(in);
  common::open_create(out);
  require(common::io_result() == 0, "open");

  std::vector<std::string> lines = model_lines(data);
  std::string expected_out;
  size_t n = 0;
  while (!common::at_end(in)) {
    require(n < lines.size(), "no more lines than the data holds");
    const std::string& line = lines[n];
    if (n % 2 == 0) {
      common::BoundedString<4> count;
      common::BoundedString<13> name;
      common::BoundedString<65> description;
      common::read_line(in, count, name, description);
      std::string got = std::string(count.view()) + std::string(name.view()) +
                        std::string(description.view());
      require(got == line.substr(0, 82), "fields cut the line by widths");
      require(static_cast<size_t>(count.length()) == std::min<size_t>(line.size(), 4), "first field width");
      require(static_cast<size_t>(name.length()) == std::min<size_t>(line.size() - count.length(), 13),
              "second field width");
      common::write_line(out, count, name, description);
      expected_out += got + "\r\n";
    } else {
      common::StringValue whole;
      common::read_line(in, whole);
      require(whole.view() == line.substr(0, 255), "a wide field takes the line");
      common::write(out, whole);
      expected_out += line.substr(0, 255);
    }
    require(common::io_result() == 0, "reading raises no error");
    ++n;
  }
  require(n == lines.size(), "at_end only after the last line");
  require(common::at_end_mark(in) == (!data.empty() && data.back() == '\x1A'), "the end mark is the closing Ctrl-Z");
  common::BoundedString<10> after;
  common::read_line(in, after);
  require(after.empty() && common::io_result() == 0, "reads at the end are empty");
  common::close(in);
  common::close(out);
  require(common::io_result() == 0, "close");
  require(memfs::files()["OUT.TXT"] == expected_out, "written text comes back byte for byte");

  // Appending cuts at the first Ctrl-Z among the last 128 bytes.
  common::open_append(in);
  common::write(in, "+");
  common::close(in);
  require(common::io_result() == 0, "append");
  size_t tail = data.size() > 128 ? data.size() - 128 : 0;
  size_t z = data.find('\x1A', tail);
  std::string kept = z == std::string::npos ? data : data.substr(0, z);
  require(memfs::files()["IN.TXT"] == kept + "+", "append after the cut");
  return 0;
}

// The field reads of text files on arbitrary bytes: every read_line gives
// the next line cut by the field widths and never a byte past the line's
// end, a stray Ctrl-Z hiding nothing; at_end comes exactly after the last
// line, and at_end_mark tells whether the data closed with a Ctrl-Z;
// written fields come back byte for byte; open_append cuts at a Ctrl-Z
// among the last 128 bytes; read_whole_line reads as the calls it
// stands for.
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

  // read_whole_line reads each line as the calls it stands for do: read,
  // the rest skipped, at_end and at_end_mark, read_line; LF-only lines too.
  for (bool lf : {false, true}) {
    memfs::files()["CALLS.TXT"] = data;
    common::TextFile whole, calls;
    common::bind_name(whole, "IN.TXT");
    common::bind_name(calls, "CALLS.TXT");
    whole.lf_ends_lines = calls.lf_ends_lines = lf;
    common::open_read(whole);
    common::open_read(calls);
    std::vector<std::string> lf_lines = model_lines(data, lf);
    for (size_t line = 0;; ++line) {
      common::StringValue a, b, rest;
      common::LineEnd got = common::read_whole_line(whole, a);
      common::read(calls, b);
      while (!common::at_line_end(calls)) common::read(calls, rest);
      common::LineEnd expected = !common::at_end(calls)        ? common::LineEnd::Line
                                 : common::at_end_mark(calls) ? common::LineEnd::EndMark
                                                              : common::LineEnd::DataEnd;
      common::read_line(calls);
      // The calls cannot tell a CR that ends the data from another line end.
      bool cr_last = common::position(whole) == data.size() && !data.empty() && data.back() == '\r';
      require((got == common::LineEnd::LastCR ? common::LineEnd::Line : got) == expected,
              "read_whole_line tells the line end as the calls do");
      require((got == common::LineEnd::LastCR) == (expected == common::LineEnd::Line && cr_last),
              "LastCR exactly for a CR that ends the data");
      require(a.view() == b.view(), "read_whole_line reads the field as read does");
      require(common::position(whole) == common::position(calls), "read_whole_line stops where the calls do");
      require(line < lf_lines.size() ? a.view() == lf_lines[line].substr(0, 255) : a.empty(),
              "read_whole_line gives the lines of the data");
      if (expected != common::LineEnd::Line) break;
      require(common::at_end(whole) == common::at_end(calls), "at_end after a whole line");
    }
    require(common::io_result() == 0, "whole lines raise no error");
    common::close(whole);
    common::close(calls);
  }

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

// DOS text files, read and written line by line through a 128-byte buffer,
// with one pending I/O error for the whole program. A Ctrl-Z (0x1A) ends
// the data only when nothing but Ctrl-Z bytes follows it: the closing end
// mark. Any other Ctrl-Z is stray (an old end mark that text was appended
// after, or one typed into a line): readers skip it as if it were not
// there, so no text after it is lost and no line moves out of its columns. Every operation is
// strict: when it leaves an error pending, the program ends at once with
// the run-time error stop. Inside a `Quiet` scope the error stays pending
// until `io_result` takes it.
#pragma once

#include <concepts>
#include <cstdint>
#include <source_location>
#include <string_view>

#include "common/bounded_string.h"
#include "platform/platform.h"

namespace common {

enum class FileState : uint8_t { Unbound, Closed, Reading, Writing };

struct TextFile {
  FileState state = FileState::Unbound;  // Unbound: never bound
  uint8_t name_length = 0;
  char name[79];
  platform::Handle handle = 0;
  bool device = false;
  // A lone LF ends a line too, as in files saved by host editors; CR LF
  // and CR alone end one in any case. Kept across bindings.
  bool lf_ends_lines = false;
  bool end_mark = false;  // the data has been read up to its closing Ctrl-Z bytes
  uint16_t buffer_pos = 0;
  uint16_t buffer_end = 0;
  unsigned char buffer[128] = {};

  std::string_view bound_name() const { return std::string_view(name, name_length); }
};

// Pending I/O error codes of the library itself.
enum : uint16_t {
  kNotBound = 102,
  kNotOpen = 103,
  kNotReading = 104,
  kNotWriting = 105,
};

// A file operation's file and the place in the program that asked for it.
// Taken implicitly from a TextFile, so the call site is recorded for free.
struct FileAt {
  TextFile& file;
  std::source_location where;
  FileAt(TextFile& f, std::source_location w = std::source_location::current())
      : file(f), where(w) {}
};

// While one lives, file operations are quiet: failures stay pending.
class Quiet {
 public:
  Quiet();
  ~Quiet();
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;

 private:
  bool was_quiet_;
};

extern TextFile standard_input;
extern TextFile standard_output;

// Takes the pending I/O error and resets it to 0.
uint16_t io_result();

void bind_name(TextFile& file, std::string_view name);
void open_read(FileAt at);
void open_create(FileAt at);
void open_append(FileAt at);
// Creates or empties a file as open_create does, but never through a link
// (a symbolic link, a file of further hard links, anything but a regular
// file at the name stops with 5). With `replaces`, the file that it is to
// replace is checked first: a read-only one stops with 5, creating nothing;
// the copy is then expected to be about as large as that file (expect_size).
void open_temporary(FileAt at);
void open_temporary(FileAt at, std::string_view replaces);
// The file being written is to be about as large as `like`, an open file: a
// copy of it. Changes nothing that can be seen; never fails.
void expect_size(TextFile& file, const TextFile& like);
void close(FileAt at);
void erase(FileAt at);
void rename_to(FileAt at, std::string_view new_name);
// Moves the closed file over `target` in one step (platform::replace_file):
// a read-only target stops with 5 and changes nothing. On success the
// binding holds the target's name.
void replace(FileAt at, std::string_view target);

// True at the end of the data: its physical end or its closing Ctrl-Z bytes.
// Consumes no text (stray Ctrl-Z bytes before the next text are skipped).
bool at_end(FileAt at);
// True when the next byte ends the line: a CR (an LF with lf_ends_lines),
// or the end of the data.
bool at_line_end(FileAt at);
// True at the end of the data when the data closes with a Ctrl-Z end mark.
bool at_end_mark(FileAt at);

// Writes out the buffer and flushes the file to stable storage.
void commit(FileAt at);

namespace detail {

// Closes an open file as `close` does, but never stops the program and does
// not look for a break request: the program's own end uses it.
void release(TextFile& file);
void check(const FileAt& at);
bool begin_read(TextFile& file);
void read_field(TextFile& file, char* chars, int capacity, int* length);
void finish_line(TextFile& file);
bool begin_write(TextFile& file);
void put(TextFile& file, std::string_view text);
void end_write(TextFile& file);

template <int N>
void read_into(TextFile& file, BoundedString<N>& field) {
  int length = 0;
  read_field(file, field.chars(), N, &length);
  field.set_length(length);
}

inline void put_item(TextFile& file, std::string_view text) { put(file, text); }
inline void put_item(TextFile& file, const char* text) { put(file, text); }
inline void put_item(TextFile& file, char c) { put(file, std::string_view(&c, 1)); }
template <int N>
void put_item(TextFile& file, const BoundedString<N>& text) {
  put(file, text.view());
}
template <std::integral I>
  requires(!std::same_as<I, char> && !std::same_as<I, bool>)
void put_item(TextFile& file, I value) {
  put(file, to_decimal(static_cast<int32_t>(value)).view());
}

}  // namespace detail

// Reads fields by the field rule, without finishing the line.
template <int... N>
void read(FileAt at, BoundedString<N>&... fields) {
  bool ok = detail::begin_read(at.file);
  ((ok ? detail::read_into(at.file, fields) : void(fields = "")), ...);
  detail::check(at);
}

// Reads fields by the field rule, then skips the rest of the line and its end.
template <int... N>
void read_line(FileAt at, BoundedString<N>&... fields) {
  bool ok = detail::begin_read(at.file);
  ((ok ? detail::read_into(at.file, fields) : void(fields = "")), ...);
  if (ok) detail::finish_line(at.file);
  detail::check(at);
}

// Writes the items one after another: strings, single characters, integers.
template <class... Items>
void write(FileAt at, const Items&... items) {
  if (detail::begin_write(at.file)) {
    (detail::put_item(at.file, items), ...);
    detail::end_write(at.file);
  }
  detail::check(at);
}

// The same, followed by CR LF.
template <class... Items>
void write_line(FileAt at, const Items&... items) {
  if (detail::begin_write(at.file)) {
    (detail::put_item(at.file, items), ...);
    detail::put(at.file, "\r\n");
    detail::end_write(at.file);
  }
  detail::check(at);
}

}  // namespace common

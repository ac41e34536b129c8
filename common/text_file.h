// DOS text files, read and written line by line through a 128-byte buffer,
// with one pending I/O error for the whole program. A Ctrl-Z (0x1A) ends
// the data only when nothing but Ctrl-Z bytes follows it: the closing end
// mark. Any other Ctrl-Z is stray (an old end mark that text was appended
// after, or one typed into a line): readers skip it as if it were not
// there, so no text after it is lost and no line moves out of its columns.
// Every operation is strict: when it leaves an error pending, the program
// ends at once with the run-time error stop. Inside a `Quiet` scope the
// error stays pending until `io_result` takes it.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstring>
#include <source_location>
#include <string_view>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  uint64_t block_offset = 0;  // where in the file the buffer's first byte belongs
  uint16_t buffer_pos = 0;
  uint16_t buffer_end = 0;
  unsigned char buffer[128] = {};
  // Room after the buffer, never holding text, so that a scan may read the
  // buffer's last bytes 16 at a time.
  unsigned char scan_room[15] = {};
  // Which bytes of the buffer end a run of ordinary characters (CR, Ctrl-Z,
  // and LF when `stops_line_feed` is one), bit k for byte k: taken from a
  // buffer filled for reading when a whole line is first read from it, so
  // that the ends of its lines are found in one step each. Two words, as
  // 32-bit hosts have no 128-bit integer: bytes 0-63, then 64-127.
  uint64_t stops[2] = {};
  unsigned char stops_line_feed = 0;  // 0: none taken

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
// With `lock_first`, the lock of the run (platform::lock_run) on the file
// of that name, a temporary to be opened later, is taken after that check
// and before this open: a lock that another run holds stops with 33,
// before anything is created.
void open_temporary(FileAt at);
void open_temporary(FileAt at, std::string_view replaces, std::string_view lock_first = {});
// The file being written is to be about as large as `like`, an open file: a
// copy of it. Changes nothing that can be seen; never fails.
void expect_size(TextFile& file, const TextFile& like);
void close(FileAt at);
void erase(FileAt at);
void rename_to(FileAt at, std::string_view new_name);
// Stops with 5 when the file of the bound name exists and may not be
// replaced (read-only, a directory): what `replace` would find, asked ahead.
void check_replaceable(FileAt at);
// Moves the closed file over `target` in one step (platform::replace_file):
// a read-only target stops with 5 and changes nothing. On success the
// binding holds the target's name.
void replace(FileAt at, std::string_view target);

// True at the end of the data: its physical end or its closing Ctrl-Z bytes.
// Consumes no text (stray Ctrl-Z bytes before the next text are skipped).
bool at_end(FileAt at);
// True when a file being read has its next byte in the buffer and it is no
// Ctrl-Z: at_end would be false and take nothing. Never fails.
inline bool text_follows(const TextFile& file) {
  return file.state == FileState::Reading && file.buffer_pos < file.buffer_end && file.buffer[file.buffer_pos] != 0x1A;
}
// True when the next byte ends the line: a CR (an LF with lf_ends_lines),
// or the end of the data.
bool at_line_end(FileAt at);
// True at the end of the data when the data closes with a Ctrl-Z end mark.
bool at_end_mark(FileAt at);

// The text that follows in a file being read, as far as the host layer has
// read it ahead, in place: the bytes that reads take next, the buffer's
// unread ones first. Empty when the layer holds no more of them or cannot
// show them, an error is pending, or the file is not being read. Valid
// until the next operation on the file.
std::string_view text_ahead(const TextFile& file);
// Takes the first `count` bytes of text_ahead(file) as read.
void take_ahead(TextFile& file, size_t count);

// A line that skim_lines took: its text without its line end, where it
// starts in the file, and its length with its line end (0: none taken).
struct SkimmedLine {
  std::string_view text;
  uint64_t offset = 0;
  uint64_t length = 0;
};

// How read_whole_line found the end of its line.
enum class LineEnd : uint8_t {
  Line,     // its line end (CR, CR LF; LF with lf_ends_lines), which was taken
  LastCR,   // a CR that is the data's last byte, taken: a line end, or the CR of
            // a CR LF whose LF a writer has not written yet
  EndMark,  // the data's closing Ctrl-Z bytes: a last line, complete
  DataEnd,  // the physical end of the data, with no line end: a line cut short
};

// Writes out the buffer and flushes the file to stable storage.
void commit(FileAt at);
// Writes out the buffer, all the way to the host (no flush to stable
// storage): a kill after it loses none of the text.
void flush(FileAt at);

// The byte offset in the file of the next byte to read or to write
// (the buffer counted in). Consumes nothing and never fails.
inline uint64_t position(const TextFile& file) { return file.block_offset + file.buffer_pos; }
// Moves an open file to `offset`: the buffer is written out or emptied,
// and reading or writing goes on there.
void seek(FileAt at, uint64_t offset);
// Cuts a file open for writing at its position.
void truncate(FileAt at);
// The file that an open file is, as it was when it was opened.
platform::FileId file_identity(const TextFile& file);

namespace detail {

// Closes an open file as `close` does, but never stops the program and does
// not look for a break request: the program's own end uses it.
void release(TextFile& file);

// What a file operation does, for the stop's line on standard error.
enum class Operation : uint8_t {
  Open, Create, Append, Read, Write, Flush, Close, Erase, Rename, Replace, MayReplace, Seek, Truncate
};
// Ends the program with the run-time error stop when an error is pending
// and the operation is strict. `other`: the new name of a rename, the file
// that a replacement replaces.
void check(const FileAt& at, Operation operation, std::string_view other = {});
bool begin_read(TextFile& file);
void read_field(TextFile& file, char* chars, int capacity, int* length);
// Skips the rest of the line and its end; false when the data ended first.
// *last_cr, when given, tells whether that end was a CR that ends the data.
bool finish_line(TextFile& file, bool* last_cr = nullptr);
// How a line that finish_line finished ended.
LineEnd line_end_of(const TextFile& file, bool took_line_end, bool last_cr);
// read_whole_line's work on the file: the field into `chars` (room for
// `capacity`), its length into *length.
LineEnd read_whole_line(TextFile& file, char* chars, int capacity, int* length);
// Whether a break request is to end the program at this file operation.
bool break_due();

bool begin_write(TextFile& file);
void end_write(TextFile& file);

// The pending I/O error (io_result takes it).
extern uint16_t pending;

// Puts text into the file's buffer, which goes out each time it is full.
void put_blocks(TextFile& file, std::string_view text);

// One item of a write call as its text: a string as it is, a character or
// an integer (its to_decimal text) kept in the item itself.
class ItemText {
 public:
  ItemText(std::string_view text) : text_(text) {}
  ItemText(const char* text) : text_(text) {}
  ItemText(char c) : own_{c}, text_(own_, 1) {}
  template <int N>
  ItemText(const BoundedString<N>& text) : text_(text.view()) {}
  template <std::integral I>
    requires(!std::same_as<I, char> && !std::same_as<I, bool>)
  ItemText(I value) : text_(own_, static_cast<size_t>(decimal_text(static_cast<int32_t>(value), own_))) {}
  ItemText(const ItemText&) = delete;
  ItemText& operator=(const ItemText&) = delete;
  std::string_view text() const { return text_; }

 private:
  char own_[11];
  std::string_view text_;
};

#if defined(__SSE2__)
// Which of the 16 bytes of `v` end a run of ordinary characters (CR,
// Ctrl-Z, `line_feed`): bit k for byte k.
[[gnu::always_inline]] inline unsigned run_ends(__m128i v, unsigned char line_feed) {
  const __m128i cr = _mm_set1_epi8(0x0D);
  const __m128i eof = _mm_set1_epi8(0x1A);
  const __m128i lf = _mm_set1_epi8(static_cast<char>(line_feed));
  return static_cast<unsigned>(_mm_movemask_epi8(
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, eof)), _mm_cmpeq_epi8(v, lf))));
}
#endif

// The same for the 64 bytes at p: bit k for byte k.
[[gnu::always_inline]] inline uint64_t run_ends_64(const unsigned char* p, unsigned char line_feed) {
#if defined(__SSE2__)
  auto group = [&](int i) {
    return static_cast<uint64_t>(run_ends(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), line_feed));
  };
  return group(0) | group(16) << 16 | group(32) << 32 | group(48) << 48;
#else
  uint64_t ends = 0;
  for (int i = 0; i < 64; ++i)
    ends |= static_cast<uint64_t>(p[i] == 0x0D || p[i] == 0x1A || p[i] == line_feed) << i;
  return ends;
#endif
}

// Copies n bytes in a few moves of 16, 8, 4 or 1 bytes, which may overlap,
// instead of a call: the texts put are short. Reads and writes only the n
// bytes. A copy of a length the compiler knows is a plain copy.
[[gnu::always_inline]] inline void copy_short(unsigned char* to, const char* from, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = static_cast<unsigned char>(from[0]);
    to[n / 2] = static_cast<unsigned char>(from[n / 2]);
    to[n - 1] = static_cast<unsigned char>(from[n - 1]);
  }
}

// The field from a line of `run` bytes at `p` in a file's buffer, at most
// `capacity` of them: 16 bytes at a time while they fit (the buffer's scan
// room lets the last group be read whole), the rest in a few moves.
[[gnu::always_inline]] inline int copy_field(char* chars, const unsigned char* p, int run, int capacity) {
  int take = run < capacity ? run : capacity;
  if (take <= 32 && capacity >= 32) {  // short lines: two moves, which may overlap
    std::memcpy(chars, p, 16);
    if (take > 16) std::memcpy(chars + take - 16, p + take - 16, 16);
    return take;
  }
  int i = 0;
  for (; i < take && i + 16 <= capacity; i += 16) std::memcpy(chars + i, p + i, 16);
  if (i < take)
    copy_short(reinterpret_cast<unsigned char*>(chars + i), reinterpret_cast<const char*>(p + i),
               static_cast<size_t>(take - i));
  return take;
}

// The 64 bits of the stops from byte `pos` of the buffer on (pos < 128).
inline uint64_t stops_from(const TextFile& f, unsigned pos) {
  if (pos >= 64) return f.stops[1] >> (pos - 64);
  return pos ? f.stops[0] >> pos | f.stops[1] << (64 - pos) : f.stops[0];
}

// read_whole_line for most lines, inline: a line of ordinary bytes whose end
// (and the LF after a CR) stands in the buffer, found by the stops, taken
// with its field; false, taking nothing, for any other (the file not being
// read, an error pending, a Ctrl-Z, a line end past the buffer).
[[gnu::always_inline]] inline bool take_buffered_line(TextFile& f, char* chars, int capacity, int* length) {
  constexpr unsigned char kCR = 0x0D, kLF = 0x0A, kCtrlZ = 0x1A;
  if (f.buffer_pos >= f.buffer_end || f.stops_line_feed != (f.lf_ends_lines ? kLF : kCR) ||
      f.state != FileState::Reading || pending)
    return false;
  uint64_t ahead = stops_from(f, f.buffer_pos);
  unsigned avail = static_cast<unsigned>(f.buffer_end - f.buffer_pos);
  unsigned run = ahead ? static_cast<unsigned>(__builtin_ctzll(ahead)) : avail;
  if (run >= avail) return false;
  const unsigned char* p = f.buffer + f.buffer_pos;
  unsigned after = run + 1;
  if (p[run] == kCR) {
    if (after >= avail || p[after] == kCtrlZ) return false;
    after += p[after] == kLF;
  } else if (p[run] == kCtrlZ) {
    return false;
  }
  *length = copy_field(chars, p, static_cast<int>(run), capacity);
  f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + after);
  return true;
}

// Puts the items one after another into the file's buffer, through a
// cursor. An item that fits without filling the buffer is copied in place
// (most items; the compiler often knows their lengths); one that does not
// goes by put_blocks, the buffer going out each time it is full. Once an
// I/O error is pending nothing more is put.
[[gnu::always_inline]] inline void put_item(TextFile& file, unsigned char*& out, bool& ok, std::string_view text) {
  if (ok && text.size() < static_cast<size_t>(file.buffer + sizeof file.buffer - out)) {
    copy_short(out, text.data(), text.size());
    out += text.size();
    return;
  }
  file.buffer_pos = static_cast<uint16_t>(out - file.buffer);
  put_blocks(file, text);
  out = file.buffer + file.buffer_pos;
  ok = pending == 0;
}

template <size_t... I>
[[gnu::always_inline]] inline void put_items(TextFile& file, const ItemText* items, std::index_sequence<I...>) {
  unsigned char* out = file.buffer + file.buffer_pos;
  bool ok = pending == 0;
  (put_item(file, out, ok, items[I].text()), ...);
  (void)ok;  // a write of no items
  file.buffer_pos = static_cast<uint16_t>(out - file.buffer);
}

template <int N>
void read_into(TextFile& file, BoundedString<N>& field) {
  int length = 0;
  read_field(file, field.chars(), N, &length);
  field.set_length(length);
}

}  // namespace detail

// Reads fields by the field rule, without finishing the line.
template <int... N>
void read(FileAt at, BoundedString<N>&... fields) {
  bool ok = detail::begin_read(at.file);
  ((ok ? detail::read_into(at.file, fields) : void(fields = "")), ...);
  detail::check(at, detail::Operation::Read);
}

// Reads fields by the field rule, then skips the rest of the line and its end.
template <int... N>
void read_line(FileAt at, BoundedString<N>&... fields) {
  bool ok = detail::begin_read(at.file);
  ((ok ? detail::read_into(at.file, fields) : void(fields = "")), ...);
  if (ok) detail::finish_line(at.file);
  detail::check(at, detail::Operation::Read);
}

// Reads a line into `field` by the field rule and skips the rest of it and
// its end, in one pass: what read, at_line_end, at_end, at_end_mark and
// read_line do for a whole line. Tells how the line ended. At the end of
// the data the field is empty and nothing is taken.
template <int N>
[[gnu::always_inline]] inline LineEnd read_whole_line(FileAt at, BoundedString<N>& field) {
  int length = 0;
  if (!detail::break_due() && detail::take_buffered_line(at.file, field.chars(), N, &length)) {
    field.set_length(length);
    return LineEnd::Line;
  }
  LineEnd end = detail::read_whole_line(at.file, field.chars(), N, &length);
  field.set_length(length);
  detail::check(at, detail::Operation::Read);
  return end;
}

// Takes the lines that follow in the file, in place and without a copy,
// while `take(text)` is true for them: lines that read_whole_line would
// read whole as LineEnd::Line, with the same text (but for the field's
// capacity) and the same place. Stops before the first line that `take`
// refuses, and before the first that read_whole_line must read itself: one
// with a Ctrl-Z in or before it, or whose line end (with the byte after a
// CR) is not in text_ahead's first whole 64-byte groups; also at a break
// request, which the next file operation answers. Returns the last line
// taken.
template <class Take>
SkimmedLine skim_lines(TextFile& f, Take&& take) {
  constexpr unsigned char kCR = 0x0D, kLF = 0x0A, kCtrlZ = 0x1A;
  SkimmedLine last;
  std::string_view ahead = text_ahead(f);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(ahead.data());
  const size_t n = ahead.size();
  const unsigned char line_feed = f.lf_ends_lines ? kLF : kCR;
  size_t start = 0;  // of the line being looked at
  for (size_t group = 0; group + 64 <= n; group += 64) {
    if (group % 4096 == 0 && detail::break_due()) goto done;
    for (uint64_t ends = detail::run_ends_64(p + group, line_feed); ends; ends &= ends - 1) {
      size_t end = group + static_cast<size_t>(__builtin_ctzll(ends));
      if (end < start) continue;  // the LF of a CR LF already taken
      unsigned char c = p[end];
      if (c == kCtrlZ) goto done;
      size_t next = end + 1;
      if (c == kCR) {
        if (next >= n || p[next] == kCtrlZ) goto done;
        if (p[next] == kLF) {
          ++next;
          ends &= ~(2ull << (end - group));  // its LF, when in this group
        }
      }
      std::string_view text(ahead.data() + start, end - start);
      if (!take(text)) goto done;
      last.text = text;
      last.offset = start;
      last.length = next - start;
      start = next;
    }
  }
done:
  last.offset += position(f);
  take_ahead(f, start);
  return last;
}

// Writes the items one after another: strings, single characters, integers.
template <class... Items>
void write(FileAt at, const Items&... items) {
  if (detail::begin_write(at.file)) {
    const detail::ItemText texts[] = {detail::ItemText(items)..., detail::ItemText("")};
    detail::put_items(at.file, texts, std::index_sequence_for<Items...>());
    detail::end_write(at.file);
  }
  detail::check(at, detail::Operation::Write);
}

// The same, followed by CR LF.
template <class... Items>
void write_line(FileAt at, const Items&... items) {
  if (detail::begin_write(at.file)) {
    const detail::ItemText texts[] = {detail::ItemText(items)..., detail::ItemText("\r\n")};
    detail::put_items(at.file, texts, std::make_index_sequence<sizeof...(Items) + 1>());
    detail::end_write(at.file);
  }
  detail::check(at, detail::Operation::Write);
}

}  // namespace common

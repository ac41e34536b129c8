#include "common/text_file.h"

#include <cstring>
#include <string>

#include "common/program.h"

namespace common {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr uint16_t kBlock = 128;

uint16_t& g_pending = detail::pending;
bool g_quiet = false;

void set_pending(uint16_t code) { g_pending = code; }

#if defined(__SSE2__)
using detail::run_ends;

// The run's end in a group of 16 bytes at offset i whose run ends are
// `hits` (not 0), counting no end past n.
inline uint16_t run_end_at(uint16_t i, unsigned hits, uint16_t n) {
  uint16_t at = static_cast<uint16_t>(i + __builtin_ctz(hits));
  return at < n ? at : n;
}
#endif

// The number of leading bytes of p[0..n) that are neither CR nor Ctrl-Z
// (nor `line_feed`, when that is an LF): the run of ordinary characters
// that a field or a line skip may take. p[0..n) lies in a file's buffer,
// and its scan room lets whole 16-byte groups be compared up to its end;
// hits past n are not counted.
uint16_t ordinary_run(const unsigned char* p, uint16_t n, unsigned char line_feed) {
  uint16_t i = 0;
#if defined(__SSE2__)
  for (; i < n; i += 16)
    if (unsigned hits = run_ends(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), line_feed))
      return run_end_at(i, hits, n);
  return n;
#else
  while (i < n && p[i] != kCR && p[i] != kCtrlZ && p[i] != line_feed) ++i;
  return i;
#endif
}

// ordinary_run, also copying the run to `out`, which has room for `room`
// characters (at least n): the copy goes 16 bytes at a time while they fit,
// and what it puts past the run is left as room.
uint16_t copy_ordinary_run(const unsigned char* p, uint16_t n, unsigned char line_feed, char* out,
                           [[maybe_unused]] int room) {
#if defined(__SSE2__)
  for (uint16_t i = 0; i < n && i + 16 <= room; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), v);
    if (unsigned hits = run_ends(v, line_feed)) return run_end_at(i, hits, n);
    if (i + 16 >= n) return n;
  }
#endif
  uint16_t run = ordinary_run(p, n, line_feed);
  detail::copy_short(reinterpret_cast<unsigned char*>(out), reinterpret_cast<const char*>(p), run);
  return run;
}

// The byte that ends a line besides CR: LF where the file reads LF-only
// lines, otherwise CR again (so nothing more).
unsigned char line_feed_of(const TextFile& f) { return f.lf_ends_lines ? kLF : kCR; }

// A break request ends the program at the next file operation.
void look_for_break() {
  if (break_check() == BreakCheck::AtFileOperations && platform::break_pending()) end_by_break();
}

// Writes out the buffer; after every attempt the buffer is empty.
void flush_buffer(TextFile& f) {
  uint16_t n = f.buffer_pos;
  f.buffer_pos = 0;
  if (n == 0) return;
  uint32_t written = 0;
  platform::ErrorCode err = platform::write_file(f.handle, f.buffer, n, &written);
  f.block_offset += written;
  if (err == platform::kDiskWrite && f.device) err = platform::kOk;
  if (err) set_pending(err);
  else if (written < n && !f.device) set_pending(platform::kDiskWrite);
}

// Notes which bytes of the buffer end runs of ordinary characters.
void take_stops(TextFile& f) {
  unsigned char line_feed = line_feed_of(f);
#if defined(__SSE2__)
  f.stops[0] = detail::run_ends_64(f.buffer, line_feed);
  f.stops[1] = detail::run_ends_64(f.buffer + 64, line_feed);
  f.stops_line_feed = line_feed;
#else
  (void)line_feed;
  f.stops_line_feed = 0;
#endif
}

// Fills the buffer when it is used up; false at the end of the data or on a
// failed read (which leaves its code pending).
bool fill(TextFile& f) {
  if (f.buffer_pos < f.buffer_end) return true;
  if (g_pending) return false;
  f.block_offset += f.buffer_end;
  f.buffer_pos = f.buffer_end = 0;
  uint32_t got = 0;
  platform::ErrorCode err = platform::read_file(f.handle, f.buffer, kBlock, &got);
  if (err) {
    set_pending(err);
    return false;
  }
  f.buffer_end = static_cast<uint16_t>(got);
  if (got > 0) f.end_mark = false;
  f.stops_line_feed = 0;  // taken when a whole line is read from the buffer
  return got > 0;
}

// The next byte of text, not taken; -1 at the end of the data or after a
// failed read. A run of Ctrl-Z bytes met on the way is taken: when text
// follows it, it was stray and the text is what counts; when the data ends
// with it, it was the end mark.
int peek_beyond(TextFile& f) {
  if (!fill(f)) return -1;
  while (f.buffer[f.buffer_pos] == kCtrlZ) {
    ++f.buffer_pos;
    if (!fill(f)) {
      if (!g_pending) f.end_mark = true;
      return -1;
    }
  }
  return f.buffer[f.buffer_pos];
}

inline int peek(TextFile& f) {
  if (f.buffer_pos < f.buffer_end && f.buffer[f.buffer_pos] != kCtrlZ) return f.buffer[f.buffer_pos];
  return peek_beyond(f);
}

bool ends_line(const TextFile& f, int c) { return c == kCR || (c == kLF && f.lf_ends_lines); }

// Releases the handle as `close` does, without touching the state checks.
void close_open(TextFile& f) {
  if (f.state == FileState::Writing) flush_buffer(f);
  if (f.handle > 4) platform::close_file(f.handle);  // its error is ignored
  f.state = FileState::Closed;
  f.buffer_pos = f.buffer_end = 0;
}

enum class Mode { Read, Create, Append, Temporary };

void open(TextFile& f, Mode mode) {
  if (f.state == FileState::Unbound) {
    set_pending(kNotBound);
    return;
  }
  if (f.state == FileState::Reading || f.state == FileState::Writing) close_open(f);
  f.buffer_pos = f.buffer_end = 0;
  f.block_offset = 0;
  f.device = false;
  f.end_mark = false;
  platform::Handle h;
  if (f.name_length == 0) {
    h = mode == Mode::Read ? platform::kStdin : platform::kStdout;
  } else {
    platform::OpenMode om = mode == Mode::Read        ? platform::OpenMode::Read
                            : mode == Mode::Create    ? platform::OpenMode::Create
                            : mode == Mode::Temporary ? platform::OpenMode::Temporary
                                                      : platform::OpenMode::ReadWrite;
    if (platform::ErrorCode err = platform::open_file(f.bound_name(), om, &h)) {
      f.state = FileState::Closed;
      set_pending(err);
      return;
    }
  }
  f.handle = h;
  if (mode != Mode::Read) f.device = platform::is_device(h);
  if (mode == Mode::Append && f.name_length != 0 && !f.device) {
    // Cut the file at the first Ctrl-Z among its last 128 bytes. When the
    // position cannot be set the open fails: writing at an unknown place
    // would overwrite the file's text.
    uint64_t size = 0;
    platform::ErrorCode err = platform::seek_file(h, 0, platform::Whence::End, &size);
    if (!err) {
      uint32_t k = size < kBlock ? static_cast<uint32_t>(size) : kBlock;
      unsigned char tail[kBlock];
      uint32_t got = 0;
      if (platform::seek_file(h, -static_cast<int64_t>(k), platform::Whence::End, nullptr) ||
          platform::read_file(h, tail, k, &got))
        got = 0;  // a failed read counts as no bytes read
      const void* z = got ? std::memchr(tail, kCtrlZ, got) : nullptr;
      if (z) {
        int64_t at = static_cast<int64_t>(size - k) + (static_cast<const unsigned char*>(z) - tail);
        err = platform::seek_file(h, at, platform::Whence::Begin, nullptr);
        if (!err) err = platform::truncate_file(h);
        f.block_offset = static_cast<uint64_t>(at);
      } else {
        err = platform::seek_file(h, 0, platform::Whence::End, nullptr);
        f.block_offset = size;
      }
    }
    if (err) {
      platform::close_file(h);
      f.state = FileState::Closed;
      set_pending(err);
      return;
    }
  }
  f.state = mode == Mode::Read ? FileState::Reading : FileState::Writing;
}

}  // namespace

TextFile standard_input;
TextFile standard_output;

Quiet::Quiet() : was_quiet_(g_quiet) { g_quiet = true; }
Quiet::~Quiet() { g_quiet = was_quiet_; }

uint16_t io_result() {
  uint16_t code = g_pending;
  g_pending = 0;
  return code;
}

void bind_name(TextFile& file, std::string_view name) {
  size_t n = name.size() < sizeof file.name ? name.size() : sizeof file.name;
  std::memcpy(file.name, name.data(), n);
  file.name_length = static_cast<uint8_t>(n);
  file.state = FileState::Closed;
  file.buffer_pos = file.buffer_end = 0;
  file.block_offset = 0;
  file.device = false;
  file.end_mark = false;
}

using detail::Operation;

void open_read(FileAt at) {
  look_for_break();
  open(at.file, Mode::Read);
  detail::check(at, Operation::Open);
}

void open_create(FileAt at) {
  look_for_break();
  open(at.file, Mode::Create);
  detail::check(at, Operation::Create);
}

void open_append(FileAt at) {
  look_for_break();
  open(at.file, Mode::Append);
  detail::check(at, Operation::Append);
}

void open_temporary(FileAt at) {
  look_for_break();
  open(at.file, Mode::Temporary);
  detail::check(at, Operation::Create);
}

void open_temporary(FileAt at, std::string_view replaces, std::string_view lock_first) {
  look_for_break();
  platform::FileSize old;
  if (platform::ErrorCode err = platform::check_replaceable(replaces, &old)) {
    set_pending(err);
    detail::check(at, Operation::Replace, replaces);
    return;
  }
  if (!lock_first.empty())
    if (platform::ErrorCode err = platform::lock_run(lock_first, platform::OpenMode::Temporary)) {
      if (g_quiet) {
        set_pending(err);
        return;
      }
      runtime_error_stop(err, location_of(at.where), FailedOperation{"create", lock_first, {}});
    }
  open(at.file, Mode::Temporary);
  if (at.file.state == FileState::Writing) platform::expect_size(at.file.handle, old);
  detail::check(at, Operation::Create);
}

void expect_size(TextFile& file, const TextFile& like) {
  if (file.state == FileState::Writing && like.state != FileState::Unbound && like.state != FileState::Closed)
    platform::expect_size(file.handle, platform::size_of_open_file(like.handle));
}

void close(FileAt at) {
  look_for_break();
  TextFile& f = at.file;
  if (f.state != FileState::Reading && f.state != FileState::Writing) set_pending(kNotOpen);
  else close_open(f);
  detail::check(at, Operation::Close);
}

void erase(FileAt at) {
  look_for_break();
  if (platform::ErrorCode err = platform::erase_file(at.file.bound_name())) set_pending(err);
  detail::check(at, Operation::Erase);
}

namespace {

// Moves the file of the bound name to `new_name` (cut to 79 characters) by
// `move`; on success the binding holds the new name.
void move_to(FileAt at, std::string_view new_name,
             platform::ErrorCode (*move)(std::string_view, std::string_view), Operation operation) {
  look_for_break();
  TextFile& f = at.file;
  std::string_view to = new_name.substr(0, sizeof f.name);
  if (platform::ErrorCode err = move(f.bound_name(), to)) {
    set_pending(err);
    detail::check(at, operation, to);
  } else {
    std::memmove(f.name, to.data(), to.size());
    f.name_length = static_cast<uint8_t>(to.size());
  }
}

}  // namespace

void rename_to(FileAt at, std::string_view new_name) {
  move_to(at, new_name, platform::rename_file, Operation::Rename);
}

void check_replaceable(FileAt at) {
  look_for_break();
  if (platform::ErrorCode err = platform::check_replaceable(at.file.bound_name())) set_pending(err);
  detail::check(at, Operation::MayReplace);
}

void replace(FileAt at, std::string_view target) {
  move_to(at, target, platform::replace_file, Operation::Replace);
}

std::string_view text_ahead(const TextFile& file) {
  if (file.state != FileState::Reading || g_pending) return {};
  uint32_t unread = static_cast<uint32_t>(file.buffer_end - file.buffer_pos);
  return platform::read_ahead_view(file.handle, unread);
}

void take_ahead(TextFile& file, size_t count) {
  uint16_t unread = static_cast<uint16_t>(file.buffer_end - file.buffer_pos);
  if (count <= unread) {
    file.buffer_pos = static_cast<uint16_t>(file.buffer_pos + count);
    return;
  }
  platform::take_read_ahead(file.handle, static_cast<uint32_t>(count - unread));
  file.block_offset += file.buffer_end + (count - unread);
  file.buffer_pos = file.buffer_end = 0;
  file.stops_line_feed = 0;
}

bool at_end(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file)) result = peek(at.file) < 0;
  if (g_pending) result = false;
  detail::check(at, Operation::Read);
  return result;
}

bool at_line_end(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file)) {
    int c = peek(at.file);
    result = c < 0 || ends_line(at.file, c);
  }
  if (g_pending) result = false;
  detail::check(at, Operation::Read);
  return result;
}

bool at_end_mark(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file)) result = peek(at.file) < 0 && at.file.end_mark;
  if (g_pending) result = false;
  detail::check(at, Operation::Read);
  return result;
}

namespace {

// Writes out the buffer of a file open for writing, then does `then` on
// its handle (not on a device).
void write_out_then(const FileAt& at, platform::ErrorCode (*then)(platform::Handle), Operation operation) {
  look_for_break();
  TextFile& f = at.file;
  if (f.state != FileState::Writing) {
    set_pending(kNotWriting);
  } else {
    flush_buffer(f);
    if (g_pending) {
      detail::check(at, Operation::Write);
    } else if (!f.device) {
      if (platform::ErrorCode err = then(f.handle)) set_pending(err);
    }
  }
  detail::check(at, operation);
}

}  // namespace

void commit(FileAt at) { write_out_then(at, platform::flush_file, Operation::Flush); }

void flush(FileAt at) { write_out_then(at, platform::write_through, Operation::Write); }

void truncate(FileAt at) { write_out_then(at, platform::truncate_file, Operation::Truncate); }

void seek(FileAt at, uint64_t offset) {
  look_for_break();
  TextFile& f = at.file;
  if (f.state != FileState::Reading && f.state != FileState::Writing) {
    set_pending(kNotOpen);
  } else {
    if (f.state == FileState::Writing) flush_buffer(f);
    f.buffer_pos = f.buffer_end = 0;
    f.end_mark = false;
    f.block_offset = offset;
    if (!g_pending)
      if (platform::ErrorCode err =
              platform::seek_file(f.handle, static_cast<int64_t>(offset), platform::Whence::Begin, nullptr))
        set_pending(err);
  }
  detail::check(at, Operation::Seek);
}

platform::FileId file_identity(const TextFile& file) {
  return file.state == FileState::Reading || file.state == FileState::Writing
             ? platform::file_id(file.handle)
             : platform::FileId{};
}

namespace detail {

uint16_t pending = 0;

void release(TextFile& file) {
  if (file.state == FileState::Reading || file.state == FileState::Writing) close_open(file);
}

void check(const FileAt& at, Operation operation, std::string_view other) {
  if (!g_pending || g_quiet) return;
  const TextFile& f = at.file;
  std::string_view name = f.bound_name();
  bool standard = f.state != FileState::Unbound && name.empty();
  std::string detail;
  std::string_view verb;
  switch (operation) {
    case Operation::Open: verb = "open"; break;
    case Operation::Create: verb = "create"; break;
    case Operation::Append: verb = "append to"; break;
    case Operation::Read: verb = "read"; break;
    case Operation::Write: verb = "write"; break;
    case Operation::Flush: verb = "flush"; detail = " to disk"; break;
    case Operation::Close: verb = "close"; break;
    case Operation::Erase: verb = "erase"; break;
    case Operation::Seek: verb = "seek in"; break;
    case Operation::Truncate: verb = "truncate"; break;
    case Operation::MayReplace: verb = "replace"; break;
    case Operation::Rename:
      verb = "rename";
      detail = " to " + std::string(other);
      break;
    case Operation::Replace:
      // The file that is replaced is the one to look at.
      verb = "replace";
      detail = " with " + std::string(name);
      name = other;
      break;
  }
  std::string what(verb);
  bool input = operation == Operation::Open || operation == Operation::Read;
  if (standard) what += input ? " standard input" : " standard output";
  runtime_error_stop(g_pending, location_of(at.where), FailedOperation{what, name, detail});
}

bool begin_read(TextFile& f) {
  look_for_break();
  if (f.state != FileState::Reading) {
    set_pending(kNotReading);
    return false;
  }
  return g_pending == 0;
}

void read_field(TextFile& f, char* chars, int capacity, int* length) {
  *length = 0;
  while (*length < capacity) {
    int c = g_pending ? -1 : peek(f);
    if (c < 0 || ends_line(f, c)) return;
    const unsigned char* start = f.buffer + f.buffer_pos;
    uint16_t avail = f.buffer_end - f.buffer_pos;
    uint16_t want = static_cast<uint16_t>(capacity - *length) < avail
                        ? static_cast<uint16_t>(capacity - *length)
                        : avail;
    uint16_t n = copy_ordinary_run(start, want, line_feed_of(f), chars + *length, capacity - *length);
    *length += n;
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + n);
    if (n < want && start[n] != kCtrlZ) return;  // stopped at a line end
  }
}

bool finish_line(TextFile& f, bool* last_cr) {
  for (;;) {
    int c = g_pending ? -1 : peek(f);
    if (c < 0) return false;
    if (!ends_line(f, c)) {
      const unsigned char* start = f.buffer + f.buffer_pos;
      uint16_t avail = f.buffer_end - f.buffer_pos;
      uint16_t n = ordinary_run(start, avail, line_feed_of(f));
      f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + n);
      if (n == avail || start[n] == kCtrlZ) continue;
      c = start[n];
    }
    ++f.buffer_pos;  // the line end
    if (c == kCR && !g_pending) {
      int next = peek(f);
      if (next == kLF) ++f.buffer_pos;
      else if (last_cr) *last_cr = next < 0 && !f.end_mark && !g_pending;
    }
    return true;
  }
}

LineEnd line_end_of(const TextFile& f, bool took_line_end, bool last_cr) {
  if (took_line_end) return last_cr ? LineEnd::LastCR : LineEnd::Line;
  return f.end_mark && !g_pending ? LineEnd::EndMark : LineEnd::DataEnd;
}

bool break_due() { return break_check() == BreakCheck::AtFileOperations && platform::break_pending(); }

// Where the run of ordinary bytes at the buffer's position ends, from the
// stops taken when it was filled (at most `avail`).
inline uint16_t next_stop(const TextFile& f, uint16_t avail) {
  uint64_t low = stops_from(f, f.buffer_pos), high = f.buffer_pos < 64 ? f.stops[1] >> f.buffer_pos : 0;
  unsigned at = low ? __builtin_ctzll(low) : high ? 64 + __builtin_ctzll(high) : kBlock;
  return at < avail ? static_cast<uint16_t>(at) : avail;
}

// The line is taken a buffer at a time while its bytes are ordinary and its
// end (with the LF after a CR) is in the buffer: the field copied 16 bytes
// at a time, the rest passed over. A Ctrl-Z, a CR at the buffer's end or a
// failed read leave the rest of the line to read_field and finish_line,
// from where it stands.
LineEnd read_whole_line(TextFile& f, char* chars, int capacity, int* length) {
  *length = 0;
  if (!begin_read(f)) return line_end_of(f, false, false);
  unsigned char line_feed = line_feed_of(f);
  int n = 0;
  for (;;) {
    if (f.buffer_pos == f.buffer_end && !fill(f)) {
      *length = n;  // the data ended, or the read failed (pending)
      return line_end_of(f, false, false);
    }
    const unsigned char* p = f.buffer + f.buffer_pos;
    uint16_t avail = f.buffer_end - f.buffer_pos;
    if (f.stops_line_feed != line_feed) take_stops(f);
    uint16_t run = f.stops_line_feed == line_feed ? next_stop(f, avail) : ordinary_run(p, avail, line_feed);
    n += copy_field(chars + n, p, run, capacity - n);
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + run);
    if (run == avail) continue;
    unsigned char c = p[run];
    if (c == kCtrlZ || (c == kCR && (run + 1 == avail || p[run + 1] == kCtrlZ))) break;
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + (c == kCR && p[run + 1] == kLF ? 2 : 1));
    *length = n;
    return LineEnd::Line;
  }
  int more = 0;
  read_field(f, chars + n, capacity - n, &more);
  *length = n + more;
  bool last_cr = false;
  bool took = finish_line(f, &last_cr);
  return line_end_of(f, took, last_cr);
}

bool begin_write(TextFile& f) {
  look_for_break();
  if (f.state != FileState::Writing) {
    set_pending(kNotWriting);
    return false;
  }
  return g_pending == 0;
}

void put_blocks(TextFile& f, std::string_view text) {
  while (!text.empty() && !g_pending) {
    uint16_t room = kBlock - f.buffer_pos;
    uint16_t n = text.size() < room ? static_cast<uint16_t>(text.size()) : room;
    std::memcpy(f.buffer + f.buffer_pos, text.data(), n);
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + n);
    text.remove_prefix(n);
    if (f.buffer_pos == kBlock) flush_buffer(f);
  }
}

void end_write(TextFile& f) {
  if (f.device && !g_pending) flush_buffer(f);
}

}  // namespace detail

}  // namespace common

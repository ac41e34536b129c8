#include "common/text_file.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/program.h"

namespace common {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;
constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr uint16_t kBlock = 128;

uint16_t g_pending = 0;
bool g_quiet = false;

void set_pending(uint16_t code) { g_pending = code; }

// The number of leading bytes of p[0..n) that are neither CR nor Ctrl-Z:
// the run of ordinary characters that a field or a line skip may take.
// `room` (at least n) is how many bytes from p on lie inside the buffer:
// whole 16-byte groups are compared while they stay inside it, and hits
// past n are not counted.
uint16_t ordinary_run(const unsigned char* p, uint16_t n, uint16_t room) {
  uint16_t i = 0;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8(static_cast<char>(kCR));
  const __m128i eof = _mm_set1_epi8(static_cast<char>(kCtrlZ));
  for (; i < n && i + 16 <= room; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, eof))));
    if (hits) {
      uint16_t at = static_cast<uint16_t>(i + __builtin_ctz(hits));
      return at < n ? at : n;
    }
  }
  if (i >= n) return n;
#else
  (void)room;
#endif
  while (i < n && p[i] != kCR && p[i] != kCtrlZ) ++i;
  return i;
}

// A break request ends the program at the next file operation.
void look_for_break() {
  if (break_check() == BreakCheck::AtFileOperations && platform::break_pending()) end_program(255);
}

// Writes out the buffer; after every attempt the buffer is empty.
void flush_buffer(TextFile& f) {
  uint16_t n = f.buffer_pos;
  f.buffer_pos = 0;
  if (n == 0) return;
  uint32_t written = 0;
  platform::ErrorCode err = platform::write_file(f.handle, f.buffer, n, &written);
  if (err == platform::kDiskWrite && f.device) err = platform::kOk;
  if (err) set_pending(err);
  else if (written < n && !f.device) set_pending(platform::kDiskWrite);
}

// Fills the buffer when it is used up; false at the end of the data or on a
// failed read (which leaves its code pending).
bool fill(TextFile& f) {
  if (f.buffer_pos < f.buffer_end) return true;
  if (g_pending) return false;
  f.buffer_pos = f.buffer_end = 0;
  uint32_t got = 0;
  platform::ErrorCode err = platform::read_file(f.handle, f.buffer, kBlock, &got);
  if (err) {
    set_pending(err);
    return false;
  }
  f.buffer_end = static_cast<uint16_t>(got);
  return got > 0;
}

// Releases the handle as `close` does, without touching the state checks.
void close_open(TextFile& f) {
  if (f.state == FileState::Writing) flush_buffer(f);
  if (f.handle > 4) platform::close_file(f.handle);  // its error is ignored
  f.state = FileState::Closed;
  f.buffer_pos = f.buffer_end = 0;
}

enum class Mode { Read, Create, Append };

void open(TextFile& f, Mode mode) {
  if (f.state == FileState::Unbound) {
    set_pending(kNotBound);
    return;
  }
  if (f.state == FileState::Reading || f.state == FileState::Writing) close_open(f);
  f.buffer_pos = f.buffer_end = 0;
  f.device = false;
  platform::Handle h;
  if (f.name_length == 0) {
    h = mode == Mode::Read ? platform::kStdin : platform::kStdout;
  } else {
    platform::OpenMode om = mode == Mode::Read     ? platform::OpenMode::Read
                            : mode == Mode::Create ? platform::OpenMode::Create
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
      } else {
        err = platform::seek_file(h, 0, platform::Whence::End, nullptr);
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
  file.device = false;
}

void open_read(FileAt at) {
  look_for_break();
  open(at.file, Mode::Read);
  detail::check(at);
}

void open_create(FileAt at) {
  look_for_break();
  open(at.file, Mode::Create);
  detail::check(at);
}

void open_append(FileAt at) {
  look_for_break();
  open(at.file, Mode::Append);
  detail::check(at);
}

void close(FileAt at) {
  look_for_break();
  TextFile& f = at.file;
  if (f.state != FileState::Reading && f.state != FileState::Writing) set_pending(kNotOpen);
  else close_open(f);
  detail::check(at);
}

void erase(FileAt at) {
  look_for_break();
  if (platform::ErrorCode err = platform::erase_file(at.file.bound_name())) set_pending(err);
  detail::check(at);
}

void rename_to(FileAt at, std::string_view new_name) {
  look_for_break();
  TextFile& f = at.file;
  std::string_view to = new_name.substr(0, sizeof f.name);
  if (platform::ErrorCode err = platform::rename_file(f.bound_name(), to)) {
    set_pending(err);
  } else {
    std::memmove(f.name, to.data(), to.size());
    f.name_length = static_cast<uint8_t>(to.size());
  }
  detail::check(at);
}

bool at_end(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file))
    result = !fill(at.file) || at.file.buffer[at.file.buffer_pos] == kCtrlZ;
  if (g_pending) result = false;
  detail::check(at);
  return result;
}

bool at_line_end(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file)) {
    TextFile& f = at.file;
    result = !fill(f) || f.buffer[f.buffer_pos] == kCtrlZ || f.buffer[f.buffer_pos] == kCR;
  }
  if (g_pending) result = false;
  detail::check(at);
  return result;
}

bool at_end_mark(FileAt at) {
  look_for_break();
  bool result = false;
  if (detail::begin_read(at.file)) result = fill(at.file) && at.file.buffer[at.file.buffer_pos] == kCtrlZ;
  if (g_pending) result = false;
  detail::check(at);
  return result;
}

void commit(FileAt at) {
  look_for_break();
  TextFile& f = at.file;
  if (f.state != FileState::Writing) {
    set_pending(kNotWriting);
  } else {
    flush_buffer(f);
    if (!g_pending && !f.device)
      if (platform::ErrorCode err = platform::flush_file(f.handle)) set_pending(err);
  }
  detail::check(at);
}

void sync_directory(FileAt at) {
  look_for_break();
  if (platform::ErrorCode err = platform::sync_directory_of(at.file.bound_name())) set_pending(err);
  detail::check(at);
}

StringValue host_spelling(const TextFile& file) {
  std::string spelled;
  if (platform::host_spelling(file.bound_name(), &spelled) != platform::kOk) return file.bound_name();
  return StringValue(spelled);
}

namespace detail {

void release(TextFile& file) {
  if (file.state == FileState::Reading || file.state == FileState::Writing) close_open(file);
}

void check(const FileAt& at) {
  if (g_pending && !g_quiet) runtime_error_stop(g_pending, location_of(at.where));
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
    if (g_pending || !fill(f)) return;
    const unsigned char* start = f.buffer + f.buffer_pos;
    uint16_t avail = f.buffer_end - f.buffer_pos;
    uint16_t want = static_cast<uint16_t>(capacity - *length) < avail
                        ? static_cast<uint16_t>(capacity - *length)
                        : avail;
    uint16_t n = ordinary_run(start, want, static_cast<uint16_t>(kBlock - f.buffer_pos));
    std::memcpy(chars + *length, start, n);
    *length += n;
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + n);
    if (n < want) return;  // stopped at a CR or a Ctrl-Z
  }
}

void finish_line(TextFile& f) {
  for (;;) {
    if (g_pending || !fill(f)) return;
    const unsigned char* start = f.buffer + f.buffer_pos;
    uint16_t avail = f.buffer_end - f.buffer_pos;
    uint16_t n = ordinary_run(start, avail, static_cast<uint16_t>(kBlock - f.buffer_pos));
    f.buffer_pos = static_cast<uint16_t>(f.buffer_pos + n);
    if (n == avail) continue;
    if (start[n] == kCtrlZ) return;
    ++f.buffer_pos;  // the CR
    if (fill(f) && f.buffer[f.buffer_pos] == kLF) ++f.buffer_pos;
    return;
  }
}

bool begin_write(TextFile& f) {
  look_for_break();
  if (f.state != FileState::Writing) {
    set_pending(kNotWriting);
    return false;
  }
  return g_pending == 0;
}

void put(TextFile& f, std::string_view text) {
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

/*
 * Keeps a run's progress in two fixed slots of one file and finds the record from which a later
 * run can go on. open_progress has to come first: it reads both slots and sets the sequence number
 * and slot for the next save. Both save functions go through write_record, which turns the record
 * into text with text_of and advances that shared state only on success. parse undoes text_of and
 * accepts a slot only when its check agrees. close_progress ends the cycle by erasing the file.
 */
#include "counter/progress.h"

#include <cstring>
#include <source_location>
#include <string>

#include "common/program.h"

namespace {

constexpr std::string_view kName = "korvadin.run";
constexpr uint32_t kSlot = 512;  // a record and its line end; each slot in a sector of its own
// As text_of writes them: sequence, start and state, three for the line, eight numbers and the
// check, 3 + 3 + 8 + 1 = 15. A field added there changes this count and the indexes in parse.
constexpr int kFields = 15;      // sequence to check

platform::Handle g_handle = 0;
bool g_open = false;
int g_next_slot = 0;        // where the next record goes
uint32_t g_sequence = 0;    // the highest sequence number in the file
bool g_entry_flushed = false;  // the directory holding the file's entry is flushed

// The default argument is evaluated at the call, so the location reported is that of the caller
// that failed.
[[noreturn]] void stop(platform::ErrorCode code, std::string_view operation,
                       std::source_location where = std::source_location::current()) {
  common::runtime_error_stop(code, common::location_of(where), common::FailedOperation{operation, kName, {}});
}

void put_decimal(std::string& out, uint64_t value) {
  // The largest 64-bit value has 20 digits. They come out lowest first and are appended in
  // reverse; the do loop gives "0" for zero.
  char digits[20];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) out += digits[--n];
}

// Gives 16 digits for every value, leading zeros included, as parse_place demands for the hash.
void put_hex(std::string& out, uint64_t value) {
  static const char kHex[] = "0123456789ABCDEF";
  for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The record as its slot holds it.
std::string text_of(const ProgressRecord& r) {
  std::string t;
  put_decimal(t, r.sequence);
  t += ' ';
  put_hex(t, r.start);
  t += ' ';
  t += static_cast<char>(r.state);
  t += ' ';
  t += text_of(r.line);
  // The new list's size and modification time are not stored; parse gives them back as 0.
  const uint64_t numbers[] = {r.new_list.device, r.new_list.inode, r.old_list.device,
                              r.old_list.inode,  r.old_list.size,  static_cast<uint64_t>(r.old_list.modified_ns),
                              r.log_before,      r.log_after};
  for (uint64_t n : numbers) {
    t += ' ';
    put_decimal(t, n);
  }
  t += ' ';
  // The check covers the text up to and including the blank before it, the same span that parse
  // hashes.
  put_hex(t, hash_of(t));
  // The longest record takes 273 characters, so this only pads and never cuts.
  t.resize(kSlot - 2, ' ');
  t += "\r\n";
  return t;
}

// Reads a field of decimal or hexadecimal digits; false for anything else.
bool take_number(std::string_view field, int base, uint64_t* value) {
  if (field.empty() || field.size() > (base == 16 ? 16u : 20u)) return false;
  uint64_t v = 0;
  for (char c : field) {
    int digit = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    // Tests before multiplying, so v cannot wrap: after 1844674407370955161 a digit 5 still fits,
    // a 6 is refused. Sixteen hexadecimal digits always fit.
    if (base == 10 && v > (UINT64_MAX - static_cast<uint64_t>(digit)) / 10) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
  }
  *value = v;
  return true;
}

// The record in a slot's bytes, when they hold a whole one.
bool parse(std::string_view slot, ProgressRecord* r) {
  if (slot.size() != kSlot || slot.substr(kSlot - 2) != "\r\n") return false;
  std::string_view text = slot.substr(0, kSlot - 2);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  size_t last = text.rfind(' ');
  if (last == std::string_view::npos) return false;
  uint64_t check;
  if (!take_number(text.substr(last + 1), 16, &check) || check != hash_of(text.substr(0, last + 1)))
    return false;
  std::string_view fields[kFields];
  int n = 0;
  for (size_t at = 0;; ++n) {
    size_t end = text.find(' ', at);
    // Refuses a sixteenth field before it is stored past the array. At the break n is the last
    // field's index, hence n + 1 below.
    if (n == kFields) return false;
    fields[n] = text.substr(at, end == std::string_view::npos ? end : end - at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  if (n + 1 != kFields || fields[2].size() != 1) return false;
  uint64_t v[kFields];
  for (int i = 0; i < kFields; ++i) {
    if (i == 2) continue;
    bool hex = i == 1 || i == 5 || i == kFields - 1;
    if (!take_number(fields[i], hex ? 16 : 10, &v[i])) return false;
  }
  char state = fields[2][0];
  if (state != 'I' && state != 'U' && state != 'D') return false;
  if (v[0] > UINT32_MAX) return false;
  // *r is first touched here, after every check has passed.
  r->sequence = static_cast<uint32_t>(v[0]);
  r->start = v[1];
  r->state = static_cast<Progress>(state);
  r->line = LinePlace{v[3], v[4], v[5]};
  r->new_list = platform::FileId{v[6], v[7], 0, 0};
  r->old_list = platform::FileId{v[8], v[9], v[10], static_cast<int64_t>(v[11])};
  r->log_before = v[12];
  r->log_after = v[13];
  return true;
}

// Writes the record over the older slot; on a failure, *failed names the
// operation and the next record goes to the same slot.
platform::ErrorCode write_record(ProgressRecord& record, bool durable, std::string_view* failed) {
  record.sequence = g_sequence + 1;
  std::string text = text_of(record);
  *failed = "write";
  platform::ErrorCode err =
      platform::write_at(g_handle, static_cast<uint64_t>(g_next_slot) * kSlot, text.data(), kSlot);
  if (!err && durable) {
    *failed = "flush";
    err = platform::flush_data(g_handle);
    // Needed until it succeeds once; a failed directory flush is tried again by the next durable
    // save.
    if (!err && !g_entry_flushed) {
      err = platform::flush_directory(kName);
      g_entry_flushed = !err;
    }
  }
  if (err) return err;
  // Reached only on success, so a failed save leaves both number and slot for the next one to
  // reuse.
  g_sequence = record.sequence;
  g_next_slot ^= 1;
  return platform::kOk;
}

}  // namespace

std::string text_of(const LinePlace& place) {
  std::string t;
  put_decimal(t, place.offset);
  t += ' ';
  put_decimal(t, place.length);
  t += ' ';
  put_hex(t, place.hash);
  return t;
}

bool parse_place(std::string_view text, LinePlace* place) {
  size_t a = text.find(' ');
  size_t b = a == std::string_view::npos ? a : text.find(' ', a + 1);
  if (b == std::string_view::npos) return false;
  LinePlace p;
  // The hash must have exactly 16 digits, and a length of 0 is refused.
  if (!take_number(text.substr(0, a), 10, &p.offset) || !take_number(text.substr(a + 1, b - a - 1), 10, &p.length) ||
      text.size() - b - 1 != 16 || !take_number(text.substr(b + 1), 16, &p.hash) || p.length == 0)
    return false;
  *place = p;
  return true;
}

uint64_t hash_of(std::string_view bytes, uint64_t hash) {
  // Chaining works: hashing "ab" equals hashing "b" from the hash of "a". The unsigned char keeps
  // bytes above 127 from being sign-extended.
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  return hash;
}

bool open_progress(uint64_t start, ProgressRecord* found) {
  if (platform::ErrorCode err = platform::open_file(kName, platform::OpenMode::Record, &g_handle))
    stop(err, "open");
  g_open = true;
  char bytes[2 * kSlot];
  uint32_t got = 0;
  for (;;) {
    uint32_t n = 0;
    if (platform::ErrorCode err = platform::read_file(g_handle, bytes + got, sizeof bytes - got, &n))
      stop(err, "read");
    got += n;
    if (n == 0 || got == sizeof bytes) break;
  }
  bool have = false;
  for (int slot = 0; slot < 2; ++slot) {
    ProgressRecord r;
    if ((slot + 1) * kSlot > got || !parse(std::string_view(bytes + slot * kSlot, kSlot), &r)) continue;
    // Counts records of other starts too, so that the next save outranks whatever is left in the
    // file.
    if (r.sequence > g_sequence) g_sequence = r.sequence;
    if (r.start != start || (have && r.sequence < found->sequence)) continue;
    *found = r;
    have = true;
    // The next save spares the record just chosen; if none matches, slot 0 is used.
    g_next_slot = slot ^ 1;
  }
  return have;
}

void save_progress(ProgressRecord record, bool durable) {
  std::string_view failed;
  if (platform::ErrorCode err = write_record(record, durable, &failed)) stop(err, failed);
}

platform::ErrorCode save_progress_quietly(ProgressRecord record) {
  std::string_view failed;
  // Without an open file there is nothing to save, and that counts as success.
  return g_open ? write_record(record, true, &failed) : platform::ErrorCode{platform::kOk};
}

void close_progress() {
  // Cleared before the close, so that a later save_progress_quietly does not write to the closed
  // handle.
  g_open = false;
  platform::close_file(g_handle);  // as for any close, its failure is not reported
  if (platform::ErrorCode err = platform::erase_file(kName)) stop(err, "erase");
}

#include "common/program.h"

#include <cstring>
#include <string>

#include "common/text_file.h"
#include "platform/platform.h"

namespace common {

namespace {

char g_tail[128];
uint8_t g_tail_length = 0;
BreakCheck g_break_check = BreakCheck::AtFileOperations;
std::string_view g_name = "program";
void (*g_stop_hook)() = nullptr;

// The stop hook runs once, whichever end comes first.
void run_stop_hook() {
  if (void (*hook)() = g_stop_hook) {
    g_stop_hook = nullptr;
    hook();
  }
}

// The cause of a pending I/O error code in words: the library's own codes
// (102 to 105) and the platform's.
std::string cause_of(uint16_t code) {
  switch (code) {
    case kNotBound: return "file not bound to a name";
    case kNotOpen: return "file not open";
    case kNotReading: return "file not open for reading";
    case kNotWriting: return "file not open for writing";
    default: return platform::describe_error(code);
  }
}

bool separates(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Releases the standard files, writing out what standard_output still holds.
// Their failures are not reported, and a break request pending now cannot
// start a second end.
void close_standard_files() {
  detail::release(standard_input);
  detail::release(standard_output);
  io_result();
}

}  // namespace

void start_program(int argc, char** argv, std::string_view name) {
  g_name = name;
  platform::start_process();
  std::string tail = platform::command_tail(argc, argv);
  std::memcpy(g_tail, tail.data(), tail.size());
  g_tail_length = static_cast<uint8_t>(tail.size());
  io_result();
  Quiet quiet;
  bind_name(standard_input, "");
  open_read(standard_input);
  bind_name(standard_output, "");
  open_create(standard_output);
  io_result();
}

uint16_t argument_count() {
  uint16_t count = 0;
  for (int i = 0; i < g_tail_length; ++i)
    if (!separates(g_tail[i]) && (i == 0 || separates(g_tail[i - 1]))) ++count;
  return count;
}

StringValue argument(int16_t n) {
  if (n < 1) return StringValue();
  int16_t word = 0;
  for (int i = 0; i < g_tail_length; ++i) {
    if (separates(g_tail[i]) || (i > 0 && !separates(g_tail[i - 1]))) continue;
    if (++word == n) {
      int j = i;
      while (j < g_tail_length && !separates(g_tail[j])) ++j;
      return StringValue(std::string_view(g_tail + i, j - i));
    }
  }
  return StringValue();
}

void end_program(int status) {
  close_standard_files();
  platform::exit_process(status);
}

FailureLocation location_of(const std::source_location& where) {
  // The file's base name, hashed, and the line: stable across runs, builds
  // and hosts, whichever separator the compiler's file name has.
  const char* base = where.file_name();
  for (const char* p = base; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  uint32_t hash = 2166136261u;
  for (const char* p = base; *p; ++p) hash = (hash ^ static_cast<unsigned char>(*p)) * 16777619u;
  return FailureLocation{static_cast<uint16_t>((hash >> 16) ^ (hash & 0xFFFF)),
                         static_cast<uint16_t>(where.line())};
}

void set_stop_hook(void (*hook)()) { g_stop_hook = hook; }

void end_by_break() {
  run_stop_hook();
  end_program(255);
}

void runtime_error_stop(uint16_t code, FailureLocation where, const FailedOperation& what) {
  run_stop_hook();
  close_standard_files();
  static const char kHex[] = "0123456789ABCDEF";
  char msg[40];
  int n = 0;
  for (const char* p = "Runtime error "; *p; ++p) msg[n++] = *p;
  msg[n++] = static_cast<char>('0' + code / 100 % 10);
  msg[n++] = static_cast<char>('0' + code / 10 % 10);
  msg[n++] = static_cast<char>('0' + code % 10);
  for (const char* p = " at "; *p; ++p) msg[n++] = *p;
  for (int shift = 12; shift >= 0; shift -= 4) msg[n++] = kHex[(where.segment >> shift) & 0xF];
  msg[n++] = ':';
  for (int shift = 12; shift >= 0; shift -= 4) msg[n++] = kHex[(where.offset >> shift) & 0xF];
  msg[n++] = '.';
  msg[n++] = '\r';
  msg[n++] = '\n';
  for (int i = 0; i < n; ++i) {
    uint32_t written;
    platform::write_file(platform::kStdout, msg + i, 1, &written);
  }
  platform::report_failure(g_name, what.operation, what.name, code, what.detail, cause_of(code));
  platform::exit_process(code);
}

void set_break_check(BreakCheck mode) { g_break_check = mode; }
BreakCheck break_check() { return g_break_check; }

}  // namespace common

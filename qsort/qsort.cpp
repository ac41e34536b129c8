// qsort: sorts the lines of a text file in place by column keys.
//
//   qsort [key ...] file
//
// The whole file is held in memory. Keys are computed once per line, the
// line order is sorted on them (the original position breaks full ties, so
// the sort is stable), and the sorted copy is written beside the file,
// flushed to stable storage and renamed over it: an interrupted sort leaves
// either the old file or the new one, never a part of either.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_command.h"
#include "platform/platform.h"
#include "qsort/line_order.h"

namespace {

using namespace qsort_order;

const char kUsage[] =
    "Usage: qsort [key ...] file\n"
    "Sorts the lines of a text file in place.\n"
    "\n"
    "Keys, compared in the order given:\n"
    "  /C:W     numeric key: the signed number that begins at column C, at least\n"
    "           W columns wide, and wider when it has more digits\n"
    "  /lC:W    text key: the W columns that begin at column C, byte by byte\n"
    "  /-C:W    /-lC:W   the same keys, highest first\n"
    "\n"
    "Columns count from 1. When a numeric key is wider than W, every column to\n"
    "its right moves right by the extra width, for the keys that follow it.\n"
    "At most 8 keys. Lines whose keys are all equal keep their order.\n"
    "Without keys, whole lines are compared.\n"
    "The sorted copy is written beside the file, flushed to disk and renamed\n"
    "over it.\n"
    "\n"
    "Example: qsort /-1:3 /l5:12 mainlist.qox\n"
    "\n"
    "Exit status: 0 sorted; 1 a failure, named on standard error; 2 usage;\n"
    "33 another qsort is writing its sorted copy in that directory (nothing\n"
    "is changed).\n"
    "\n"
    "  qsort --help      shows this text\n"
    "  qsort --version   shows the version\n"
    "\n"
    "See qsort(1).\n";

void write_all(platform::Handle handle, std::string_view text) {
  while (!text.empty()) {
    uint32_t written = 0;
    platform::ErrorCode err =
        platform::write_file(handle, text.data(), static_cast<uint32_t>(text.size()), &written);
    text.remove_prefix(written);
    if (err || written == 0) return;
  }
}

[[noreturn]] void usage(std::string_view problem) {
  if (!problem.empty()) write_all(platform::kStderr, platform::printable("qsort: " + std::string(problem)) + "\n\n");
  write_all(platform::kStderr, kUsage);
  platform::exit_process(2);
}

// The name of the sorted copy, once the run holds its lock.
std::string g_copy;

// One line on standard error: what failed, on which file and where its
// name leads, and why. A copy under the lock of the run goes: this run's,
// or one that a run that died left.
[[noreturn]] void fail(std::string_view what, std::string_view name, platform::ErrorCode err) {
  if (!g_copy.empty()) platform::erase_file(g_copy);
  platform::report_failure("qsort", what, name, err, {},
                           platform::describe_error(err) + "; the file is unchanged");
  platform::exit_process(1);
}

std::string temporary_name(const std::string& name) {
  size_t base = name.find_last_of("\\/:");
  base = base == std::string::npos ? 0 : base + 1;
  size_t dot = name.rfind('.');
  std::string stem = dot == std::string::npos || dot < base ? name : name.substr(0, dot);
  std::string extension = name.substr(stem.size());
  bool clash = extension.size() == 4 && extension.compare(0, 3, ".$$") == 0;
  return stem + (clash ? ".$q$" : ".$$$");
}

// One run at a time in the file's directory: before the file is looked at,
// the run takes its lock on the name of the sorted copy, which takes the
// file's place last (on Windows a run that only looked at the file while
// another replaced it would make that replacement fail). A run that finds
// the lock held ends with 33, having changed nothing; a run that cannot
// read the file erases the copy again.
void lock_the_copy(const std::string& name) {
  std::string copy = temporary_name(name);
  if (platform::ErrorCode err = platform::lock_run(copy, platform::OpenMode::Temporary)) {
    if (err != platform::kLockViolation) fail("write the sorted copy of", name, err);
    platform::report_failure("qsort", "lock", copy, err);
    platform::exit_process(err);
  }
  g_copy = copy;
}

std::string read_whole(const std::string& name) {
  platform::Handle handle;
  if (platform::ErrorCode err = platform::open_file(name, platform::OpenMode::Read, &handle))
    fail("open", name, err);
  // The size known ahead saves growing the text as it comes in; the file is
  // still read to its end, whatever its size turns out to be.
  uint64_t size = 0;
  if (platform::seek_file(handle, 0, platform::Whence::End, &size) != platform::kOk) {
    size = 0;  // no size known: the text grows as it comes
  } else if (platform::ErrorCode err = platform::seek_file(handle, 0, platform::Whence::Begin, nullptr)) {
    platform::close_file(handle);
    fail("read", name, err);
  }
  std::string data;
  constexpr uint32_t kChunk = 1 << 20;
  if (size < UINT32_MAX - kChunk) data.reserve(size + kChunk);
  for (;;) {
    size_t have = data.size();
    data.resize(have + kChunk);
    uint32_t got = 0;
    platform::ErrorCode err = platform::read_file(handle, data.data() + have, kChunk, &got);
    data.resize(have + got);
    if (err) {
      platform::close_file(handle);
      fail("read", name, err);
    }
    if (got == 0) break;
    if (data.size() > UINT32_MAX - kChunk) {
      platform::close_file(handle);
      fail("read", name, platform::kGeneralFailure);
    }
  }
  platform::close_file(handle);
  return data;
}

void write_sorted(const std::string& name, const std::string& data, const std::vector<Line>& lines,
                  const std::vector<uint32_t>& order, size_t end_mark) {
  // A last line without a line end gets one when another line follows it.
  const char* line_end = "\r\n";
  if (lines[0].length == lines[0].content + 1) line_end = "\n";
  std::string out;
  out.reserve(data.size() + 2);
  for (size_t i = 0; i < order.size(); ++i) {
    const Line& line = lines[order[i]];
    out.append(data, line.offset, line.length);
    if (line.length == line.content && i + 1 < order.size()) out += line_end;
  }
  if (end_mark) out += '\x1A';

  const std::string& temp = g_copy;
  platform::Handle handle;
  if (platform::ErrorCode err = platform::open_file(temp, platform::OpenMode::Temporary, &handle))
    fail("write the sorted copy of", name, err);
  platform::ErrorCode err = platform::kOk;
  size_t done = 0;
  while (done < out.size() && !err) {
    uint32_t ask = static_cast<uint32_t>(std::min<size_t>(out.size() - done, 1 << 20));
    uint32_t written = 0;
    err = platform::write_file(handle, out.data() + done, ask, &written);
    done += written;
    if (!err && written == 0) err = platform::kDiskWrite;
  }
  if (!err) err = platform::flush_file(handle);
  platform::ErrorCode close_err = platform::close_file(handle);
  if (!err) err = close_err;
  bool renamed = false;
  if (!err) {
    err = platform::replace_file(temp, name);
    // The copy, now the file, may be replaced by the next run at once.
    if (!err) platform::release_run_locks();
    // A copy no longer beside the file has been renamed over it: only the
    // flush of the directory failed, and the file is already sorted.
    renamed = err && platform::erase_file(temp) == platform::kFileNotFound;
  } else {
    platform::erase_file(temp);
  }
  if (renamed) {
    write_all(platform::kStderr,
              platform::printable("qsort: " + name + " (" + platform::describe_lookup(platform::look_up_name(name)) +
                                  ") is sorted, but its directory could not be flushed to disk: " +
                                  platform::describe_error(err)) +
                  "\n");
    platform::exit_process(1);
  }
  if (err) fail("write the sorted copy of", name, err);
}

// The key switches and the one file name of the command line; bad usage
// ends the run with the usage text.
void take_arguments(int argc, char** argv, std::vector<Key>* keys, std::string* name) {
  bool have_name = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!arg.empty() && arg[0] == '/') {
      Key key;
      if (!parse_key(arg, &key)) usage("bad key switch: " + std::string(arg));
      if (keys->size() == kMaxKeys) usage("more than 8 keys");
      keys->push_back(key);
    } else if (arg.empty()) {
      usage("empty file name");
    } else if (have_name) {
      usage("more than one file named");
    } else {
      *name = arg;
      have_name = true;
    }
  }
  if (!have_name) usage(argc > 1 ? "no file named" : "");
}
}  // namespace

int main(int argc, char** argv) {
  platform::answer_help_or_version(argc, argv, "qsort", kUsage);
  platform::start_process(platform::BreakHandling::EndsProcess);
  std::vector<Key> keys;
  std::string name;
  take_arguments(argc, argv, &keys, &name);
  lock_the_copy(name);
  std::string data = read_whole(name);
  size_t end_mark = 0;
  std::vector<Line> lines = split_lines(data, &end_mark);
  if (lines.empty()) {  // nothing to put in order
    platform::erase_file(g_copy);
    return 0;
  }
  std::vector<uint32_t> order;
  sort_lines(data, lines, keys, order, platform::usable_processors());
  write_sorted(name, data, lines, order, end_mark);
  return 0;
}

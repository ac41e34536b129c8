// The helpers that are the same on every host; what differs is in
// posix/host_support.cpp and win32/host_support.cpp.
#include "tests/support/test_support.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// Holds the scratch-directory guards, byte-level file access, tree snapshots and fixture text that
// the tests share. Paths handed in by a test pass through file_system_path, which each host
// defines, before the standard library sees them. The snapshots state_of and files_below fetch
// contents with read_bytes, so a file that cannot be opened throws out of them too; enter and
// exists answer with a bool instead.
bool under_emulator() { return BBS_TESTS_UNDER_EMULATOR; }

const char* const kEmulatorHidesFailedStarts =
    "qemu-user starts the child of posix_spawn as a plain fork: a program that cannot be started "
    "shows there as one that ended with status 127, not as a failure to start";

TempDir::~TempDir() {
  std::error_code ec;
  // Give back write permission so that read-only fixtures can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The walk goes down into a directory only at the next increment, so one that a test closed is
    // opened to its owner before it is entered.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

CurrentDirectory::CurrentDirectory() { saved_ = std::filesystem::current_path().string(); }

CurrentDirectory::~CurrentDirectory() {
  std::error_code ec;
  std::filesystem::current_path(saved_, ec);
  // A destructor has no way to report this, and later relative paths would resolve against the
  // wrong directory, so the process ends.
  if (ec) std::abort();
}

bool CurrentDirectory::enter(const std::string& path) {
  std::error_code ec;
  std::filesystem::current_path(file_system_path(path), ec);
  return !ec;
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(file_system_path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(file_system_path(path), std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link whose target is missing still counts as
  // existing.
  return std::filesystem::exists(std::filesystem::symlink_status(file_system_path(path), ec));
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(file_system_path(path)); }

std::vector<std::string> directory_entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(file_system_path(dir)))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string state_of(const std::string& dir) {
  namespace fs = std::filesystem;
  fs::path root = file_system_path(dir);
  std::vector<std::string> lines;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    fs::file_status st = fs::symlink_status(e.path());
    std::string line = fs::relative(e.path(), root).string() + " " + std::to_string(static_cast<int>(st.type())) +
                       " " + std::to_string(static_cast<int>(st.permissions()));
    // last_write_time follows links and would throw on a dangling one, so a link's line ends after
    // its permissions.
    if (st.type() != fs::file_type::symlink)
      line += " " + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    if (st.type() == fs::file_type::regular) line += " " + read_bytes(e.path().string());
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

std::map<std::string, std::string> files_below(const std::string& dir, const std::vector<std::string>& except) {
  std::map<std::string, std::string> files;
  const std::filesystem::path top = file_system_path(dir);
  for (const auto& e : std::filesystem::recursive_directory_iterator(top)) {
    // generic_string puts "/" between the parts on Windows too, so keys and `except` entries read
    // the same on both hosts.
    std::string rel = std::filesystem::relative(e.path(), top).generic_string();
    if (!e.is_regular_file() || std::find(except.begin(), except.end(), rel) != except.end()) continue;
    files[rel] = read_bytes(e.path().string());
  }
  return files;
}

std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// The pointers are taken only once storage_ is complete, since its growth would move the strings.
// One argument gives argc 2 and three pointers, the last null as argv[argc] must be.
Argv::Argv(const std::vector<std::string>& args) : storage_{"prog"} {
  storage_.insert(storage_.end(), args.begin(), args.end());
  for (std::string& s : storage_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

std::string dos_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

// "a\r\n\r\n" gives "a" and an empty line, and empty text gives no line. `end` must not be empty,
// since start moves on only by a line and its end.
std::vector<std::string> split_lines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find(end, start);
    if (stop == std::string::npos) stop = text.size();
    lines.push_back(text.substr(start, stop - start));
    start = stop + end.size();
  }
  return lines;
}

// `name` may hold at most 12 characters, as the fill is an unsigned 12 - size. A count of 7 and
// the name ABC give "007 ABC", nine blanks of fill, one more blank, then the description.
std::string master_record(int count, const std::string& name, const std::string& description) {
  char head[16];
  std::snprintf(head, sizeof head, "%03d ", count);
  return head + name + std::string(12 - name.size(), ' ') + " " + description;
}

std::string marker_file(const std::string& last_line, uint64_t offset, uint64_t length) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a, 64 bits
  // unsigned char keeps bytes above 127 from being sign-extended into the upper bits of the hash.
  for (unsigned char c : last_line.substr(0, 255)) hash = (hash ^ c) * 1099511628211ull;
  char place[64];
  std::snprintf(place, sizeof place, "%llu %llu %016llX", static_cast<unsigned long long>(offset),
                static_cast<unsigned long long>(length), static_cast<unsigned long long>(hash));
  return last_line.substr(0, 15) + "\r\n" + place + "\r\n";
}

std::string marker_file(const std::vector<std::string>& lines, size_t last) {
  uint64_t offset = 0;
  // The 2 is the CR LF: for lines "ab" and "cde" with last = 1, the offset is 4 and the length 5.
  for (size_t i = 0; i < last; ++i) offset += lines[i].size() + 2;
  return marker_file(lines[last], offset, lines[last].size() + 2);
}

}  // namespace testing_support

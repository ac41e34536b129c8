// The POSIX primitives of the DOS name layer. Host names are the bytes the
// directory holds, and DOS takes them as they are.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>

#include "platform/host_names.h"
#include "platform/name_cache.h"
#include "platform/overlay.h"
#include "platform/posix/syscalls.h"

namespace platform::host {

const char kSeparator = '/';
const size_t kNameMax = NAME_MAX;
const size_t kPathMax = PATH_MAX;

bool environment(const char* name, std::string* value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  *value = v;
  return true;
}

bool current_directory(std::string* path) {
  char buf[PATH_MAX];
  if (!sys().getcwd(buf, sizeof buf)) return false;
  *path = buf;
  return true;
}

bool canonical_directory(const std::string& path, std::string* canonical) {
  char buf[PATH_MAX];
  if (!sys().realpath(path.c_str(), buf)) return false;
  *canonical = buf;
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return sys().lstat(path.c_str(), &st) == 0;
}

namespace {

// How many entries of a listing one question about a single name costs as
// much as reading, per file system (its device): on ext4 0.6 to 0.8 µs
// against 0.35 µs an entry; on tmpfs, which keeps no record of names it did
// not find, about 2 µs against 0.3 µs.
uint64_t question_cost(dev_t device, const std::string& path) {
  static std::unordered_map<dev_t, uint64_t> costs;
  if (auto it = costs.find(device); it != costs.end()) return it->second;
  struct statfs fs;
  uint64_t cost = sys().statfs(path.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC ? 7 : 3;
  if (costs.size() < 64) costs.emplace(device, cost);
  return cost;
}

// A directory of fewer entries is listed: its listing costs a few
// questions, and then answers every name.
constexpr uint64_t kFewestAsked = 512;

}  // namespace

bool directory_id(const std::string& path, DirectoryId* id, uint64_t* questions) {
  struct stat st;
  if (sys().stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  *id = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (questions) {
    // ext4 and tmpfs take 20 to 40 bytes a short name in a directory's size.
    uint64_t entries = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) / 32 : 0;
    *questions = entries < kFewestAsked ? 0 : entries / question_cost(st.st_dev, path);
  }
  return true;
}

const bool kDosNamesAreHostNames = true;

std::string host_name_of(std::string_view dos_name) { return std::string(dos_name); }

bool dos_name_of(std::string_view host_name, std::string* dos_name) {
  *dos_name = std::string(host_name);
  return true;
}

struct DirectoryReading {
  DIR* dir;
};

DirectoryReading* open_reading(const std::string& dir) {
  DIR* d = sys().opendir(dir.c_str());
  // Out of open files while directories are kept open for their flushes:
  // those are closed, and the open tried once more.
  if (!d && (errno == EMFILE || errno == ENFILE) && release_kept_directories()) d = sys().opendir(dir.c_str());
  return d ? new DirectoryReading{d} : nullptr;
}

Next read_next(DirectoryReading* reading, std::string_view* host_name, std::string_view* dos_name,
               ErrorCode* failure) {
  errno = 0;
  struct dirent* e = sys().readdir(reading->dir);
  if (!e) {
    if (errno == 0) return Next::End;
    *failure = dos_error(errno);
    return Next::Failed;
  }
  *host_name = *dos_name = e->d_name;
  return Next::Entry;
}

void close_reading(DirectoryReading* reading) {
  sys().closedir(reading->dir);
  delete reading;
}

struct EntryProbe {
  int fd;
};

EntryProbe* open_probe(const std::string& dir) {
  // A dry run's overlay answers for names by their paths (its entries in
  // the call table), not relative to a directory: its directories are listed.
  if (overlay::on()) return nullptr;
  int fd = sys().open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  return fd < 0 ? nullptr : new EntryProbe{fd};
}

Presence probe(EntryProbe* probe, const std::string& name) {
  struct stat st;
  if (sys().fstatat(probe->fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Absent : Presence::Unknown;
}

void close_probe(EntryProbe* probe) {
  sys().close(probe->fd);
  delete probe;
}

void write_standard_error(std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = sys().write(2, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

}  // namespace platform::host

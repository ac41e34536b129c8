// The POSIX primitives of the DOS name layer. Host names are the bytes the
// directory holds, and DOS takes them as they are.
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/host_names.h"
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

bool is_directory(const std::string& path) {
  struct stat st;
  return sys().stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string host_name_of(std::string_view dos_name) { return std::string(dos_name); }

bool dos_name_of(std::string_view host_name, std::string* dos_name) {
  *dos_name = std::string(host_name);
  return true;
}

Listing list_directory(const std::string& dir, const EntrySink& take, ErrorCode* failure) {
  DIR* d = sys().opendir(dir.c_str());
  if (!d) return Listing::NotOpened;
  int error = 0;
  for (;;) {
    errno = 0;
    struct dirent* e = sys().readdir(d);
    if (!e) {
      error = errno;
      break;
    }
    if (take(e->d_name, e->d_name)) break;
  }
  sys().closedir(d);
  if (!error) return Listing::Read;
  *failure = dos_error(error);
  return Listing::Failed;
}

}  // namespace platform::host

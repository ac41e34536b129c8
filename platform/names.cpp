// DOS names on the host.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/syscalls.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Canonical host path of a directory, or empty when it does not exist.
std::string canonical(const char* path) {
  char buf[PATH_MAX];
  if (!sys().realpath(path, buf)) return {};
  return buf;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (!sys().getcwd(buf, sizeof buf)) return {};
  return buf;
}

bool inside(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// The mapped drive whose host directory holds `cwd` (the deepest one).
std::string current_drive_root(const std::string& cwd) {
  std::string best;
  for (char d = 'A'; d <= 'Z'; ++d) {
    char var[] = "DOSDRIVE_X";
    var[9] = d;
    const char* value = std::getenv(var);
    if (!value || !*value) continue;
    std::string root = canonical(value);
    if (!root.empty() && inside(cwd, root) && root.size() > best.size()) best = root;
  }
  return best;
}

// Finds `name` in host directory `dir`: the exact spelling first, else the
// first case-blind match in byte order. Returns false when nothing matches.
bool match_component(const std::string& dir, const std::string& name, std::string* found) {
  struct stat st;
  std::string exact = dir == "/" ? "/" + name : dir + "/" + name;
  if (sys().lstat(exact.c_str(), &st) == 0) {
    *found = name;
    return true;
  }
  DIR* d = sys().opendir(dir.c_str());
  if (!d) return false;
  bool any = false;
  while (struct dirent* e = sys().readdir(d)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    if (same_blind(entry, name) && (!any || entry < std::string_view(*found))) {
      *found = std::string(entry);
      any = true;
    }
  }
  sys().closedir(d);
  return any;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

}  // namespace

ErrorCode resolve_name(std::string_view dos, std::string* host_path) {
  if (dos.find('\0') != std::string_view::npos) return kPathNotFound;
  std::string cwd = current_directory();
  if (cwd.empty()) return kPathNotFound;

  std::string floor;  // ".." never climbs above this
  std::string base;   // where the name starts
  std::string_view rest = dos;
  bool has_drive = dos.size() >= 2 && dos[1] == ':' &&
                   ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
  if (has_drive) {
    char var[] = "DOSDRIVE_X";
    var[9] = static_cast<char>(dos[0] & ~0x20);
    const char* value = std::getenv(var);
    if (!value || !*value) return kPathNotFound;
    floor = canonical(value);
    if (floor.empty()) return kPathNotFound;
    rest.remove_prefix(2);
    base = (!rest.empty() && is_separator(rest[0])) || !inside(cwd, floor) ? floor : cwd;
  } else if (!rest.empty() && is_separator(rest[0])) {
    floor = current_drive_root(cwd);
    if (floor.empty()) return kPathNotFound;
    base = floor;
  } else {
    floor = current_drive_root(cwd);
    if (floor.empty()) floor = cwd;
    base = cwd;
  }

  // Components of the base below the floor, so ".." can pop them.
  std::vector<std::string> parts;
  {
    std::string below = base.substr(floor == "/" ? 0 : floor.size());
    size_t i = 0;
    while (i < below.size()) {
      size_t j = below.find('/', i);
      if (j == std::string::npos) j = below.size();
      if (j > i) parts.push_back(below.substr(i, j - i));
      i = j + 1;
    }
  }

  std::vector<std::string> given;
  {
    size_t i = 0;
    while (i <= rest.size()) {
      size_t j = i;
      while (j < rest.size() && !is_separator(rest[j])) ++j;
      std::string comp(rest.substr(i, j - i));
      if (comp == "..") {
        if (!given.empty()) given.pop_back();
        else if (!parts.empty()) parts.pop_back();
      } else if (!comp.empty() && comp != ".") {
        given.push_back(comp);
      }
      i = j + 1;
    }
  }

  std::string dir = floor;
  for (const std::string& p : parts) dir = join(dir, p);
  for (size_t k = 0; k < given.size(); ++k) {
    if (given[k].size() > NAME_MAX) return kPathNotFound;
    std::string found;
    bool last = k + 1 == given.size();
    if (!match_component(dir, given[k], &found)) {
      if (!last) return kPathNotFound;
      found = given[k];
    } else if (!last) {
      struct stat st;
      std::string sub = join(dir, found);
      // stat follows links, so a linked directory serves as one
      if (sys().stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kPathNotFound;
    }
    dir = join(dir, found);
  }
  if (dir.size() >= PATH_MAX) return kPathNotFound;
  *host_path = dir;
  return kOk;
}

ErrorCode host_spelling(std::string_view dos_name, std::string* spelled) {
  std::string host;
  ErrorCode err = resolve_name(dos_name, &host);
  if (err) return err;
  size_t cut = dos_name.size();
  while (cut > 0 && !is_separator(dos_name[cut - 1]) &&
         !(cut == 2 && dos_name[1] == ':'))
    --cut;
  *spelled = std::string(dos_name.substr(0, cut)) + host.substr(host.rfind('/') + 1);
  return kOk;
}

}  // namespace platform

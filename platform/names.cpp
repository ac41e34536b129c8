// DOS names on the host: the walk from a drive's host directory down the
// components of the name. Which entry of a directory a component means is
// decided by name_rules.h; this file only lists the directories, through
// the host's primitives of host_names.h.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_names.h"
#include "platform/name_rules.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool ends_in_separator(const std::string& path) { return !path.empty() && path.back() == host::kSeparator; }

// Canonical host path of a directory, or empty when it does not exist.
std::string canonical(const std::string& path) {
  std::string out;
  if (!host::canonical_directory(path, &out)) return {};
  return out;
}

std::string current_directory() {
  std::string cwd;
  if (!host::current_directory(&cwd)) return {};
  return cwd;
}

std::string drive_variable(const char* name) {
  std::string value;
  if (!host::environment(name, &value)) return {};
  return value;
}

bool inside(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || ends_in_separator(root) || path[root.size()] == host::kSeparator);
}

// The mapped drive whose host directory holds `cwd` (the deepest one).
std::string current_drive_root(const std::string& cwd) {
  std::string best;
  for (char d = 'A'; d <= 'Z'; ++d) {
    char var[] = "DOSDRIVE_X";
    var[9] = d;
    std::string value = drive_variable(var);
    if (value.empty()) continue;
    std::string root = canonical(value);
    if (!root.empty() && inside(cwd, root) && root.size() > best.size()) best = root;
  }
  return best;
}

std::string join(const std::string& dir, const std::string& name) {
  return ends_in_separator(dir) ? dir + name : dir + host::kSeparator + name;
}

enum class Match { Found, None, Failed };

// Finds the entry of host directory `dir` that the DOS component `name`
// means, reading the directory in the host's listing order up to the entry
// chosen. A directory that cannot be opened for listing takes the name as
// spelled; a listing that fails part way sets *failure and finds nothing,
// as a name judged new from half a listing could be created beside its twin.
Match match_component(const std::string& dir, const std::string& name, std::string* found,
                      ErrorCode* failure) {
  EntryChoice choice = start_choice(name);
  std::string entry;
  host::Listing listing = host::list_directory(
      dir,
      [&](std::string_view host_name, std::string_view dos_name) {
        bool final = offer_entry(choice, dos_name);
        if (choice.chosen == choice.offered - 1) entry = host_name;
        return final;
      },
      failure);
  if (listing == host::Listing::NotOpened) {
    std::string spelled = host::host_name_of(name);
    if (!host::exists(join(dir, spelled))) return Match::None;
    *found = spelled;
    return Match::Found;
  }
  if (listing == host::Listing::Failed) return Match::Failed;
  if (choice.chosen == SIZE_MAX) return Match::None;
  *found = entry;
  return Match::Found;
}

NameLookup stopped(NameLookup::Stop stop, std::string component = {}, std::string directory = {},
                   ErrorCode code = kPathNotFound) {
  NameLookup l;
  l.stop = stop;
  l.code = code;
  l.component = std::move(component);
  l.directory = std::move(directory);
  return l;
}

}  // namespace

NameLookup look_up_name(std::string_view dos) {
  using Stop = NameLookup::Stop;
  if (dos.find('\0') != std::string_view::npos) return stopped(Stop::BadName);
  std::string cwd = current_directory();
  if (cwd.empty()) return stopped(Stop::NoCurrentDirectory);

  std::string floor;  // ".." never climbs above this
  std::string base;   // where the name starts
  std::string_view rest = dos;
  bool has_drive = dos.size() >= 2 && dos[1] == ':' &&
                   ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
  if (has_drive) {
    char var[] = "DOSDRIVE_X";
    var[9] = static_cast<char>(dos[0] & ~0x20);
    std::string value = drive_variable(var);
    NameLookup drive;
    drive.code = kPathNotFound;
    drive.variable = var;
    if (value.empty()) {
      drive.stop = Stop::DriveNotMapped;
      return drive;
    }
    floor = canonical(value);
    if (floor.empty()) {
      drive.stop = Stop::DriveNotFound;
      drive.directory = value;
      return drive;
    }
    rest.remove_prefix(2);
    base = (!rest.empty() && is_separator(rest[0])) || !inside(cwd, floor) ? floor : cwd;
  } else if (!rest.empty() && is_separator(rest[0])) {
    floor = current_drive_root(cwd);
    if (floor.empty()) return stopped(Stop::NoCurrentDrive, {}, cwd);
    base = floor;
  } else {
    floor = current_drive_root(cwd);
    if (floor.empty()) floor = cwd;
    base = cwd;
  }

  // Components of the base below the floor, so ".." can pop them.
  std::vector<std::string> parts;
  {
    std::string below = base.substr(floor.size());
    size_t i = 0;
    while (i < below.size()) {
      size_t j = below.find(host::kSeparator, i);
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
    if (given[k].size() > host::kNameMax) return stopped(Stop::NameTooLong, given[k], dir);
    std::string found;
    bool last = k + 1 == given.size();
    ErrorCode failure = kOk;
    Match match = match_component(dir, given[k], &found, &failure);
    if (match == Match::Failed) return stopped(Stop::ListingFailed, given[k], dir, failure);
    if (match == Match::None) {
      if (!last) return stopped(Stop::DirectoryNotFound, given[k], dir);
      found = host::host_name_of(given[k]);
    } else if (!last) {
      // through links, so a linked directory serves as one
      if (!host::is_directory(join(dir, found))) return stopped(Stop::NotADirectory, given[k], dir);
    }
    dir = join(dir, found);
  }
  if (dir.size() >= host::kPathMax) return stopped(Stop::NameTooLong, std::string(dos));
  NameLookup resolved;
  resolved.host_path = dir;
  return resolved;
}

ErrorCode resolve_name(std::string_view dos, std::string* host_path) {
  NameLookup lookup = look_up_name(dos);
  if (lookup.stop != NameLookup::Stop::None) return lookup.code;
  *host_path = std::move(lookup.host_path);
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
  std::string last;
  if (!host::dos_name_of(host.substr(host.rfind(host::kSeparator) + 1), &last)) last = dos_name.substr(cut);
  *spelled = std::string(dos_name.substr(0, cut)) + last;
  return kOk;
}

}  // namespace platform

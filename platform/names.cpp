// DOS names on the host: the walk from a drive's host directory down the
// components of the name. Which entry of a directory a component means is
// decided by name_rules.h; this file reads the directories, and keeps for
// the length of the process what it has read:
// - the current directory, and each drive's host directory (again when its
//   DOSDRIVE_X changes);
// - which host paths are directories;
// - each directory's entries in the host's listing order, read once, from
//   the start up to the entry that a lookup means (to the end for a name
//   that means none); later lookups are answered from them, and a lookup
//   that needs more goes on reading where the last one stopped.
// The rules are applied to the entries held exactly as to a fresh listing.
// The process's own creates, erases, renames and replacements update them
// (name_cache.h). What another program changes in a directory meanwhile is
// not seen, except where a name is checked against the host before a file
// is erased or replaced (look_up_checked): a directory found to disagree is
// read again.
// The entries held are bounded: past kMostHeld bytes, the directories used
// longest ago are forgotten, to be read again when a lookup needs them.
// The host is reached only through the primitives of host_names.h, so the
// same walk and the same cache serve every host.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host_names.h"
#include "platform/name_cache.h"
#include "platform/name_rules.h"
#include "platform/platform.h"

namespace platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

uint32_t folded_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(upper_case(c))) * 16777619u;
  return h;
}

bool ends_in_separator(const std::string& path) { return !path.empty() && path.back() == host::kSeparator; }

// Canonical host path of a directory, or empty when it does not exist.
std::string canonical(const std::string& path) {
  std::string out;
  if (!host::canonical_directory(path, &out)) return {};
  return out;
}

bool inside(const std::string& path, const std::string& root) {
  return path.compare(0, root.size(), root) == 0 &&
         (path.size() == root.size() || ends_in_separator(root) || path[root.size()] == host::kSeparator);
}

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (!ends_in_separator(dir)) path += host::kSeparator;
  path += name;
  return path;
}

// --- The entries of one directory ------------------------------------------

constexpr uint32_t kGone = UINT32_MAX;           // an entry this process removed
constexpr size_t kMostHeld = 16u << 20;          // bytes of entries held at the most
constexpr size_t kMostDirectories = 1u << 16;    // host paths known as directories

struct Listing {
  std::string path;               // the host path it is read through
  std::string names;              // the entries' DOS names, each followed by a NUL
  std::vector<uint32_t> entries;  // in listing order: offset of the name, or kGone
  // Where DOS names are not the host's (host::kDosNamesAreHostNames false):
  // each entry's host name, each followed by a NUL, and their offsets.
  std::string host_names;
  std::vector<uint32_t> host_entries;
  uint32_t gone = 0;
  // The entries in 8.3 form by their folded names, for the lookups of names
  // without "~": open addressing, each slot an entry's position + 1. Made
  // when a lookup first searches entries read before it (a directory looked
  // into once never needs it), for the entries up to `tabled_upto`.
  std::vector<uint32_t> table;
  uint32_t tabled = 0;
  uint32_t tabled_upto = 0;
  bool complete = false;  // read to the end
  host::DirectoryReading* stream = nullptr;  // where the reading stopped, to go on from there
  // Short names and hashed names, computed in listing order as far as
  // `shorts_upto` and `hashed_upto`: the first entry of each.
  ShortNames shorts;
  uint32_t shorts_upto = 0;
  std::unordered_map<std::string, uint32_t> by_short;
  uint32_t hashed_upto = 0;
  std::unordered_map<std::string, uint32_t> by_hashed;
  uint64_t last_used = 0;
  // Holds entries this process made, placed at the end: right for every
  // lookup but of hashed names, which two entries may share.
  bool own_entries = false;

  std::string_view name(uint32_t p) const { return std::string_view(names.data() + entries[p]); }
  std::string_view host_name(uint32_t p) const {
    return host::kDosNamesAreHostNames ? name(p) : std::string_view(host_names.data() + host_entries[p]);
  }
  // The memory it holds, beyond what an empty listing holds.
  size_t held() const {
    return names.capacity() + host_names.capacity() - 2 * std::string().capacity() +
           (entries.capacity() + host_entries.capacity() + table.capacity()) * sizeof(uint32_t);
  }
};

using DirectoryId = host::DirectoryId;

std::map<DirectoryId, Listing> g_listings;
std::unordered_map<std::string, DirectoryId> g_directories;  // host path -> the directory
// The listings whose streams are open: a few, so that a walk through a
// directory of areas and into each area goes on reading both where it
// stopped. A new one takes the place of the one looked into longest ago.
constexpr size_t kOpenStreams = 4;
std::vector<Listing*> g_reading;
uint64_t g_tick = 0;
size_t g_held = 0;  // bytes held by all listings
bool g_cwd_known = false;
std::string g_cwd;
struct Drive {
  std::string value;  // DOSDRIVE_X as last seen, empty when not set
  std::string root;   // its canonical host path, empty when it has none
};
Drive g_drives[26];

void close_stream(Listing& l) {
  if (!l.stream) return;
  host::close_reading(l.stream);
  l.stream = nullptr;
  g_reading.erase(std::remove(g_reading.begin(), g_reading.end(), &l), g_reading.end());
}

void forget_shorts(Listing& l) {
  l.shorts = ShortNames{};
  l.shorts_upto = 0;
  l.by_short.clear();
  l.hashed_upto = 0;
  l.by_hashed.clear();
}

// Forgets what the listing holds, to be read again from the top.
void clear(Listing& l) {
  g_held -= l.held();
  close_stream(l);
  std::string path = std::move(l.path);
  l = Listing{};
  l.path = std::move(path);
}

void table_insert(Listing& l, uint32_t p) {
  if ((l.tabled + 1) * 2 > l.table.size()) {
    std::vector<uint32_t> old = std::move(l.table);
    l.table.assign(old.empty() ? 64 : old.size() * 2, 0);
    l.tabled = 0;
    for (uint32_t slot : old)
      if (slot && l.entries[slot - 1] != kGone) table_insert(l, slot - 1);
  }
  size_t mask = l.table.size() - 1;
  size_t i = folded_hash(l.name(p)) & mask;
  while (l.table[i]) i = (i + 1) & mask;
  l.table[i] = p + 1;
  ++l.tabled;
}

void append(Listing& l, std::string_view dos_name, std::string_view host_name) {
  size_t before = l.held();
  l.entries.push_back(static_cast<uint32_t>(l.names.size()));
  l.names.append(dos_name);
  l.names.push_back('\0');
  if (!host::kDosNamesAreHostNames) {
    l.host_entries.push_back(static_cast<uint32_t>(l.host_names.size()));
    l.host_names.append(host_name);
    l.host_names.push_back('\0');
  }
  g_held += l.held() - before;
}

// Puts the entries read since into the table.
void complete_table(Listing& l) {
  size_t before = l.held();
  for (; l.tabled_upto < l.entries.size(); ++l.tabled_upto)
    if (l.entries[l.tabled_upto] != kGone && in_short_form(l.name(l.tabled_upto))) table_insert(l, l.tabled_upto);
  g_held += l.held() - before;
}

// Drops the removed entries once they are many.
void compact(Listing& l) {
  if (l.gone < 64 || l.gone * 2 < l.entries.size()) return;
  Listing fresh;
  fresh.path = l.path;
  fresh.complete = l.complete;
  fresh.last_used = l.last_used;
  fresh.own_entries = l.own_entries;
  size_t before = l.held();
  for (uint32_t p = 0; p < l.entries.size(); ++p)
    if (l.entries[p] != kGone) append(fresh, l.name(p), l.host_name(p));
  g_held -= before;
  close_stream(l);
  l = std::move(fresh);
}

void drop(std::map<DirectoryId, Listing>::iterator it) {
  close_stream(it->second);
  g_held -= it->second.held();
  g_listings.erase(it);
}

// Forgets the listings used longest ago while more than kMostHeld is held.
void bound_held(const Listing* keep) {
  while (g_held > kMostHeld && g_listings.size() > 1) {
    auto oldest = g_listings.end();
    for (auto it = g_listings.begin(); it != g_listings.end(); ++it)
      if (&it->second != keep && (oldest == g_listings.end() || it->second.last_used < oldest->second.last_used))
        oldest = it;
    if (oldest == g_listings.end()) return;
    drop(oldest);
  }
}

enum class Reading { Entry, End, Failed, Unlistable };

// Reads the next entry of the directory into the listing; *name views its
// DOS name. A failure sets *failure.
Reading read_one(Listing& l, std::string_view* name, ErrorCode* failure) {
  if (!l.stream) {
    if (g_reading.size() >= kOpenStreams)
      close_stream(**std::min_element(g_reading.begin(), g_reading.end(), [](const Listing* a, const Listing* b) {
        return a->last_used < b->last_used;
      }));
    l.stream = host::open_reading(l.path);
    if (!l.stream) return Reading::Unlistable;
    g_reading.push_back(&l);
  }
  for (;;) {
    std::string_view host_name;
    host::Next next = host::read_next(l.stream, &host_name, name, failure);
    if (next != host::Next::Entry) {
      close_stream(l);
      if (next == host::Next::Failed) return Reading::Failed;
      l.complete = true;
      size_t before = l.held();
      l.names.shrink_to_fit();
      l.entries.shrink_to_fit();
      l.host_names.shrink_to_fit();
      l.host_entries.shrink_to_fit();
      g_held = g_held - before + l.held();
      return Reading::End;
    }
    if (*name == "." || *name == "..") continue;
    append(l, *name, host_name);
    *name = l.name(static_cast<uint32_t>(l.entries.size() - 1));
    return Reading::Entry;
  }
}

// Short names, and hashed names when `hashed`, of every entry held.
void compute_shorts(Listing& l, bool hashed) {
  for (; l.shorts_upto < l.entries.size(); ++l.shorts_upto)
    if (l.entries[l.shorts_upto] != kGone)
      l.by_short.emplace(next_short_name(l.shorts, l.name(l.shorts_upto)), l.shorts_upto);
  if (!hashed) return;
  for (; l.hashed_upto < l.entries.size(); ++l.hashed_upto)
    if (l.entries[l.hashed_upto] != kGone)
      l.by_hashed.emplace(hashed_short_name(l.name(l.hashed_upto)), l.hashed_upto);
}

// The first entry held that `choice` means for sure, or SIZE_MAX; for a
// name not in 8.3 form, `*blind` gets the first entry spelled so but for
// letter case, which only a complete listing makes the answer.
size_t first_meant(Listing& l, const EntryChoice& c, size_t from, size_t* blind) {
  if (c.alias_form) {
    compute_shorts(l, c.hashed_form);
    size_t best = SIZE_MAX;
    if (auto it = l.by_short.find(c.upper); it != l.by_short.end()) best = it->second;
    if (c.hashed_form)
      if (auto it = l.by_hashed.find(c.upper); it != l.by_hashed.end() && it->second < best) best = it->second;
    return best;
  }
  if (c.short_form) {
    if (from > 0) {  // the one entry read since the table was searched
      size_t p = from;
      return p < l.entries.size() && l.entries[p] != kGone && same_but_case(l.name(static_cast<uint32_t>(p)), c.upper) ? p : SIZE_MAX;
    }
    complete_table(l);
    if (l.table.empty()) return SIZE_MAX;
    size_t mask = l.table.size() - 1, best = SIZE_MAX;
    for (size_t i = folded_hash(c.upper) & mask; l.table[i]; i = (i + 1) & mask) {
      uint32_t p = l.table[i] - 1;
      if (p < best && l.entries[p] != kGone && same_but_case(l.name(p), c.upper)) best = p;
    }
    return best;
  }
  for (size_t p = from; p < l.entries.size(); ++p) {
    if (l.entries[p] == kGone) continue;
    std::string_view n = l.name(static_cast<uint32_t>(p));
    if (n == c.asked) return p;
    if (*blind == SIZE_MAX && same_but_case(n, c.asked)) *blind = p;
  }
  return SIZE_MAX;
}

Listing* listing_at(const std::string& dir, const DirectoryId& id) {
  auto [it, made] = g_listings.try_emplace(id);
  if (made) it->second.path = dir;
  it->second.last_used = ++g_tick;
  return &it->second;
}

// The directory at host path `dir`, known or asked of the host once
// (through links, so a linked directory serves as one); false when it is none.
bool directory_at(const std::string& dir, DirectoryId* id) {
  if (auto it = g_directories.find(dir); it != g_directories.end()) {
    *id = it->second;
    return true;
  }
  if (!host::directory_id(dir, id)) return false;
  if (g_directories.size() >= kMostDirectories) g_directories.clear();
  g_directories.emplace(dir, *id);
  return true;
}

enum class Match { Found, None, Failed };

// The entry of `name` in a directory that cannot be read: the name as
// spelled, when the host has it.
Match as_spelled(const std::string& dir, const std::string& name, std::string* found) {
  std::string spelled = host::host_name_of(name);
  if (!host::exists(join(dir, spelled))) return Match::None;
  *found = spelled;
  return Match::Found;
}

// Finds the entry of host directory `dir` that the DOS component `name`
// means. A directory that cannot be opened for reading takes the name as
// spelled; a reading that fails part way sets *failure and finds nothing, as
// a name judged new from half a listing could be created beside its twin.
Match match_component(const std::string& dir, const std::string& name, bool fresh_aliases, std::string* found,
                      bool* listed, ErrorCode* failure) {
  *listed = false;
  DirectoryId id;
  if (!directory_at(dir, &id)) return as_spelled(dir, name, found);
  Listing& l = *listing_at(dir, id);
  EntryChoice c = start_choice(name);
  if ((c.hashed_form && l.own_entries) || (c.alias_form && fresh_aliases)) clear(l);
  size_t blind = SIZE_MAX;
  size_t p = first_meant(l, c, 0, &blind);
  if (p == SIZE_MAX && !l.complete && !l.stream && !l.entries.empty()) {
    // A reading that was left and closed starts again from the top.
    clear(l);
    blind = SIZE_MAX;
  }
  bool plain = c.short_form && !c.alias_form;
  std::string_view read;
  while (p == SIZE_MAX && !l.complete) {
    Reading r = read_one(l, &read, failure);
    if (r == Reading::Unlistable) {
      drop(g_listings.find(id));
      return as_spelled(dir, name, found);
    }
    if (r == Reading::Failed) {
      drop(g_listings.find(id));
      return Match::Failed;
    }
    if (r == Reading::End) break;
    if (!plain) p = first_meant(l, c, l.entries.size() - 1, &blind);
    else if (same_but_case(read, c.upper)) p = l.entries.size() - 1;
  }
  if (p == SIZE_MAX && l.complete) p = blind;
  *listed = l.complete || p != SIZE_MAX;
  Match m = Match::None;
  if (p != SIZE_MAX) {
    *found = std::string(l.host_name(static_cast<uint32_t>(p)));
    m = Match::Found;
  }
  bound_held(&l);
  return m;
}

std::string current_directory() {
  if (!g_cwd_known) {
    if (!host::current_directory(&g_cwd)) return {};
    g_cwd_known = true;
  }
  return g_cwd;
}

// The canonical host directory of drive `letter` (A-Z), or empty; *value
// gets DOSDRIVE_X, empty when it is not set.
const std::string& drive_root(char letter, std::string* value) {
  char var[] = "DOSDRIVE_X";
  var[9] = letter;
  if (!host::environment(var, value)) value->clear();
  Drive& d = g_drives[letter - 'A'];
  if (d.value != *value) {
    d.value = *value;
    d.root = value->empty() ? std::string() : canonical(*value);
  }
  return d.root;
}

// The mapped drive whose host directory holds `cwd` (the deepest one).
std::string current_drive_root(const std::string& cwd) {
  std::string best;
  for (char d = 'A'; d <= 'Z'; ++d) {
    std::string value;
    const std::string& root = drive_root(d, &value);
    if (!root.empty() && inside(cwd, root) && root.size() > best.size()) best = root;
  }
  return best;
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

// The known directory `dir`'s listing, when it holds `dir`'s entries.
Listing* held_listing(const std::string& dir) {
  auto known = g_directories.find(dir);
  if (known == g_directories.end()) return nullptr;
  auto it = g_listings.find(known->second);
  return it == g_listings.end() ? nullptr : &it->second;
}

// Position of the live entry whose host name is exactly `host_name`, or SIZE_MAX.
size_t entry_spelled(Listing& l, std::string_view host_name) {
  if (!host::kDosNamesAreHostNames) {
    for (size_t p = 0; p < l.entries.size(); ++p)
      if (l.entries[p] != kGone && l.host_name(static_cast<uint32_t>(p)) == host_name) return p;
    return SIZE_MAX;
  }
  std::string_view name = host_name;
  complete_table(l);
  if (in_short_form(name) && !l.table.empty()) {
    size_t mask = l.table.size() - 1;
    for (size_t i = folded_hash(name) & mask; l.table[i]; i = (i + 1) & mask) {
      uint32_t p = l.table[i] - 1;
      if (l.entries[p] != kGone && l.name(p) == name) return p;
    }
    return SIZE_MAX;
  }
  for (size_t p = 0; p < l.entries.size(); ++p)
    if (l.entries[p] != kGone && l.name(static_cast<uint32_t>(p)) == name) return p;
  return SIZE_MAX;
}

std::string_view base_name(const std::string& host_path) {
  return std::string_view(host_path).substr(host_path.rfind(host::kSeparator) + 1);
}

}  // namespace

std::string directory_of(const std::string& host_path) {
  size_t cut = host_path.rfind(host::kSeparator);
  if (cut == std::string::npos) return host_path;
  std::string dir = host_path.substr(0, cut);
  // A root keeps its separator ("/", "C:\").
  if (dir.find(host::kSeparator) == std::string::npos) dir += host::kSeparator;
  return dir;
}

NameLookup look_up_place(std::string_view dos, NamePlace* place, bool fresh_aliases) {
  using Stop = NameLookup::Stop;
  *place = NamePlace{};
  if (dos.find('\0') != std::string_view::npos) return stopped(Stop::BadName);

  std::string floor;  // ".." never climbs above this
  std::string base;   // where the name starts
  std::string_view rest = dos;
  bool has_drive = dos.size() >= 2 && dos[1] == ':' &&
                   ((dos[0] >= 'A' && dos[0] <= 'Z') || (dos[0] >= 'a' && dos[0] <= 'z'));
  bool rooted = has_drive ? dos.size() > 2 && is_separator(dos[2]) : !dos.empty() && is_separator(dos[0]);
  // The current directory is read only where the name needs it.
  std::string cwd;
  if (!has_drive || !rooted) {
    cwd = current_directory();
    if (cwd.empty()) return stopped(Stop::NoCurrentDirectory);
  }
  if (has_drive) {
    char letter = static_cast<char>(dos[0] & ~0x20);
    std::string value;
    floor = drive_root(letter, &value);
    NameLookup drive;
    drive.code = kPathNotFound;
    drive.variable = std::string("DOSDRIVE_") + letter;
    if (value.empty()) {
      drive.stop = Stop::DriveNotMapped;
      return drive;
    }
    if (floor.empty()) {
      drive.stop = Stop::DriveNotFound;
      drive.directory = value;
      return drive;
    }
    rest.remove_prefix(2);
    base = rooted || !inside(cwd, floor) ? floor : cwd;
  } else if (rooted) {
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
  bool listed = false, existing = false;
  for (size_t k = 0; k < given.size(); ++k) {
    if (given[k].size() > host::kNameMax) return stopped(Stop::NameTooLong, given[k], dir);
    std::string found;
    bool last = k + 1 == given.size();
    ErrorCode failure = kOk;
    Match match = match_component(dir, given[k], fresh_aliases, &found, &listed, &failure);
    if (match == Match::Failed) return stopped(Stop::ListingFailed, given[k], dir, failure);
    existing = match == Match::Found;
    if (!existing) {
      if (!last) return stopped(Stop::DirectoryNotFound, given[k], dir);
      found = host::host_name_of(given[k]);
    } else if (!last) {
      DirectoryId id;
      if (!directory_at(join(dir, found), &id)) return stopped(Stop::NotADirectory, given[k], dir);
    }
    dir = join(dir, found);
  }
  if (dir.size() >= host::kPathMax) return stopped(Stop::NameTooLong, std::string(dos));
  place->listed = !given.empty() && listed;
  place->existing = !given.empty() && existing;
  place->host_path = dir;
  NameLookup resolved;
  resolved.host_path = std::move(dir);
  return resolved;
}

NameLookup look_up_checked(std::string_view dos, NamePlace* place,
                           const std::function<bool(const std::string&)>& present, bool* is_present) {
  for (int attempt = 0;; ++attempt) {
    NameLookup lookup = look_up_place(dos, place, true);
    if (lookup.stop != NameLookup::Stop::None) return lookup;
    *is_present = present(place->host_path);
    if (attempt == 1 || !place->listed || (place->existing && *is_present)) return lookup;
    forget_directory(directory_of(place->host_path));
  }
}

NameLookup look_up_name(std::string_view dos) {
  NamePlace place;
  return look_up_place(dos, &place);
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
  if (!host::dos_name_of(base_name(host), &last)) last = dos_name.substr(cut);
  *spelled = std::string(dos_name.substr(0, cut)) + last;
  return kOk;
}

void note_created(const NamePlace& place) {
  Listing* l = held_listing(directory_of(place.host_path));
  if (!l) return;
  std::string_view host_name = base_name(place.host_path);
  if (entry_spelled(*l, host_name) != SIZE_MAX) return;
  std::string dos_name;
  if (!host::dos_name_of(host_name, &dos_name)) {  // DOS cannot spell it: read again
    forget_directory(directory_of(place.host_path));
    return;
  }
  std::string_view name = dos_name;
  // Where the host lists a new entry is not known. A name in 8.3 form
  // without "~" that meant no entry changes no other entry's short name and
  // gets its own, wherever it stands; any other is read again.
  if (!l->complete || !in_short_form(name) || name.find('~') != std::string_view::npos) {
    forget_directory(directory_of(place.host_path));
    return;
  }
  append(*l, name, host_name);
  l->own_entries = true;
  bound_held(l);
}

void note_removed(const NamePlace& place) {
  Listing* l = held_listing(directory_of(place.host_path));
  if (!l) return;
  size_t p = entry_spelled(*l, base_name(place.host_path));
  if (p == SIZE_MAX) return;
  l->entries[p] = kGone;
  ++l->gone;
  // The short names of the entries after it may change: computed again.
  forget_shorts(*l);
  compact(*l);
}

void forget_directory(const std::string& dir) {
  DirectoryId id;
  auto known = g_directories.find(dir);
  if (known != g_directories.end()) id = known->second;
  else if (!host::directory_id(dir, &id)) return;
  if (auto it = g_listings.find(id); it != g_listings.end()) drop(it);
}

void forget_names() {
  release_kept_directories();
  for (auto& [id, l] : g_listings) close_stream(l);
  g_listings.clear();
  g_directories.clear();
  g_reading.clear();
  g_held = 0;
  g_cwd_known = false;
  g_cwd.clear();
  for (Drive& d : g_drives) d = Drive{};
}

std::string interpreter() {
  std::string comspec;
  if (!host::environment("COMSPEC", &comspec)) comspec.clear();
  return comspec;
}

}  // namespace platform

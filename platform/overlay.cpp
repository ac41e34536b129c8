// The overlay of a dry run: with PLATFORM_OVERLAY naming a scratch folder,
// a whole run happens while the board stays as it was, to the byte, the
// name and the time stamp.
//
// Where it sits: in the call table of the host's layer, in front of the
// host's own entries, as a shim sits in front of an SQLite VFS. Every call
// that names a host path (open, stat, unlink, rename, listing a directory,
// ...) goes to an entry of the host's overlay_calls.cpp, which asks this
// file where that path stands now and hands the host the answer. Calls on
// an open file (read, write, seek, flush) need nothing: a file opened for
// writing is always the run's own copy in the scratch folder, and a file
// of the board is only ever opened for reading. So the file services, the
// name walk with its cache and the fault plan above the table work and
// count as in a real run, and flushes reach the disk as they would, in the
// scratch folder. A program's lock (lock_run) is taken on an open file
// too: on the board's own file where the board has one, so that it keeps a
// real run of that program out, else on the run's copy. This file is the
// same on every host; it reaches the host through the primitives of
// host_files.h and host_names.h.
//
// What the scratch folder holds (it is shared by the run's processes,
// korvadin, qox and qsort, mervion, one after the other):
// - upper/PATH: the run's copy of the board's file at host path PATH
//   ("/srv/dos/c/x" as upper/srv/dos/c/x, "C:\dos\x" as upper\C\dos\x,
//   "\\server\share\x" as upper\UNC\server\share\x): made when the run
//   first writes, creates or moves a file there, from the board's file
//   when the run keeps its bytes (an append, a record file). It then
//   stands for that name in every read. Directories there only hold files.
// - erased/PATH: an empty file for each entry of the board that the run
//   erased or moved away; the name then stands for nothing unless the run
//   made it again in upper/.
// - moving: a copy on its way to upper/ when the run moves a board file.
// So the overlay holds what the run wrote, never a copy of what it only
// read. In memory it keeps a bounded cache of canonical directories (each
// path is taken by its directory's canonical path, so that every way to a
// file, through links too, leads to one copy) and, while a directory is
// listed, the names of the run's files and erasures in that directory.
//
// A directory lists as the run sees it: the board's entries in the host's
// order, less those erased, a file that the run made again keeping its
// place, then the run's new entries in the order the host lists them in
// upper/. A change is refused where the board would refuse it: a file, or
// a directory for a new or removed entry, that the run may not write
// (host::may_write). A symbolic link on the board is followed through the
// overlay, so a write through a link to a list makes a copy of the list
// it names; a link itself is never copied, and moving one is refused.
//
// What the overlay cannot give as the board would: a file copied into the
// scratch folder has a device and inode of its own there; a file that the
// run moves from the board to another name is a copy; a full disk is the
// scratch folder's, never the board's; and on POSIX the permission bits
// and owner of a board file are never changed through a handle that reads
// it, so replacing a file with a file of the board (which no program does:
// it replaces with the copy it wrote) is refused with 150.
//
// A PLATFORM_OVERLAY that is not a directory of its own (missing, a link,
// no room for upper/ and erased/) keeps the board safe all the same: every
// change is refused as on a write-protected disk.
#include "platform/overlay.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host_files.h"
#include "platform/host_names.h"
#include "platform/platform.h"

namespace platform::overlay {

namespace {

using host::Kind;

bool g_on = false;
bool g_refusing = false;  // PLATFORM_OVERLAY is set but cannot be used
int g_depth = 0;          // PassThrough scopes open
std::string g_root, g_upper, g_erased, g_moving;

constexpr size_t kMostCanonical = 1024;
std::unordered_map<std::string, std::string> g_canonical;  // directory -> its canonical path
std::vector<std::string> g_mirrors;                         // directories made in the scratch folder

const char kSep = host::kSeparator;

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != kSep) path += kSep;
  path += name;
  return path;
}

bool starts_with(const std::string& path, const std::string& prefix) {
  return path.compare(0, prefix.size(), prefix) == 0 &&
         (path.size() == prefix.size() || path[prefix.size()] == kSep);
}

bool is_absolute(std::string_view path) {
  if (kSep == '/') return !path.empty() && path[0] == '/';
  return (path.size() >= 3 && path[1] == ':' && path[2] == kSep) || path.rfind("\\\\", 0) == 0;
}

// Splits a path into its directory and its last component; false when it
// names no entry of a directory (a root, a path ending in a separator).
bool split(const std::string& path, std::string* dir, std::string* name) {
  size_t cut = path.rfind(kSep);
  if (cut == std::string::npos) {
    *dir = ".";
    *name = path;
  } else {
    *dir = path.substr(0, cut);
    if (dir->empty() || (dir->size() == 2 && (*dir)[1] == ':')) *dir += kSep;
    *name = path.substr(cut + 1);
  }
  return !name->empty() && *name != "." && *name != "..";
}

// The canonical path of directory `dir`, asked of the host once.
int canonical_dir(const std::string& dir, std::string* out) {
  if (auto it = g_canonical.find(dir); it != g_canonical.end()) {
    *out = it->second;
    return 0;
  }
  if (!host::canonical_directory(dir, out)) return host::last_error();
  if (g_canonical.size() >= kMostCanonical) g_canonical.clear();
  g_canonical.emplace(dir, *out);
  return 0;
}

// A canonical path as a path below upper/ or erased/.
std::string relative_of(const std::string& key) {
  if (kSep == '/') return key.substr(1);
  if (key.rfind("\\\\", 0) == 0) return "UNC" + key.substr(1);
  return key.substr(0, 1) + key.substr(2);
}

std::string absolute_of(const std::string& relative) {
  if (kSep == '/') return "/" + relative;
  if (relative.rfind("UNC\\", 0) == 0) return "\\" + relative.substr(3);
  return relative.substr(0, 1) + ":" + relative.substr(1);
}

std::string upper_of(const std::string& key) { return join(g_upper, relative_of(key)); }
std::string erased_of(const std::string& key) { return join(g_erased, relative_of(key)); }

bool in_scratch(const std::string& path) { return !g_root.empty() && starts_with(path, g_root); }

// Makes `dir` (inside the scratch folder) and the directories above it.
int make_mirror(const std::string& dir) {
  if (std::find(g_mirrors.begin(), g_mirrors.end(), dir) != g_mirrors.end()) return 0;
  int error = 0;
  if (host::kind_at(dir, &error) != Kind::Directory) {
    std::string above, name;
    if (split(dir, &above, &name) && above != g_root)
      if (int e = make_mirror(above)) return e;
    if (int e = host::make_directory(dir)) return e;
  }
  if (g_mirrors.size() >= kMostCanonical) g_mirrors.clear();
  g_mirrors.push_back(dir);
  return 0;
}

std::string directory_part(const std::string& path) {
  std::string dir, name;
  split(path, &dir, &name);
  return dir;
}

// Where an entry of the board stands now.
enum class Now { Board, Run, Gone };
struct Place {
  std::string key;   // its canonical path
  Now now = Now::Board;
  Kind kind = Kind::None;
  std::string real;  // the host path that holds it (Board, Run)
  bool linked = false;  // reached through a link
};

// The canonical path of the entry `path` names: its directory's canonical
// path and its last component; *entry is false when it names no entry (a
// root).
int key_of(const std::string& path, std::string* key, bool* entry) {
  std::string dir, name;
  *entry = split(path, &dir, &name);
  if (!*entry) return 0;
  std::string canonical;
  if (int e = canonical_dir(dir, &canonical)) return e;
  *key = join(canonical, name);
  return 0;
}

// What the entry at `key` is now, its link not followed. A directory in
// upper/ only holds the run's files: a directory is always the board's.
Place place_at(const std::string& key) {
  Place p;
  p.key = key;
  int error = 0;
  std::string upper = upper_of(key);
  Kind k = host::kind_at(upper, &error);
  if (k != Kind::None && k != Kind::Directory) {
    p.now = Now::Run;
    p.kind = k;
    p.real = upper;
    return p;
  }
  if (host::kind_at(erased_of(key), &error) == Kind::File) {
    p.now = Now::Gone;
    return p;
  }
  p.kind = host::kind_at(key, &error);
  p.real = key;
  return p;
}

bool board_has(const std::string& key) {
  int error = 0;
  return host::kind_at(key, &error) != Kind::None;
}

// The entry that `path` names, through links at its last component when
// `follow` (at most 40, as the host). *entry is false for a path that names
// no entry of a directory.
int resolve(const std::string& path, bool follow, Place* out, bool* entry) {
  std::string key;
  if (int e = key_of(path, &key, entry)) return e;
  if (!*entry) return 0;
  bool linked = false;
  for (int hops = 0;; ++hops) {
    Place p = place_at(key);
    p.linked = linked;
    if (!follow || p.kind != Kind::Link) {
      *out = p;
      return 0;
    }
    if (hops == 40) return host::kErrorLoop;
    std::string text;
    int error = 0;
    if (!host::link_text(p.real, &text, &error)) return error;
    std::string target = is_absolute(text) ? text : join(directory_part(key), text);
    if (int e = key_of(target, &key, entry)) return e;
    if (!*entry) return host::kErrorNotFound;
    linked = true;
  }
}

// Copies the board's file at `key` to `to` by way of the moving file, so
// that `to` holds either what it held or the whole copy.
int copy_over(const std::string& key, const std::string& to) {
  host::remove_file(g_moving);
  if (int e = host::copy_file(key, g_moving, true)) return e;
  if (int e = host::move_file(g_moving, to)) {
    host::remove_file(g_moving);
    return e;
  }
  return 0;
}

// Marks the board's entry at `key` as gone, when the board has one.
int mark_erased(const std::string& key) {
  if (!board_has(key)) return 0;
  std::string mark = erased_of(key);
  if (int e = make_mirror(directory_part(mark))) return e;
  return host::make_empty_file(mark);
}

bool sorted_has(const std::vector<std::string>& names, const std::string& name) {
  return std::binary_search(names.begin(), names.end(), name);
}

// The names of the files in directory `dir` of the scratch folder, in the
// host's order; none when it is not there.
std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  int error = 0;
  if (host::kind_at(dir, &error) != Kind::Directory) return names;
  host::DirectoryReading* r = host::open_reading(dir);
  if (!r) return names;
  std::string_view host_name, dos_name;
  ErrorCode failure = kOk;
  while (host::read_next(r, &host_name, &dos_name, &failure) == host::Next::Entry) {
    if (host_name == "." || host_name == "..") continue;
    if (host::kind_at(join(dir, host_name), &error) == Kind::Directory) continue;
    names.emplace_back(host_name);
  }
  host::close_reading(r);
  return names;
}

}  // namespace

PassThrough::PassThrough() { ++g_depth; }
PassThrough::~PassThrough() { --g_depth; }

bool active() { return g_on && g_depth == 0; }
bool on() { return g_on; }

void start() {
  if (g_on) return;
  std::string value;
  if (!host::environment("PLATFORM_OVERLAY", &value) || value.empty()) return;
  PassThrough pass;
  int error = 0;
  std::string root;
  bool usable = host::kind_at(value, &error) == Kind::Directory && host::canonical_directory(value, &root);
  if (usable) {
    g_root = root;
    g_upper = join(root, "upper");
    g_erased = join(root, "erased");
    g_moving = join(root, "moving");
    for (const std::string* dir : {&g_upper, &g_erased})
      usable = usable && host::make_directory(*dir) == 0 && host::kind_at(*dir, &error) == Kind::Directory;
  }
  if (!usable) {
    g_root.clear();
    g_refusing = true;
    host::write_standard_error("PLATFORM_OVERLAY: " + value +
                               " is not a directory that can hold a dry run's files: every change is refused\n");
  }
  host::install_overlay_calls();
  g_on = true;
}

void stop() {
  if (!g_on) return;
  // What the name layer read through the overlay, its open listings too.
  forget_names();
  host::remove_overlay_calls();
  g_on = g_refusing = false;
  g_root.clear();
  g_upper.clear();
  g_erased.clear();
  g_moving.clear();
  g_canonical.clear();
  g_mirrors.clear();
}

int for_reading(const std::string& path, bool follow, std::string* real) {
  *real = path;
  if (g_refusing || in_scratch(path)) return 0;
  PassThrough pass;
  Place p;
  bool entry;
  // A path that leads nowhere on the board is handed on: the host's
  // answer is the one a real run gets.
  if (resolve(path, follow, &p, &entry) != 0 || !entry) return 0;
  if (p.now == Now::Gone) return host::kErrorNotFound;
  if (p.now == Now::Run) *real = p.real;
  else if (p.linked) *real = p.key;
  return 0;
}

int for_writing(const std::string& path, const Writing& how, std::string* real) {
  *real = path;
  if (g_refusing) return host::kErrorWriteProtected;
  if (in_scratch(path)) return 0;
  PassThrough pass;
  Place p;
  bool entry;
  if (int e = resolve(path, how.follow, &p, &entry)) return e;
  if (!entry) return 0;  // a directory: the host refuses to write it
  if (p.kind == Kind::Link) return host::kErrorLoop;  // not followed: no file is written through it
  if (p.kind == Kind::Directory || p.kind == Kind::Other) {
    *real = p.real;
    return 0;
  }
  if (p.now == Now::Run) {
    if (how.exclusive) return host::kErrorExists;
    *real = p.real;
    return 0;
  }
  bool there = p.now == Now::Board && p.kind == Kind::File;
  if (there && how.exclusive) return host::kErrorExists;
  if (!there && !how.create) return host::kErrorNotFound;
  // Refused where the board would refuse the run: a file, or a directory
  // for a new entry, that the run may not write.
  if (int e = host::may_write(there ? p.key : directory_part(p.key))) return e;
  std::string upper = upper_of(p.key);
  if (int e = make_mirror(directory_part(upper))) return e;
  // The copy takes the board file's permission bits even when emptied, as
  // the host keeps them for a file that is emptied in its place.
  if (there)
    if (int e = host::copy_file(p.key, upper, how.keep)) return e;
  *real = upper;
  return 0;
}

int erase(const std::string& path) {
  if (g_refusing) return host::kErrorWriteProtected;
  if (in_scratch(path)) return host::remove_file(path);
  PassThrough pass;
  Place p;
  bool entry;
  if (int e = resolve(path, false, &p, &entry)) return e;
  if (!entry || p.kind == Kind::Directory) return host::kErrorNotPermitted;
  if (p.now == Now::Gone || p.kind == Kind::None) return host::kErrorNotFound;
  if (int e = host::may_write(directory_part(p.key))) return e;
  // The mark first: a stop between the two leaves the run's copy, which
  // stands for the name as before.
  if (int e = mark_erased(p.key)) return e;
  if (p.now == Now::Run) return host::remove_file(p.real);
  return 0;
}

int move(const std::string& from, const std::string& to, bool replace) {
  if (g_refusing) return host::kErrorWriteProtected;
  PassThrough pass;
  Place src, dst;
  bool entry;
  if (int e = resolve(from, false, &src, &entry)) return e;
  if (!entry) return host::kErrorNotPermitted;
  if (src.now == Now::Gone || src.kind == Kind::None) return host::kErrorNotFound;
  if (int e = resolve(to, false, &dst, &entry)) return e;
  if (!entry) return host::kErrorNotPermitted;
  bool taken = dst.now != Now::Gone && dst.kind != Kind::None;
  if (taken && !replace) return host::kErrorExists;
  if (src.kind != Kind::File || dst.kind == Kind::Directory) return host::kErrorNotPermitted;
  if (src.key == dst.key) return 0;
  for (const Place* end : {&src, &dst})
    if (int e = host::may_write(directory_part(end->key))) return e;
  host::DirectoryId from_dir, to_dir;
  if (host::directory_id(directory_part(src.key), &from_dir) && host::directory_id(directory_part(dst.key), &to_dir) &&
      from_dir.volume != to_dir.volume)
    return host::kErrorNotSameDevice;
  std::string upper = upper_of(dst.key);
  if (int e = make_mirror(directory_part(upper))) return e;
  if (src.now == Now::Run) {
    if (int e = host::move_file(src.real, upper)) return e;
    return mark_erased(src.key);
  }
  if (int e = mark_erased(src.key)) return e;
  return copy_over(src.key, upper);
}

int canonical(const std::string& path, std::string* resolved) {
  PassThrough pass;
  Place p;
  bool entry;
  if (int e = resolve(path, true, &p, &entry)) return e;
  if (!entry || p.kind == Kind::Directory) return canonical_dir(entry ? p.key : path, resolved);
  if (p.now == Now::Gone || p.kind == Kind::None) return host::kErrorNotFound;
  *resolved = p.key;
  return 0;
}

std::string directory_to_flush(const std::string& dir) {
  if (g_refusing || in_scratch(dir)) return dir;
  PassThrough pass;
  std::string canonical;
  if (canonical_dir(dir, &canonical) != 0) return dir;
  std::string mirror = upper_of(canonical);
  int error = 0;
  return host::kind_at(mirror, &error) == Kind::Directory ? mirror : dir;
}

std::string original_of(const std::string& real) {
  if (g_upper.empty() || !starts_with(real, g_upper) || real.size() <= g_upper.size() + 1) return real;
  return absolute_of(real.substr(g_upper.size() + 1));
}

bool on_board(const std::string& real) { return !in_scratch(real); }

// --- Listings ----------------------------------------------------------------

struct Listing {
  host::DirectoryReading* board = nullptr;
  std::vector<std::string> run;  // the run's files in the directory, in the host's order
  std::vector<bool> listed;      // which of them the board's listing gave already
  std::vector<std::string> gone;  // sorted: the board's entries that the run erased
  bool board_done = false;
  size_t next_run = 0;
  std::string name;
};

Listing* open_listing(const std::string& dir, int* error) {
  PassThrough pass;
  auto* l = new Listing;
  l->board = host::open_reading(dir);
  if (!l->board) {
    *error = host::last_error();
    delete l;
    return nullptr;
  }
  std::string canonical;
  if (!g_refusing && !in_scratch(dir) && canonical_dir(dir, &canonical) == 0) {
    l->run = files_in(upper_of(canonical));
    l->listed.assign(l->run.size(), false);
    l->gone = files_in(erased_of(canonical));
    std::sort(l->gone.begin(), l->gone.end());
  }
  return l;
}

Next next_entry(Listing* l, std::string* name, int* error) {
  PassThrough pass;
  while (!l->board_done) {
    std::string_view host_name, dos_name;
    ErrorCode failure = kOk;
    host::Next n = host::read_next(l->board, &host_name, &dos_name, &failure);
    if (n == host::Next::Failed) {
      *error = host::last_error();
      return Next::Failed;
    }
    if (n == host::Next::End) {
      l->board_done = true;
      break;
    }
    l->name.assign(host_name);
    auto made = std::find(l->run.begin(), l->run.end(), l->name);
    if (made != l->run.end()) l->listed[made - l->run.begin()] = true;
    else if (sorted_has(l->gone, l->name)) continue;
    *name = l->name;
    return Next::Entry;
  }
  while (l->next_run < l->run.size()) {
    size_t i = l->next_run++;
    if (l->listed[i]) continue;
    *name = l->run[i];
    return Next::Entry;
  }
  return Next::End;
}

void close_listing(Listing* l) {
  PassThrough pass;
  host::close_reading(l->board);
  delete l;
}

}  // namespace platform::overlay

namespace platform {

bool overlay_on() { return overlay::on(); }

ErrorCode open_original(std::string_view dos_name, Handle* handle) {
  ErrorCode err;
  {
    overlay::PassThrough pass;
    err = open_file(dos_name, OpenMode::Read, handle);
  }
  // Directories read past the overlay must not answer later lookups.
  if (overlay::on()) forget_names();
  return err;
}

}  // namespace platform

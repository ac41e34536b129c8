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
// - for a name in 8.3 form without "~" in a large directory not listed yet,
//   what the host answers when asked for each case variant of it: exactly
//   one variant present means that one, none means a new name (below).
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
//
// A listing holds its entries in one string, in listing order: each is the
// length of its DOS name (one byte) and the name, and where DOS names are
// not the host's, the length of its host name (host_length) and the host
// name, or a length of 0 where the two are the same bytes. An entry is known by its offset in that string, so an entry listed
// earlier has the smaller offset. An entry this process removed keeps its
// place with the first byte of its name set to 0 (no name holds a NUL).
// A name of 8.3 form takes its length and one byte, and 4 to 8 more in the
// table that finds the 8.3 names.

constexpr size_t kNone = SIZE_MAX;
constexpr size_t kMostHeld = 16u << 20;        // bytes held of all listings at the most
constexpr size_t kMostDirectories = 1u << 16;  // host paths known as directories
constexpr size_t kLongestName = 255;           // what the length byte holds
// What one element of a hash container holds: its node with a short name,
// and its bucket.
constexpr size_t kMapElement = 64;

// A probe's answer: the case variants of a name that the host has.
struct Probed {
  std::string upper;      // the name asked, letters a-z in upper case
  std::string host_name;  // the one variant present; empty: none
};

struct Listing {
  std::string path;     // the host path it is read through
  std::string entries;  // as above
  uint32_t count = 0;   // entries held, the removed ones included
  uint32_t gone = 0;    // entries removed
  uint32_t last = 0;    // offset of the entry added last
  // The entries in 8.3 form by their folded names, for the lookups of names
  // without "~": open addressing, each slot an entry's offset + 1. Made when
  // a lookup first searches entries read before it (a directory looked into
  // once never needs it), for the entries before offset `tabled_upto`.
  std::vector<uint32_t> table;
  uint32_t tabled = 0;
  uint32_t tabled_upto = 0;
  bool complete = false;                     // read to the end
  host::DirectoryReading* stream = nullptr;  // where the reading stopped, to go on from there
  // Short names and hashed names, computed in listing order up to the
  // offsets `shorts_upto` and `hashed_upto`: the first entry of each.
  ShortNames shorts;
  uint32_t shorts_upto = 0;
  std::unordered_map<std::string, uint32_t> by_short;
  uint32_t hashed_upto = 0;
  std::unordered_map<std::string, uint32_t> by_hashed;
  uint64_t last_used = 0;
  // Holds entries this process made, placed at the end: right for every
  // lookup but of hashed names, which two entries may share.
  bool own_entries = false;
  // Names answered by asking the host for their case variants while nothing
  // of the directory is listed (probe_name), the questions asked, and how
  // many cost as much as its listing (host::directory_id).
  std::vector<Probed> probed;
  uint64_t probe_cost = 0;
  uint64_t questions = 0;

  bool listing_started() const { return count > 0 || complete || stream; }
  size_t end() const { return entries.size(); }
  bool live(size_t p) const { return entries[p + 1] != '\0'; }
  std::string_view name(size_t p) const {
    return std::string_view(entries.data() + p + 1, static_cast<unsigned char>(entries[p]));
  }
  // The host name's length at `at`, after the DOS name, and where its bytes
  // start: a byte of 0 when the host name is the DOS name (no host name is
  // empty), of 1 to 254 for that length, or 255 and two bytes of it.
  size_t host_length(size_t at, size_t* start) const {
    size_t n = static_cast<unsigned char>(entries[at]);
    *start = at + 1;
    if (n < 255) return n;
    *start = at + 3;
    return static_cast<unsigned char>(entries[at + 1]) | size_t{static_cast<unsigned char>(entries[at + 2])} << 8;
  }
  std::string_view host_name(size_t p) const {
    if (host::kDosNamesAreHostNames) return name(p);
    size_t start, n = host_length(p + 1 + static_cast<unsigned char>(entries[p]), &start);
    return n == 0 ? name(p) : std::string_view(entries.data() + start, n);
  }
  // The offset of the entry after the one at `p`.
  size_t next(size_t p) const {
    size_t at = p + 1 + static_cast<unsigned char>(entries[p]);
    if (host::kDosNamesAreHostNames) return at;
    size_t start, n = host_length(at, &start);
    return start + n;
  }
  // The memory it holds.
  size_t held() const {
    return sizeof(Listing) + path.capacity() + entries.capacity() + table.capacity() * sizeof(uint32_t) +
           probed.capacity() * sizeof(Probed) +
           (by_short.size() + by_hashed.size() + shorts.given.size() + shorts.highest.size()) * kMapElement;
  }
};

using DirectoryId = host::DirectoryId;

// A host path known as a directory.
struct KnownDirectory {
  DirectoryId id;
  uint64_t questions = 0;
};

std::map<DirectoryId, Listing> g_listings;
std::unordered_map<std::string, KnownDirectory> g_directories;  // host path -> the directory
// The listings whose streams are open: a few, so that a walk through a
// directory of areas and into each area goes on reading both where it
// stopped. A new one takes the place of the one looked into longest ago.
constexpr size_t kOpenStreams = 4;
std::vector<Listing*> g_reading;
uint64_t g_tick = 0;
size_t g_held = 0;  // bytes held by all listings
NameProbes g_probing = NameProbes::WhereCheaper;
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

// Forgets the short names computed (callers keep g_held).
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
  uint64_t questions = l.questions;
  l = Listing{};
  l.path = std::move(path);
  l.questions = questions;
  g_held += l.held();
}

uint32_t folded_hash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) h = (h ^ static_cast<unsigned char>(upper_case(c))) * 16777619u;
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  return h ^ (h >> 13);
}

// The first slot to look at for `hash` in a table of `slots`.
size_t slot_of(uint32_t hash, size_t slots) { return static_cast<size_t>((uint64_t{hash} * slots) >> 32); }
size_t next_slot(size_t i, size_t slots) { return i + 1 == slots ? 0 : i + 1; }

// Room in the table for `wanted` entries, at most three slots in four
// taken; with `exactly`, no more than a quarter beyond that (callers keep
// g_held).
void reserve_table(Listing& l, size_t wanted, bool exactly = false) {
  size_t fitting = std::max<size_t>(64, wanted + wanted / 3 + 1);
  if (wanted * 4 <= l.table.size() * 3 && !(exactly && l.table.size() > fitting + fitting / 4)) return;
  std::vector<uint32_t> old = std::move(l.table);
  l.table.assign(fitting, 0);
  l.tabled = 0;
  for (uint32_t slot : old) {
    if (!slot || !l.live(slot - 1)) continue;
    ++l.tabled;
    size_t i = slot_of(folded_hash(l.name(slot - 1)), l.table.size());
    while (l.table[i]) i = next_slot(i, l.table.size());
    l.table[i] = slot;
  }
}

void table_insert(Listing& l, size_t p) {
  if ((l.tabled + 1) * 4 > l.table.size() * 3) reserve_table(l, (l.tabled + 1) * 2);
  size_t i = slot_of(folded_hash(l.name(p)), l.table.size());
  while (l.table[i]) i = next_slot(i, l.table.size());
  l.table[i] = static_cast<uint32_t>(p + 1);
  ++l.tabled;
}

// Adds an entry at the end (callers keep g_held).
void append(Listing& l, std::string_view dos_name, std::string_view host_name) {
  l.last = static_cast<uint32_t>(l.entries.size());
  l.entries.push_back(static_cast<char>(dos_name.size()));
  l.entries.append(dos_name);
  if (!host::kDosNamesAreHostNames) {
    size_t n = host_name == dos_name ? 0 : host_name.size();
    if (n < 255) {
      l.entries.push_back(static_cast<char>(n));
    } else {
      l.entries.push_back(static_cast<char>(255));
      l.entries.push_back(static_cast<char>(n & 0xFF));
      l.entries.push_back(static_cast<char>(n >> 8));
    }
    l.entries.append(host_name.substr(0, n));
  }
  ++l.count;
}

// Puts the entries read since into the table.
void complete_table(Listing& l) {
  if (l.tabled_upto == l.end()) return;
  size_t before = l.held();
  size_t adding = 0;
  for (size_t p = l.tabled_upto; p < l.end(); p = l.next(p)) ++adding;
  // A listing still being read gets room for as many again.
  reserve_table(l, l.tabled + (l.complete ? adding : 2 * adding), l.complete);
  for (size_t p = l.tabled_upto; p < l.end(); p = l.next(p))
    if (l.live(p) && in_short_form(l.name(p))) table_insert(l, p);
  l.tabled_upto = static_cast<uint32_t>(l.end());
  g_held += l.held() - before;
}

// Drops the removed entries once they are many.
void compact(Listing& l) {
  if (l.gone < 64 || l.gone * 2 < l.count) return;
  Listing fresh;
  fresh.path = l.path;
  fresh.complete = l.complete;
  fresh.last_used = l.last_used;
  fresh.own_entries = l.own_entries;
  fresh.questions = l.questions;
  for (size_t p = 0; p < l.end(); p = l.next(p))
    if (l.live(p)) append(fresh, l.name(p), l.host_name(p));
  fresh.entries.shrink_to_fit();
  g_held -= l.held();
  close_stream(l);
  l = std::move(fresh);
  g_held += l.held();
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
// DOS name. A failure sets *failure. A listing that starts drops the
// answers of probes: it answers every name.
Reading read_one(Listing& l, std::string_view* name, ErrorCode* failure) {
  if (!l.stream) {
    if (g_reading.size() >= kOpenStreams)
      close_stream(**std::min_element(g_reading.begin(), g_reading.end(), [](const Listing* a, const Listing* b) {
        return a->last_used < b->last_used;
      }));
    l.stream = host::open_reading(l.path);
    if (!l.stream) return Reading::Unlistable;
    g_reading.push_back(&l);
    if (!l.probed.empty()) {
      g_held -= l.held();
      l.probed = {};
      g_held += l.held();
    }
  }
  for (;;) {
    std::string_view host_name;
    host::Next next = host::read_next(l.stream, &host_name, name, failure);
    if (next != host::Next::Entry) {
      close_stream(l);
      if (next == host::Next::Failed) return Reading::Failed;
      l.complete = true;
      g_held -= l.held();
      l.entries.shrink_to_fit();
      if (!l.table.empty()) reserve_table(l, l.tabled, true);  // no room for more kept
      g_held += l.held();
      return Reading::End;
    }
    // No DOS name is longer than a length byte holds, nor empty.
    if (*name == "." || *name == ".." || name->empty() || name->size() > kLongestName) continue;
    size_t capacity = l.entries.capacity();
    append(l, *name, host_name);
    g_held += l.entries.capacity() - capacity;
    *name = l.name(l.last);
    return Reading::Entry;
  }
}

// Short names, and hashed names when `hashed`, of every entry held.
void compute_shorts(Listing& l, bool hashed) {
  size_t before = l.held();
  for (; l.shorts_upto < l.end(); l.shorts_upto = static_cast<uint32_t>(l.next(l.shorts_upto)))
    if (l.live(l.shorts_upto)) l.by_short.emplace(next_short_name(l.shorts, l.name(l.shorts_upto)), l.shorts_upto);
  if (hashed)
    for (; l.hashed_upto < l.end(); l.hashed_upto = static_cast<uint32_t>(l.next(l.hashed_upto)))
      if (l.live(l.hashed_upto)) l.by_hashed.emplace(hashed_short_name(l.name(l.hashed_upto)), l.hashed_upto);
  g_held += l.held() - before;
}

// The entry that an alias means, of the entries held, or kNone.
size_t alias_meant(Listing& l, const EntryChoice& c) {
  compute_shorts(l, c.hashed_form);
  size_t best = kNone;
  if (auto it = l.by_short.find(c.upper); it != l.by_short.end()) best = it->second;
  if (c.hashed_form)
    if (auto it = l.by_hashed.find(c.upper); it != l.by_hashed.end() && it->second < best) best = it->second;
  return best;
}

// Whether the entry at `p` is spelled as a name not in 8.3 form is asked:
// true when exactly; *blind gets the first so spelled but for letter case.
bool long_name_at(const Listing& l, const EntryChoice& c, size_t p, size_t* blind) {
  if (!l.live(p)) return false;
  std::string_view n = l.name(p);
  if (n == c.asked) return true;
  if (*blind == kNone && same_but_case(n, c.asked)) *blind = p;
  return false;
}

// The first entry held that `choice` means for sure, or kNone; for a name
// not in 8.3 form, *blind gets the first entry spelled so but for letter
// case, which only a complete listing makes the answer.
size_t first_meant(Listing& l, const EntryChoice& c, size_t* blind) {
  if (c.alias_form) return alias_meant(l, c);
  if (c.short_form) {
    complete_table(l);
    if (l.table.empty()) return kNone;
    size_t best = kNone, slots = l.table.size();
    for (size_t i = slot_of(folded_hash(c.upper), slots); l.table[i]; i = next_slot(i, slots)) {
      size_t p = l.table[i] - 1;
      if (p < best && l.live(p) && same_but_case(l.name(p), c.upper)) best = p;
    }
    return best;
  }
  for (size_t p = 0; p < l.end(); p = l.next(p))
    if (long_name_at(l, c, p, blind)) return p;
  return kNone;
}

Listing* listing_at(const KnownDirectory& known, const std::string& dir) {
  auto [it, made] = g_listings.try_emplace(known.id);
  Listing& l = it->second;
  if (made) {
    l.path = dir;
    l.questions = known.questions;
    g_held += l.held();
  }
  l.last_used = ++g_tick;
  return &l;
}

// The directory at host path `dir`, known or asked of the host once
// (through links, so a linked directory serves as one); false when it is none.
bool directory_at(const std::string& dir, KnownDirectory* known) {
  if (auto it = g_directories.find(dir); it != g_directories.end()) {
    *known = it->second;
    return true;
  }
  if (!host::directory_id(dir, &known->id, &known->questions)) return false;
  if (g_directories.size() >= kMostDirectories) g_directories.clear();
  g_directories.emplace(dir, *known);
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

// --- Names answered by the host ---------------------------------------------
//
// A name in 8.3 form without "~" means the first entry listed that is
// spelled so but for letter case (name_rules.h). When the host has exactly
// one such case variant, that one is the first in any listing order; when
// it has none, the name means no entry. Such a name is answered without a
// listing, by asking the host for each variant (two to the number of its
// letters), where that costs less than the listing would (the host tells
// how many questions a listing costs), and the questions about one
// directory stop once they have cost as much as its whole listing. With
// several variants present, or a host that cannot tell, the listing
// decides. The answers are kept until the directory is listed or
// forgotten, and follow this process's own changes.

enum class Answer { Found, None, Unknown };

Answer answer_of(const Probed& p, std::string* found) {
  if (p.host_name.empty()) return Answer::None;
  *found = p.host_name;
  return Answer::Found;
}

Answer probe_name(Listing& l, const EntryChoice& c, std::string* found) {
  for (const Probed& p : l.probed)
    if (p.upper == c.upper) return answer_of(p, found);
  if (g_probing == NameProbes::Never || (g_probing == NameProbes::WhereCheaper && l.questions == 0))
    return Answer::Unknown;
  size_t letters[12], count = 0;  // 11 letters at the most in 8.3 form
  for (size_t i = 0; i < c.upper.size() && count < 12; ++i)
    if (c.upper[i] >= 'A' && c.upper[i] <= 'Z') letters[count++] = i;
  uint64_t variants = uint64_t{1} << count;
  if (g_probing == NameProbes::WhereCheaper && l.probe_cost + variants > l.questions) return Answer::Unknown;
  host::EntryProbe* probe = host::open_probe(l.path);
  if (!probe) return Answer::Unknown;
  l.probe_cost += variants;
  Probed answer{c.upper, {}};
  int present = 0;
  std::string variant = c.upper;
  for (uint64_t mask = 0; mask < variants && present < 2; ++mask) {
    for (size_t b = 0; b < count; ++b)
      variant[letters[b]] = static_cast<char>(mask >> b & 1 ? c.upper[letters[b]] - 'A' + 'a' : c.upper[letters[b]]);
    std::string host_name = host::host_name_of(variant);
    host::Presence there = host::probe(probe, host_name);
    if (there == host::Presence::Unknown) present = 2;
    else if (there == host::Presence::Present && ++present == 1) answer.host_name = std::move(host_name);
  }
  host::close_probe(probe);
  if (present > 1) return Answer::Unknown;
  g_held -= l.held();
  l.probed.push_back(std::move(answer));
  g_held += l.held();
  return answer_of(l.probed.back(), found);
}

// Keeps the probe answers of a directory right after this process made
// (`made`) or removed its entry `host_name`.
void note_in_answers(Listing& l, std::string_view host_name, bool made) {
  std::string dos_name, upper;
  bool spelled = host::dos_name_of(host_name, &dos_name);
  for (char ch : dos_name) upper += upper_case(ch);
  for (auto it = l.probed.begin(); it != l.probed.end();) {
    if (spelled && it->upper != upper) {
      ++it;
    } else if (spelled && made && it->host_name.empty()) {
      it->host_name = host_name;  // the one variant now
      ++it;
    } else if (spelled && !made && it->host_name == host_name) {
      it->host_name.clear();  // none left
      ++it;
    } else if (spelled && made && it->host_name == host_name) {
      ++it;
    } else {
      it = l.probed.erase(it);  // several variants now, or not known: asked again
    }
  }
}

// Finds the entry of host directory `dir` that the DOS component `name`
// means. A directory that cannot be opened for reading takes the name as
// spelled; a reading that fails part way sets *failure and finds nothing, as
// a name judged new from half a listing could be created beside its twin.
Match match_component(const std::string& dir, const std::string& name, bool fresh_aliases, std::string* found,
                      bool* listed, ErrorCode* failure) {
  *listed = false;
  KnownDirectory known;
  if (!directory_at(dir, &known)) return as_spelled(dir, name, found);
  Listing& l = *listing_at(known, dir);
  EntryChoice c = start_choice(name);
  bool plain = c.short_form && !c.alias_form;
  if (plain && !l.listing_started()) {
    Answer a = probe_name(l, c, found);
    if (a != Answer::Unknown) {
      *listed = true;  // as good as a listing's answer, and fresher
      bound_held(&l);
      return a == Answer::Found ? Match::Found : Match::None;
    }
  }
  if ((c.hashed_form && l.own_entries) || (c.alias_form && fresh_aliases)) clear(l);
  size_t blind = kNone;
  size_t p = first_meant(l, c, &blind);
  if (p == kNone && !l.complete && !l.stream && l.count > 0) {
    // A reading that was left and closed starts again from the top.
    clear(l);
    blind = kNone;
  }
  std::string_view read;
  while (p == kNone && !l.complete) {
    Reading r = read_one(l, &read, failure);
    if (r == Reading::Unlistable) {
      drop(g_listings.find(known.id));
      return as_spelled(dir, name, found);
    }
    if (r == Reading::Failed) {
      drop(g_listings.find(known.id));
      return Match::Failed;
    }
    if (r == Reading::End) break;
    // The entry just read: the one meant when no entry before it was.
    if (plain) {
      if (same_but_case(read, c.upper)) p = l.last;
    } else if (c.alias_form) {
      p = alias_meant(l, c);
    } else if (long_name_at(l, c, l.last, &blind)) {
      p = l.last;
    }
  }
  if (p == kNone && l.complete) p = blind;
  *listed = l.complete || p != kNone;
  Match m = Match::None;
  if (p != kNone) {
    *found = std::string(l.host_name(p));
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
  auto it = g_listings.find(known->second.id);
  return it == g_listings.end() ? nullptr : &it->second;
}

// The live entry whose host name is exactly `host_name`, or kNone.
size_t entry_spelled(Listing& l, std::string_view host_name) {
  if (host::kDosNamesAreHostNames && in_short_form(host_name)) {
    complete_table(l);
    if (l.table.empty()) return kNone;
    size_t slots = l.table.size();
    for (size_t i = slot_of(folded_hash(host_name), slots); l.table[i]; i = next_slot(i, slots)) {
      size_t p = l.table[i] - 1;
      if (l.live(p) && l.name(p) == host_name) return p;
    }
    return kNone;
  }
  for (size_t p = 0; p < l.end(); p = l.next(p))
    if (l.live(p) && l.host_name(p) == host_name) return p;
  return kNone;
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
      KnownDirectory known;
      if (!directory_at(join(dir, found), &known)) return stopped(Stop::NotADirectory, given[k], dir);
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
  if (!l->listing_started()) {
    note_in_answers(*l, host_name, true);
    return;
  }
  if (entry_spelled(*l, host_name) != kNone) return;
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
  g_held -= l->held();
  append(*l, name, host_name);
  g_held += l->held();
  l->own_entries = true;
  bound_held(l);
}

void note_removed(const NamePlace& place) {
  Listing* l = held_listing(directory_of(place.host_path));
  if (!l) return;
  if (!l->listing_started()) {
    note_in_answers(*l, base_name(place.host_path), false);
    return;
  }
  size_t p = entry_spelled(*l, base_name(place.host_path));
  if (p == kNone) return;
  l->entries[p + 1] = '\0';
  ++l->gone;
  // The short names of the entries after it may change: computed again.
  g_held -= l->held();
  forget_shorts(*l);
  g_held += l->held();
  compact(*l);
}

void forget_directory(const std::string& dir) {
  DirectoryId id;
  auto known = g_directories.find(dir);
  if (known != g_directories.end()) id = known->second.id;
  else if (!host::directory_id(dir, &id)) return;
  if (auto it = g_listings.find(id); it != g_listings.end()) drop(it);
}

void probe_names(NameProbes when) { g_probing = when; }

size_t held_by_listings() { return g_held; }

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

// Inside the platform layer: what the name layer (names.cpp) keeps of the
// directories it has read, and what the file services (files.cpp) tell it of
// the changes this process makes to them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform {

// Where a DOS name led.
struct NamePlace {
  std::string host_path;
  bool listed = false;    // the entries of its directory are held
  bool existing = false;  // it means an entry held (else a new name, as spelled)
};

// look_up_name, also telling the place. With `fresh_aliases`, components
// asked by an alias ("~") are looked up in a fresh listing: which entry an
// alias means depends on the entries listed before it.
NameLookup look_up_place(std::string_view dos_name, NamePlace* place, bool fresh_aliases = false);

// look_up_place for a name about to be erased, renamed or replaced, or
// whose file decides what a run does, checked against the host: `present`
// asks the host whether something stands at a host path. A name whose entry
// the host no longer has, a name judged new, and an alias are looked up
// once more in a fresh listing of their directory, so that what others
// changed meanwhile cannot make it the wrong file. *is_present gets the last
// answer of `present`.
NameLookup look_up_checked(std::string_view dos_name, NamePlace* place,
                           const std::function<bool(const std::string&)>& present, bool* is_present);

// This process made a new entry at `place` (a create, a rename's new name,
// a replacement where there was no file).
void note_created(const NamePlace& place);
// This process removed the entry at `place` (an erase, a rename's old name).
void note_removed(const NamePlace& place);
// Forgets the entries held of host directory `dir`: it changed in a way that
// cannot be followed, or it disagreed with the host.
void forget_directory(const std::string& dir);

// Closes the directories that files.cpp keeps open; false when there were
// none. For an open that met the process's limit of open files.
bool release_kept_directories();

// When a name in 8.3 form without "~" is answered by asking the host for
// its case variants instead of listing its directory: where that is
// cheaper (from process start), never, or wherever the host can answer.
// Tests choose to compare the ways.
enum class NameProbes { WhereCheaper, Never, Always };
void probe_names(NameProbes when);
// The bytes that the directories' entries held take now, bounded at 16 MiB.
size_t held_by_listings();

// The directory part of a host path ("/" for a name in the root).
std::string directory_of(const std::string& host_path);

}  // namespace platform

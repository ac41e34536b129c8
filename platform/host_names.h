// What the OS-neutral part of the layer (the DOS name walk of names.cpp,
// the messages) asks of the host: the syntax of its paths and a handful of
// primitives. Each host's layer provides them; the rules of which entry a
// DOS name means stay in names.cpp and name_rules.h.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::host {

// The separator of host path components; a root ("/", "C:\") ends with it.
extern const char kSeparator;
// The longest component and the longest whole path the host takes.
extern const size_t kNameMax;
extern const size_t kPathMax;

// The value of environment variable `name`; false when it is not set.
bool environment(const char* name, std::string* value);
// The current directory, canonical; false when it cannot be read.
bool current_directory(std::string* path);
// The canonical path of the directory `path` names (links, "." and ".."
// resolved); false when there is none.
bool canonical_directory(const std::string& path, std::string* canonical);
// True when something, a link included, stands at `path`.
bool exists(const std::string& path);

// Which directory a host path names: the same for every path that leads to it.
struct DirectoryId {
  uint64_t volume = 0;
  uint64_t index = 0;
  auto operator<=>(const DirectoryId&) const = default;
};
// The directory that `path` names, through links; false when it names none.
// *questions, when given, gets about how many questions about single names
// (probe below) cost as much as reading its whole listing: 0 where a
// listing costs less than a few, or the host cannot tell.
bool directory_id(const std::string& path, DirectoryId* id, uint64_t* questions = nullptr);

// True where a host name is its own DOS name (the bytes the directory holds).
extern const bool kDosNamesAreHostNames;
// A DOS name component as a host name, for an entry made under that name.
std::string host_name_of(std::string_view dos_name);
// A host name in DOS bytes; false when DOS cannot spell it.
bool dos_name_of(std::string_view host_name, std::string* dos_name);

// A directory read one entry at a time in the host's listing order, so that
// a later lookup can go on where an earlier one stopped.
struct DirectoryReading;
// Opens `dir` for reading; null when it cannot be opened for listing.
DirectoryReading* open_reading(const std::string& dir);
enum class Next { Entry, End, Failed };
// The next entry: its host name and its DOS bytes, valid until the next
// call. Failed sets *failure.
Next read_next(DirectoryReading* reading, std::string_view* host_name, std::string_view* dos_name,
               ErrorCode* failure);
void close_reading(DirectoryReading* reading);

// Questions about single names of one directory, asked without listing it.
struct EntryProbe;
// Opens `dir` for questions; null when the host cannot tell one case
// variant of a name from another (its names ignore letter case), under a
// dry run's overlay, or when the directory cannot be opened.
EntryProbe* open_probe(const std::string& dir);
enum class Presence { Present, Absent, Unknown };
// Whether the directory holds an entry of exactly the host name `name` (a
// link counts as itself); Unknown when the host could not answer.
Presence probe(EntryProbe* probe, const std::string& name);
void close_probe(EntryProbe* probe);

// Writes `text` on standard error straight to the host, past the layer's
// handles: the failure it reports may have been one of theirs.
void write_standard_error(std::string_view text);

}  // namespace platform::host

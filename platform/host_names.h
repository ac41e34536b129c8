// What the DOS name layer (names.cpp) asks of the host: the syntax of its
// paths and a handful of primitives. Each host's layer provides them; the
// rules of which entry a DOS name means stay in names.cpp and name_rules.h.
#pragma once

#include <cstddef>
#include <functional>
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
// True when `path` is a directory, through links.
bool is_directory(const std::string& path);

// A DOS name component as a host name, for an entry made under that name.
std::string host_name_of(std::string_view dos_name);
// A host name in DOS bytes; false when DOS cannot spell it.
bool dos_name_of(std::string_view host_name, std::string* dos_name);

// Lists the directory in the host's order, handing each entry's host name
// and its DOS bytes to `take` until that returns true.
enum class Listing { Read, NotOpened, Failed };
using EntrySink = std::function<bool(std::string_view host_name, std::string_view dos_name)>;
Listing list_directory(const std::string& dir, const EntrySink& take, ErrorCode* failure);

}  // namespace platform::host

// What the overlay (overlay.cpp) asks of the host: a handful of file
// primitives on host paths, and its entries in the host's call table. Each
// host's layer provides them (overlay_calls.cpp); they reach the host
// through that table, as every other call does. Each returns 0 or the
// host's own error number (errno; a Win32 error code).
#pragma once

#include <string>

namespace platform::host {

enum class Kind { None, File, Directory, Link, Other };

// What stands at `path` itself (a link is not followed): a regular file, a
// directory, a symbolic link, anything else (a device, a pipe), or None
// with *error the host's error.
Kind kind_at(const std::string& path, int* error);
// Where the symbolic link at `path` leads: its text (POSIX), or the path
// of the file it names, which must exist (Windows); false with *error.
bool link_text(const std::string& path, std::string* text, int* error);
// Creates `to`, which must not exist, as a regular file with the
// permission bits (on Windows the attributes) of the regular file `from`,
// and with its bytes when `contents`. A copy that fails is removed.
int copy_file(const std::string& from, const std::string& to, bool contents);
// Makes the directory `path`; one that is there already is no error.
int make_directory(const std::string& path);
// Creates an empty regular file at `path`, or leaves the one there.
int make_empty_file(const std::string& path);
int remove_file(const std::string& path);
// Moves the file `from` to `to`, replacing a file there, in one step.
int move_file(const std::string& from, const std::string& to);
// 0 when this process may write the file at `path`, or make and remove
// entries in the directory at `path`; else the error that doing so would
// meet (POSIX: access(2), a read-only file system included). Windows asks
// nothing: its access lists are left to the write itself.
int may_write(const std::string& path);
// The host's error of the last primitive of host_names.h that failed.
int last_error();

// The host's numbers for what the overlay itself refuses.
extern const int kErrorNotFound;        // no file at a name
extern const int kErrorExists;          // a name that must be new is taken
extern const int kErrorLoop;            // too many links, or a link where none may be
extern const int kErrorNotSameDevice;   // a move between file systems
extern const int kErrorWriteProtected;  // a change that the overlay cannot hold
extern const int kErrorNotPermitted;    // a directory or a link moved or erased

// Puts the overlay's entries in the call table, in front of those there;
// takes them out again.
void install_overlay_calls();
void remove_overlay_calls();

}  // namespace platform::host

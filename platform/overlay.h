// Inside the platform layer: the overlay of a dry run (overlay.cpp), as
// each host's entries in the call table (overlay_calls.cpp) use it. Paths
// are host paths; each call returns 0 or the host's error number, which
// the entry hands back as the host call would.
#pragma once

#include <string>

namespace platform::overlay {

// Sets the overlay up from PLATFORM_OVERLAY (at process start; once).
void start();
// Takes it out of the call table again: for tests that run with and
// without it in one process.
void stop();
// True while the overlay is on and the call does not come from the
// overlay itself, nor from inside a PassThrough.
bool active();
// True while the overlay is on.
bool on();

// While one lives, the overlay's entries pass every call to the host as it
// is: for the overlay's own work, and for a look at the board as it was.
class PassThrough {
 public:
  PassThrough();
  ~PassThrough();
  PassThrough(const PassThrough&) = delete;
  PassThrough& operator=(const PassThrough&) = delete;
};

// For a call that looks at or reads what `path` names (through a link at
// its last component when `follow`): the host path to hand the host, the
// run's copy in the scratch folder or `path` itself. Not found when the
// run erased it.
int for_reading(const std::string& path, bool follow, std::string* real);

// How a call writes the file at a path.
struct Writing {
  bool follow = true;      // through a link at the last component
  bool keep = true;        // the file keeps its bytes (else it is emptied)
  bool create = false;     // a missing file is created
  bool exclusive = false;  // fails when the name stands for anything
};
// For a call that writes the file that `path` names: the run's copy, made
// first from the board's file when there is none yet. A directory or a
// device is handed on as it is (the host refuses to write a directory).
int for_writing(const std::string& path, const Writing& how, std::string* real);

// An erase of the entry at `path` (never through a link).
int erase(const std::string& path);
// A rename of the entry at `from` to `to`; with `replace`, a file at `to`
// is replaced, else the move fails when `to` exists.
int move(const std::string& from, const std::string& to, bool replace);
// The canonical path of what `path` names, through links.
int canonical(const std::string& path, std::string* resolved);
// The host directory to flush after a change in directory `dir`.
std::string directory_to_flush(const std::string& dir);
// The path that a host path inside the scratch folder stands for.
std::string original_of(const std::string& real);
// True when a file opened at host path `real` belongs to the board.
bool on_board(const std::string& real);

// A directory listed as the run sees it (see overlay.cpp).
struct Listing;
Listing* open_listing(const std::string& dir, int* error);
enum class Next { Entry, End, Failed };
// The next entry's host name, valid until the next call.
Next next_entry(Listing* listing, std::string* name, int* error);
void close_listing(Listing* listing);

}  // namespace platform::overlay

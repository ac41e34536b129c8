// An in-memory directory for the fuzz targets: the platform layer's host
// calls are pointed at a flat map of files, so a target runs the real text
// file code on its input without touching the disk. The current directory
// is /mem; only plain names in it exist.
#pragma once

#include <map>
#include <stdexcept>
#include <string>

namespace memfs {

// Installs the in-memory calls into platform::sys() (once) and empties the
// directory and the open-file table.
void reset();

// The files of the directory, by host name.
std::map<std::string, std::string>& files();

// Thrown by the replaced process exit, so that a target can run a program
// routine that ends the process and look at what it left.
struct Exit : std::runtime_error {
  int status;
  explicit Exit(int s) : std::runtime_error("exit"), status(s) {}
};

}  // namespace memfs

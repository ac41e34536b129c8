// Rewriting one directory's file list for one download: every entry that
// begins with the file's name has its download counter raised.
#pragma once

#include "common/bounded_string.h"
#include "common/text_file.h"

// Copies <directory>Files.bbs to <directory>Files.$$$ with the matching
// entries raised, logs one outcome line per raised entry, then moves the
// copy over the list in one step. `directory` ends in "\"; `file_name` may be empty.
// Every failure ends the run with the run-time error stop.
void update_file_list(const common::BoundedString<255>& directory,
                      const common::BoundedString<255>& file_name, common::TextFile& activity_log);

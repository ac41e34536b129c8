// Rewriting one directory's file list for one download: every entry that
// begins with the file's name has its download counter raised.
#pragma once

#include "common/bounded_string.h"
#include "common/text_file.h"
#include "platform/platform.h"

// Copies <directory>Files.bbs to <directory>Files.$$$ with the matching
// entries raised and logs one outcome line per raised entry. On return the
// new list is complete on stable storage and closed, the old one untouched.
// `directory` ends in "\"; `file_name` may be empty. Every failure ends the
// run with the run-time error stop.
void write_new_list(const common::BoundedString<255>& directory,
                    const common::BoundedString<255>& file_name, common::TextFile& activity_log);

// The two files of the last write_new_list, as they were when opened: the
// new list (Files.$$$) and the old one.
platform::FileId new_list_id();
platform::FileId old_list_id();

// Moves the new list of the last write_new_list over the old one in one
// step: the directory holds the old list or the new one, never neither;
// the list keeps its host spelling, owner and mode. The directory is
// flushed before it returns.
void replace_list();

// write_new_list and replace_list in one.
inline void update_file_list(const common::BoundedString<255>& directory,
                             const common::BoundedString<255>& file_name,
                             common::TextFile& activity_log) {
  write_new_list(directory, file_name, activity_log);
  replace_list();
}

// Counts the directory readings that the platform layer starts through its
// call table (opendir on POSIX, FindFirstFileExW on Windows).
#pragma once

void count_directory_reads();  // from 0
int directory_reads();
// The host's own calls in the whole table again.
void restore_host_calls();

#include <string>
#include <vector>

// Every listing of a directory named `dir_name` (its last component) that
// the layer reads through the call table lists `names` after the
// directory's own entries, as if they stood there: for directories of many
// names that would take long to make.
void list_more(const std::string& dir_name, const std::vector<std::string>& names);

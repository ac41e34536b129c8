// Counts the directory readings that the platform layer starts through its
// call table (opendir on POSIX, FindFirstFileExW on Windows).
#pragma once

void count_directory_reads();  // from 0
int directory_reads();
// The host's own calls in the whole table again.
void restore_host_calls();

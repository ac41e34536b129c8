// The progress of a run that has not completed yet, in korvadin.run beside
// korvadin.ptr: which download line was handled last, what identifies the
// new list that replaces its directory's list, and where the activity log
// stood. A run that stops leaves it for the next run, which goes on from
// there; a run that completes removes it.
//
// The file holds two records of 512 bytes, at offsets 0 and 512, each one
// text line of blank-separated fields padded with blanks and ended by
// CR LF, its last field a check over the others. A record is written over
// the slot that does not hold the newest one, so a write torn by a power
// cut spoils at most the record being written, never the one before it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

// A line of the system log: its byte offset and length (its line end
// included) and a hash of its text as read.
struct LinePlace {
  uint64_t offset = 0;
  uint64_t length = 0;
  uint64_t hash = 0;
  bool operator==(const LinePlace&) const = default;
};

enum class Progress : char {
  NothingDone = 'I',  // the run has handled no download that changed a list
  UnderWay = 'U',     // the list of `line`'s download is being replaced
  Done = 'D',         // the list of `line`'s download has been replaced
};

struct ProgressRecord {
  uint32_t sequence = 0;  // the newer of two records has the higher number
  uint64_t start = 0;     // the place the run started from (start_identity)
  Progress state = Progress::NothingDone;
  LinePlace line;               // the download, unless NothingDone
  platform::FileId new_list;    // its new list, as created under Files.$$$
  platform::FileId old_list;    // its old list, as opened
  uint64_t log_before = 0;      // KORVADIN.LOG before the download's text
  uint64_t log_after = 0;       // and after it; NothingDone: at the run's start
};

// A 64-bit hash (FNV-1a) of `bytes`, going on from `hash`.
uint64_t hash_of(std::string_view bytes, uint64_t hash = 14695981039346656037ull);

// A place as the second line of korvadin.ptr holds it: the offset and the
// length in decimal and the hash in 16 hexadecimal digits, one blank
// between them ("20931 62 0F1E2D3C4B5A6978").
std::string text_of(const LinePlace& place);
// The place that such a text gives; false for any other text.
bool parse_place(std::string_view text, LinePlace* place);

// Opens korvadin.run for the run (created when missing, never through a
// link) and gives its newest record for the run that started at `start`,
// if it holds one. Failures stop the run.
bool open_progress(uint64_t start, ProgressRecord* found);

// Saves `record` (its sequence number given here) over the older slot;
// with `durable`, on stable storage before it returns, the first time in
// a run with the directory entry of korvadin.run, so that a power cut
// cannot lose the file under a list that the run replaces after it.
// Failures stop the run; the slot is then written again by the next save.
void save_progress(ProgressRecord record, bool durable);

// As save_progress, durable, but a failure is only returned: for the
// program's last word at a stop.
platform::ErrorCode save_progress_quietly(ProgressRecord record);

// After the marker of the complete run is saved: closes and erases the file.
void close_progress();

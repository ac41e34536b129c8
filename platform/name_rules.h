// Which entry of a host directory a DOS name means, by the rules DOSBox
// applies to a mounted host directory, so that the programs on the host and
// the BBS under the emulator mean the same file. Pure functions of one
// directory's listing, in the order the host lists it, and the name asked
// for: nothing here touches the disk.
//
// Short names. The entries get their short names one by one in listing
// order. An entry's name is upper-cased (letters a-z only) and its blanks
// removed. It gets an alias when blanks were removed, when the part before
// the first dot is longer than 8, when what follows the first dot is longer
// than 3 (leading dots are then dropped), or when an earlier entry already
// has the same short name. The alias is the start of the name, cut so that
// it, "~" and a number fit in 8 characters, then the first 3 characters of
// the last extension: "New Uploads" is NEWUPL~1, "dir.with.dots" DIR~1.DOT,
// "my.file.tar.gz" MY~1.GZ, a second "files.bbs" beside "FILES.BBS"
// FILES~1.BBS. The number is one more than the highest number already given
// to an alias with the same start.
//
// Hashed names. Every entry also answers to its hashed short name: four
// characters of the name, "~", three characters of a hash of the whole name
// and the first three characters of the extension ("verylongname.zip" is
// VERY~LM0.ZIP).
//
// The name asked for:
// - in 8.3 form (no blank, at most 8 characters before the first dot and 3
//   after it), in any letter case: the first entry in listing order whose
//   short name or hashed name it is. Of several names that differ only in
//   letter case the first listed is FILES.BBS, the others answer to their
//   aliases only;
// - not in 8.3 form (a host name typed as it is, "New Uploads"): the entry
//   of exactly that spelling, else the first entry in listing order that is
//   spelled so but for letter case. DOS programs never see such names.
// A name that means no entry is a new name: the caller creates it as spelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

// Letters a-z in upper case, every other byte as it is: the only letter
// case DOS folds in a name.
char upper_case(char c);
// True when `a` and `b` are the same but for the letter case of a-z.
bool same_but_case(std::string_view a, std::string_view b);
// In 8.3 form: not empty, no blank, at most 8 characters before the first
// dot and 3 after it.
bool in_short_form(std::string_view name);

// The short names given so far in one directory.
struct ShortNames {
  std::unordered_set<std::string> given;
  // Per alias start and count of number digits: the highest number given.
  std::unordered_map<std::string, uint32_t> highest;
};

// The short name of the next entry of the listing ("." and ".." have none).
std::string next_short_name(ShortNames& names, std::string_view host_name);

// The short names of a whole listing, in its order.
std::vector<std::string> short_names_of(const std::vector<std::string>& listing);

// The hashed short name of a host name ("VERY~LM0.ZIP"); empty for "".
std::string hashed_short_name(std::string_view host_name);

// One walk through a directory's listing for one name asked.
struct EntryChoice {
  std::string asked;         // as given
  std::string upper;         // letters a-z in upper case
  bool short_form = false;   // asked in 8.3 form
  bool alias_form = false;   // 8.3 form with a "~": only the full short names decide
  bool hashed_form = false;  // could be a hashed short name
  ShortNames names;          // alias_form: the short names of the entries offered
  size_t offered = 0;
  size_t chosen = SIZE_MAX;  // position of the entry chosen so far
};

EntryChoice start_choice(std::string_view asked);
// Offers the next entry of the listing; true once the choice is final, so
// that the rest of the listing need not be read.
bool offer_entry(EntryChoice& choice, std::string_view host_name);

// The position in `listing` of the entry `asked` means, or SIZE_MAX.
size_t choose_entry(const std::vector<std::string>& listing, std::string_view asked);

}  // namespace platform

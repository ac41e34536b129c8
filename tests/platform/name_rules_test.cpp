// The name rules without the disk: short names as DOSBox 0.74 showed them
// for these listings (DIR /B, the listing order being the host's), hashed
// names as Wine 8.0 showed them (dir /x) and DOSBox took them, and which
// entry a name asked for means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/name_rules.h"

namespace {

using platform::choose_entry;
using platform::hashed_short_name;
using platform::short_names_of;

constexpr size_t kNone = SIZE_MAX;

TEST(ShortNames, AsDosBoxShowsThemInListingOrder) {
  struct Case {
    std::vector<std::string> listing;
    std::vector<std::string> shown;
  } cases[] = {
      {{"New Uploads", "dir.with.dots", "my.file.tar.gz", "verylongname.zip"},
       {"NEWUPL~1", "DIR~1.DOT", "MY~1.GZ", "VERYLO~1.ZIP"}},
      // the same start numbered in listing order; a host name that looks
      // like an alias taken already gets the next number
      {{"verylongother.zip", "verylongname.zip", "VERYLO~1.ZIP", "files.bbs", "FILES.BBS"},
       {"VERYLO~1.ZIP", "VERYLO~2.ZIP", "VERYLO~3.ZIP", "FILES.BBS", "FILES~1.BBS"}},
      {{"FILES.BBS", "files.bbs", "Files.bbs"}, {"FILES.BBS", "FILES~1.BBS", "FILES~2.BBS"}},
      // a host name in alias form listed first keeps it, and the alias made
      // later is the same: the first listed is the one DOS reaches
      {{"ABCDEF~1.TXT", "abcdefghij.txt"}, {"ABCDEF~1.TXT", "ABCDEF~1.TXT"}},
      {{"abcdefghijk", "abcdefgh~1", "longname.txt", "LONGNA~1.TXT", "ab c", "a b"},
       {"ABCDEF~1", "ABCDEF~2", "LONGNAME.TXT", "LONGNA~1.TXT", "ABC~1", "AB~1"}},
      {{"a b", "ab c"}, {"AB~1", "ABC~1"}},
      // leading dots go only when the extension is too long; two dots with
      // a short "extension" are no reason for an alias
      {{".bashrc", "a.b.c", "ab cd.txt", "x+y.txt", ".ab", "Readme.Txt", "\xC4rger.txt"},
       {"BASHRC~1", "A.B.C", "ABCD~1.TXT", "X+Y.TXT", ".AB", "README.TXT", "\xC4RGER.TXT"}},
      {{".", "..", "games"}, {".", "..", "GAMES"}},
  };
  for (const Case& c : cases) EXPECT_EQ(short_names_of(c.listing), c.shown) << c.listing.front();

  // Past nine the number takes a character of the start.
  std::vector<std::string> listing, shown;
  for (int i = 12; i >= 1; --i) listing.push_back("verylongname" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".zip");
  for (int n = 1; n <= 12; ++n) shown.push_back((n < 10 ? "VERYLO~" : "VERYL~") + std::to_string(n) + ".ZIP");
  EXPECT_EQ(short_names_of(listing), shown);
}

TEST(HashedNames, AsWineShowsThemAndDosBoxTakesThem) {
  struct Case {
    const char* host;
    const char* hashed;
  } cases[] = {
      {"verylongname.zip", "VERY~LM0.ZIP"},   {"VeryLongName.zip", "VERY~LM0.ZIP"},
      {"verylongother.zip", "VERY~TKN.ZIP"},  {"New Uploads", "NEW_~1CU"},
      {"dir.with.dots", "DIR_~YKM.DOT"},      {"my.file.tar.gz", "MY_F~VGM.GZ"},
      {"a.b.c", "A_B~~54C.C"},                {"x+y.txt", "X_Y~~GTY.TXT"},
      {"ab cd.txt", "AB_C~SQ3.TXT"},          {"A B", "A_B~~GOE"},
      {"a..b", "A_~~~TDW.B"},                 {"abc.", "ABC_~1ZY"},
      {".bashrc", "_BAS~0WR"},                {".ab", "_AB~~WA3"},
      {".a.b.c", "_A_B~0HS.C"},               {"abcd.e f", "ABCD~LDB.E_F"},
      {"a~bcdefghij.txt", "A_BC~SEM.TXT"},    {"a[b].txt", "A_B_~RGD.TXT"},
      {"a=b.txt", "A_B~~PU1.TXT"},            {"a;b.txt", "A_B~~L2R.TXT"},
      {"a,b.txt", "A_B~~2ST.TXT"},            {"a*bcdefghij", "A_BC~GK0"},
      {"a|bcdefghij", "A_BC~PGN"},            {"a\x01" "bcdefghij", "A\x01" "BC~QWC"},
      {"ab_cdefghij", "AB_C~NVE"},            {"Zz.TxT.x1234", "ZZ_T~TVS.X12"},
      {"verylongname.zip.bak", "VERY~GK2.BAK"}, {"name with.long ext", "NAME~5BX.LON"},
      // names in 8.3 form have one too, which Wine does not show
      {"files.bbs", "FILE~VMG.BBS"},          {"Readme.Txt", "READ~5FU.TXT"},
      // bytes above 0x7F as DOSBox takes them (hashed as bytes)
      {"caf\xE9 long.txt", "CAF_~AFP.TXT"},   {"\xC3\xBCn\xC3\xAF" "code.txt", "__N_~JIY.TXT"},
  };
  for (const Case& c : cases) EXPECT_EQ(hashed_short_name(c.host), c.hashed) << c.host;
  EXPECT_EQ(hashed_short_name(""), "");
}

TEST(ChooseEntry, TheFirstListedOfEachNameAndAliasesForTheRest) {
  struct Case {
    std::vector<std::string> listing;
    const char* asked;
    size_t chosen;
  } cases[] = {
      // case twins: whatever the spelling asked, the first listed
      {{"files.bbs", "FILES.BBS"}, "FILES.BBS", 0},
      {{"files.bbs", "FILES.BBS"}, "Files.Bbs", 0},
      {{"FILES.BBS", "files.bbs"}, "files.bbs", 0},
      {{"files.bbs", "FILES.BBS"}, "files~1.bbs", 1},
      {{"files.bbs", "FILES.BBS"}, "FILES~2.BBS", kNone},
      {{"verylongother.zip", "verylongname.zip"}, "VERYLO~2.ZIP", 1},
      {{"New Uploads", "NEWUPL~1"}, "NEWUPL~1", 0},
      {{"New Uploads", "NEWUPL~1"}, "NEWUPL~2", 1},
      // hashed names: the first listed that answers to the name either way
      {{"verylongname.zip"}, "very~lm0.zip", 0},
      {{"files.bbs", "FILE~VMG.BBS"}, "FILE~VMG.BBS", 0},
      {{"FILE~VMG.BBS", "files.bbs"}, "FILE~VMG.BBS", 0},
      {{"verylongname.zip"}, "VERY~LM1.ZIP", kNone},
      // not in 8.3 form: that spelling, else the first spelled so but for case
      {{"New Uploads", "new uploads"}, "new uploads", 1},
      {{"New Uploads", "new uploads"}, "NEW UPLOADS", 0},
      {{"verylongname.zip"}, "VERYLONGNAME.ZIP", 0},
      {{"verylongname.zip"}, "VERYLONG.ZIP", kNone},  // DOS's own cut of it names nothing
      // only a-z fold
      {{"\xC4rger.txt"}, "\xE4RGER.TXT", kNone},
      {{"\xC4rger.txt"}, "\xC4RGER.TXT", 0},
      {{".", "..", "x"}, "X", 2},
      {{}, "FILES.BBS", kNone},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_entry(c.listing, c.asked), c.chosen) << c.asked;
}

// Whatever the listing, every short name and every hashed name reaches the
// first entry that carries it: the shortcut for names without a "~" agrees
// with the short names worked out in full.
TEST(ChooseEntry, EveryShortAndHashedNameReachesItsFirstEntry) {
  const std::vector<std::string> pieces = {"files", "FILES", "Files", "a", "A b", "new uploads", "New Uploads",
                                           "verylongname", "VERYLO~1", ".", "..x", "abcdefgh", "abcdefghi"};
  const std::vector<std::string> ends = {"", ".bbs", ".BBS", ".zip", ".tar.gz", ".txt", "."};
  uint32_t seed = 12345;
  auto next = [&seed](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<size_t>((seed >> 8) % n);
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<std::string> listing;
    size_t count = 1 + next(14);
    for (size_t i = 0; i < count; ++i) {
      std::string name = pieces[next(pieces.size())] + ends[next(ends.size())];
      if (name != "." && name != ".." && std::find(listing.begin(), listing.end(), name) == listing.end()) listing.push_back(name);
    }
    std::vector<std::string> shorts = short_names_of(listing);
    for (size_t i = 0; i < listing.size(); ++i) {
      size_t first = 0;
      while (shorts[first] != shorts[i]) ++first;
      EXPECT_EQ(choose_entry(listing, shorts[i]), first) << shorts[i] << " in round " << round;
      std::string hashed = hashed_short_name(listing[i]);
      size_t by_hash = 0;
      while (shorts[by_hash] != hashed && hashed_short_name(listing[by_hash]) != hashed) ++by_hash;
      EXPECT_EQ(choose_entry(listing, hashed), by_hash) << hashed << " in round " << round;
    }
  }
}

}  // namespace

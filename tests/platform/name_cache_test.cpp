// What the name layer keeps of the directories it has read, on every host:
// each directory read once, later lookups answered as a fresh listing would
// answer them, the process's own changes kept, and a name checked against
// the host before a change; and the line that names a failed file.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/name_cache.h"
#include "platform/name_rules.h"
#include "platform/platform.h"
#include "tests/platform/directory_reads.h"
#include "tests/support/test_support.h"

using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

// Drive C is <tmp>/c with c/FILES/GAMES/Files.bbs; the current directory
// is C:\FILES.
class NameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    make_dirs(root_ + "/c/FILES/GAMES");
    write_bytes(root_ + "/c/FILES/GAMES/Files.bbs", "x");
    testing_support::set_env("DOSDRIVE_C", root_ + "/c");
    ASSERT_TRUE(cwd_.enter(root_ + "/c/FILES"));
    platform::forget_names();  // what earlier tests of this process read
  }
  void TearDown() override {
    restore_host_calls();
    platform::probe_names(platform::NameProbes::WhereCheaper);
    testing_support::unset_env("DOSDRIVE_C");
  }
  // The host path of `name` in the existing directory `dir`, as the layer
  // gives it.
  std::string host(const std::string& dir, const std::string& name = {}) {
    std::string path = testing_support::host_path(dir);
    return name.empty() ? path : path + (testing_support::on_windows() ? "\\" : "/") + name;
  }
  // The entries of `dir` in the host's listing order.
  std::vector<std::string> listing_of(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(testing_support::file_system_path(dir)))
      names.push_back(e.path().filename().string());
    return names;
  }
  // The host path that the rules give to `name` in directory `dir`, from a
  // listing taken now: the entry it means, or the name as spelled.
  std::string by_the_rules(const std::string& dir, const std::string& name) {
    std::vector<std::string> listing = listing_of(dir);
    size_t p = platform::choose_entry(listing, name);
    return host(dir, p == SIZE_MAX ? name : listing[p]);
  }

  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
  std::string root_;
};

// A failure's line for standard error: the program, the operation, the DOS
// name with where it leads (or where it stopped), what follows the name,
// and the cause.
TEST_F(NameCache, FailureLineNamesTheFileAndWhereItLeads) {
  struct Case {
    const char* operation;
    const char* name;
    platform::ErrorCode code;
    std::string detail;
    std::string cause;
    std::string line;
  } cases[] = {
      {"open", "C:\\FILES\\NEWUPL~1\\FILES.BBS", 3, "", "",
       "prog: cannot open C:\\FILES\\NEWUPL~1\\FILES.BBS (directory NEWUPL~1 not found under " +
           host(root_ + "/c/FILES") + "): path not found\n"},
      {"replace", "C:\\FILES\\GAMES\\Files.bbs", 5, " with Files.$$$", "",
       "prog: cannot replace C:\\FILES\\GAMES\\Files.bbs (" + host(root_ + "/c/FILES/GAMES/Files.bbs") +
           ") with Files.$$$: access denied\n"},
      {"run the sort", "", 255, "", "COMSPEC is not set", "prog: cannot run the sort: COMSPEC is not set\n"},
      // Control bytes of a name, of what follows it and of a cause show as
      // \xNN, so the line stays one line; backslashes and bytes from 0x80 on
      // stay as they are.
      {"open", "C:\\FILES\r\n\\FILES.BBS", 3, "", "",
       "prog: cannot open C:\\FILES\\x0D\\x0A\\FILES.BBS (directory FILES\\x0D\\x0A not found under " +
           host(root_ + "/c") + "): path not found\n"},
      {"replace", "GAMES\\Files.bbs", 5, " with GAMES\\\x7F\x1B\x82.$$$", "",
       "prog: cannot replace GAMES\\Files.bbs (" + host(root_ + "/c/FILES/GAMES/Files.bbs") +
           ") with GAMES\\\\x7F\\x1B\x82.$$$: access denied\n"},
      {"run the sort", "", 2, "", "tab\there\x1F", "prog: cannot run the sort: tab\\x09here\\x1F\n"},
      // A lock that another run holds: the directory that is busy, and that
      // nothing was changed.
      {"lock", "GAMES\\Files.bbs", 33, "", "",
       "prog: another run is under way in " + host(root_ + "/c/FILES/GAMES") +
           " (GAMES\\Files.bbs is locked); nothing was changed\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::describe_failure("prog", c.operation, c.name, c.code, c.detail, c.cause), c.line);
  EXPECT_EQ(platform::printable(std::string("a\x00\x1F\x20~\x7F\x80\xFF\\", 9)), "a\\x00\\x1F ~\\x7F\x80\xFF\\");
}

// Each directory is read once; lookups after that, of names asked before or
// not, give what a fresh listing gives.
TEST_F(NameCache, EachDirectoryIsReadOnceAndAnswersAsAFreshListing) {
  std::string files = root_ + "/c/FILES", up = files + "/New Uploads", games = files + "/GAMES";
  make_dirs(up);
  for (const char* n : {"verylongname.zip", "verylongother.zip", "files.bbs", "FILES.BBS"}) write_bytes(up + "/" + n, n);
  for (const char* n : {"readme.txt", "README.TXT"}) write_bytes(games + "/" + n, n);
  struct Probe {
    std::string dos_dir, host_dir, name;
  } probes[] = {
      {"C:\\FILES", files, "games"},         {"C:\\FILES", files, "NEWUPL~1"},
      {"C:\\FILES", files, "NEW_~1CU"},      {"C:\\FILES", files, "NOTHERE.TXT"},
      {"C:\\FILES\\NEWUPL~1", up, "VERYLO~1.ZIP"}, {"C:\\FILES\\NEWUPL~1", up, "verylo~2.zip"},
      {"C:\\FILES\\NEWUPL~1", up, "FILES.BBS"},    {"C:\\FILES\\NEWUPL~1", up, "FILES~1.BBS"},
      {"C:\\FILES\\NEWUPL~1", up, "VERY~LM0.ZIP"}, {"C:\\FILES\\NEWUPL~1", up, "verylongother.zip"},
      {"C:\\FILES\\NEWUPL~1", up, "Files.$$$"},
      {"GAMES", games, "README.TXT"},        {"GAMES", games, "readme~1.txt"},
      {"GAMES", games, "FILES.BBS"},         {"GAMES", games, "NEW.DAT"},
  };
  count_directory_reads();
  for (int round = 0; round < 2; ++round) {
    for (const Probe& p : probes) {
      std::string host;
      ASSERT_EQ(platform::resolve_name(p.dos_dir + "\\" + p.name, &host), 0) << p.name;
      EXPECT_EQ(host, by_the_rules(p.host_dir, p.name)) << p.name << " in round " << round;
    }
    // The drive's root, FILES, New Uploads and GAMES.
    EXPECT_EQ(directory_reads(), 4) << "round " << round;
  }
}

// Whatever a directory holds, every name asked (its entries' short names,
// hashed names and spellings, each also in capitals and in small letters,
// as a long name typed in flsearch.ctl may be spelled like none of its
// case twins, new names) means what the rules give for a fresh listing,
// also when asked again and after the process created and removed entries
// in it. The first round's directory holds every name of the pool.
TEST_F(NameCache, AnswersFromWhatWasReadAreTheRulesAnswers) {
  const std::vector<std::string> pool = {
      "files.bbs", "FILES.BBS", "Files.Bbs", "verylongname.zip", "verylongnamf.zip", "VERYLO~1.ZIP",
      "New Uploads", "new uploads", "a b", "ab c", "x.txt", "X.TXT", "readme", "README", "my.file.tar.gz",
      "dir.with.dots", ".bashrc", "a.b.c", "FILES~1.BBS", "longername.text", "LONGERNAME.TEXT", "q"};
  std::string d = root_ + "/c/FILES/MIX";
  uint64_t state = 12345;
  auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    platform::forget_names();  // a reading left open keeps Windows from removing the directory
    std::filesystem::remove_all(testing_support::file_system_path(d));
    make_dirs(d);
    for (const std::string& n : pool)
      if (round == 0 || next() % 2) write_bytes(d + "/" + n, n);
    platform::forget_names();
    // The names of every step are asked again after the changes that follow.
    std::vector<std::string> asked = {"NEW.TXT", "Files.$$$", "NOTHERE"};
    for (int step = 0; step < 3; ++step) {
      std::vector<std::string> listing = listing_of(d);
      for (const std::string& s : platform::short_names_of(listing)) asked.push_back(s);
      for (const std::string& n : listing) {
        asked.push_back(n);
        asked.push_back(platform::hashed_short_name(n));
        std::string capitals = n, small = n;
        for (char& ch : capitals) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
        for (char& ch : small) ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        asked.push_back(capitals);
        asked.push_back(small);
      }
      for (int again = 0; again < 2; ++again) {
        for (const std::string& a : asked) {
          std::string host;
          ASSERT_EQ(platform::resolve_name("MIX\\" + a, &host), 0) << a;
          EXPECT_EQ(host, by_the_rules(d, a)) << a << " in step " << step;
        }
      }
      // The process's own changes between the steps.
      platform::Handle h;
      ASSERT_EQ(platform::open_file("MIX\\NEW.TXT", platform::OpenMode::Create, &h), 0);
      platform::close_file(h);
      if (!listing.empty()) {
        ASSERT_EQ(platform::erase_file("MIX\\" + listing[next() % listing.size()]), 0);
      }
    }
  }
}

// A walk into one area after another, as QOX and korvadin make, reads the
// directory of the areas once: here in its own listing order, so that each
// area is the next entry to read when it is looked up.
TEST_F(NameCache, AWalkThroughManyAreasReadsTheirDirectoryOnce) {
  const int kAreas = 40;
  for (int i = 0; i < kAreas; ++i) {
    make_dirs(root_ + "/c/FILES/AREA" + std::to_string(i));
    write_bytes(root_ + "/c/FILES/AREA" + std::to_string(i) + "/files.bbs", "x");
  }
  count_directory_reads();
  for (int round = 0; round < 2; ++round) {
    for (const std::string& area : listing_of(root_ + "/c/FILES")) {
      std::string resolved;
      ASSERT_EQ(platform::resolve_name("C:\\FILES\\" + area + "\\FILES.BBS", &resolved), 0);
      EXPECT_EQ(resolved, host(root_ + "/c/FILES/" + area, area == "GAMES" ? "Files.bbs" : "files.bbs"));
    }
  }
  EXPECT_EQ(directory_reads(), 2 + kAreas + 1);  // the drive's root, FILES, each area and GAMES
}

// What the process changes itself is kept in what was read: after each
// create, erase, rename and replacement every name means what a listing
// taken then gives. Long names among them: one renamed away by its alias,
// one moved over another file, after which their aliases mean the names
// left, never a file moved away.
TEST_F(NameCache, OwnChangesKeepTheAnswersOfAFreshListing) {
  std::string d = root_ + "/c/FILES/GAMES";
  for (const char* n :
       {"readme.txt", "README.TXT", "ReadMe.txt", "verylongname.zip", "verylongother.zip", "verylongthird.zip"})
    write_bytes(d + "/" + n, n);
  const char* probes[] = {"README.TXT",   "README~1.TXT",     "README~2.TXT",      "README~3.TXT",
                          "VERYLO~1.ZIP", "VERYLO~2.ZIP",     "VERYLO~3.ZIP",      "verylongname.zip",
                          "verylongother.zip", "verylongthird.zip", "NEW.TXT",     "OTHER.TXT",
                          "MOVED.ZIP",    "LIST.$$$",         "FILES.BBS"};
  auto agree = [&](const std::string& step) {
    for (const char* p : probes) {
      std::string host;
      ASSERT_EQ(platform::resolve_name(std::string("GAMES\\") + p, &host), 0) << step << ": " << p;
      EXPECT_EQ(host, by_the_rules(d, p)) << step << ": " << p;
    }
  };
  agree("read");
  platform::Handle h;
  ASSERT_EQ(platform::open_file("GAMES\\NEW.TXT", platform::OpenMode::Create, &h), 0);
  platform::close_file(h);
  agree("NEW.TXT created");
  ASSERT_EQ(platform::erase_file("GAMES\\README.TXT"), 0);
  agree("the first of the twins erased");
  ASSERT_EQ(platform::erase_file("GAMES\\VERYLO~1.ZIP"), 0);
  agree("VERYLO~1.ZIP erased");
  ASSERT_EQ(platform::rename_file("GAMES\\NEW.TXT", "GAMES\\OTHER.TXT"), 0);
  agree("NEW.TXT renamed");
  ASSERT_EQ(platform::rename_file("GAMES\\VERYLO~1.ZIP", "GAMES\\MOVED.ZIP"), 0);
  agree("VERYLO~1.ZIP renamed");
  ASSERT_EQ(platform::open_file("GAMES\\LIST.$$$", platform::OpenMode::Temporary, &h), 0);
  platform::close_file(h);
  agree("LIST.$$$ made");
  ASSERT_EQ(platform::replace_file("GAMES\\LIST.$$$", "GAMES\\README.TXT"), 0);
  agree("README.TXT replaced");
  ASSERT_EQ(platform::replace_file("GAMES\\VERYLO~1.ZIP", "GAMES\\OTHER.TXT"), 0);
  agree("VERYLO~1.ZIP moved over OTHER.TXT");
  EXPECT_EQ(testing_support::read_bytes(d + "/OTHER.TXT"), "verylongthird.zip");
  // Two twins, MOVED.ZIP, OTHER.TXT, Files.bbs; where letter case makes no
  // other name, README.TXT made anew instead of the twins.
  EXPECT_EQ(listing_of(d).size(), testing_support::on_windows() ? 4u : 5u);
}

// Where the host is asked for the case variants of a name in 8.3 form
// instead of its directory being listed, every name means what the listing
// gives: over generated trees with case twins, aliases and long names, for
// each name asked, before and after the process's own creates, erases,
// renames and replacements, which the host's answers kept must follow.
TEST_F(NameCache, AnswersOfTheHostAreTheListingsAnswers) {
  if (testing_support::on_windows()) GTEST_SKIP() << "Windows names ignore letter case: the host is never asked, every directory is listed";
  const std::vector<std::string> pool = {
      "files.bbs", "FILES.BBS", "Files.Bbs", "files.$$$", "FILES~1.BBS", "verylongname.zip", "VERYLO~1.ZIP",
      "New Uploads", "new uploads", "a b", "x.txt", "X.TXT", "readme", "README", "my.file.tar.gz",
      "dir.with.dots", ".bashrc", "a.b.c", "longername.text", "tools.zip", "TOOLS.ZIP", "q", "12345"};
  const std::vector<std::string> areas = {"GAMES", "games", "New Uploads", "UTILS", "a.b.c"};
  const std::string top = root_ + "/c/FILES/T";
  uint64_t state = 20240611;
  auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  // Every DOS name of every entry of `dir` and of the pool: short names,
  // hashed names, spellings, and new names.
  auto names_of = [&](const std::string& dir) {
    std::vector<std::string> names = {"NEW.TXT", "OTHER.TXT", "LIST.$$$", "Files.$$$", "NOTHERE"};
    std::vector<std::string> listing = listing_of(dir);
    for (const std::string& s : platform::short_names_of(listing)) names.push_back(s);
    for (const std::string& n : listing) {
      names.push_back(n);
      names.push_back(platform::hashed_short_name(n));
    }
    names.insert(names.end(), pool.begin(), pool.end());
    return names;
  };
  // Where each name leads: its host path, or where it stopped. With
  // `plain_only`, only names in 8.3 form without "~", which the host's
  // answers serve; every name otherwise.
  auto answers = [&](bool plain_only) {
    std::vector<std::string> out;
    std::vector<std::string> dirs = {"C:\\FILES\\T"};
    for (const std::string& a : areas)
      if (std::filesystem::is_directory(testing_support::file_system_path(top + "/" + a)))
        dirs.push_back("C:\\FILES\\T\\" + a);
    for (const std::string& s : platform::short_names_of(listing_of(top))) dirs.push_back("C:\\FILES\\T\\" + s);
    for (const std::string& d : dirs) {
      platform::NameLookup at = platform::look_up_name(d);
      if (at.stop != platform::NameLookup::Stop::None ||
          !std::filesystem::is_directory(testing_support::file_system_path(at.host_path)))
        continue;
      for (const std::string& n : names_of(at.host_path)) {
        if (plain_only && (!platform::in_short_form(n) || n.find('~') != std::string::npos)) continue;
        platform::NameLookup l = platform::look_up_name(d + "\\" + n);
        out.push_back(d + "\\" + n + " -> " + std::to_string(static_cast<int>(l.stop)) + " " + l.host_path);
      }
    }
    return out;
  };
  // The same names, from a fresh listing of every directory.
  auto listed = [&](bool plain_only) {
    platform::forget_names();
    platform::probe_names(platform::NameProbes::Never);
    std::vector<std::string> out = answers(plain_only);
    platform::forget_names();
    platform::probe_names(platform::NameProbes::Always);
    return out;
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(testing_support::file_system_path(top));
    make_dirs(top);
    for (const std::string& n : pool)
      if (next() % 3 == 0) write_bytes(top + "/" + n, n);
    for (const std::string& a : areas) {
      if (next() % 4 == 0 || std::filesystem::exists(testing_support::file_system_path(top + "/" + a))) continue;
      make_dirs(top + "/" + a);
      for (const std::string& n : pool)
        if (next() % 2) write_bytes(top + "/" + a + "/" + n, a + "/" + n);
    }
    std::vector<std::string> by_listing = listed(false);
    ASSERT_FALSE(by_listing.empty());
    EXPECT_EQ(answers(false), by_listing);
    // The process's own changes, each in one area, between lookups that the
    // host's answers serve.
    for (int step = 0; step < 6; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      answers(true);
      std::vector<std::string> present = listing_of(top);
      std::string area = "C:\\FILES\\T";
      for (const std::string& a : areas)
        if (next() % 2 && std::filesystem::is_directory(testing_support::file_system_path(top + "/" + a))) {
          area += "\\" + a;
          break;
        }
      platform::Handle h;
      switch (next() % 4) {
        case 0:
          ASSERT_EQ(platform::open_file(area + "\\NEW.TXT", platform::OpenMode::Create, &h), 0);
          platform::close_file(h);
          break;
        case 1: {
          std::vector<std::string> plain;
          for (const std::string& n : pool)
            if (platform::in_short_form(n) && n.find('~') == std::string::npos) plain.push_back(n);
          platform::erase_file(area + "\\" + plain[next() % plain.size()]);  // present or not
          break;
        }
        case 2:
          if (platform::rename_file(area + "\\NEW.TXT", area + "\\OTHER.TXT") != 0) {
            ASSERT_EQ(platform::open_file(area + "\\OTHER.TXT", platform::OpenMode::Create, &h), 0);
            platform::close_file(h);
          }
          break;
        default:
          ASSERT_EQ(platform::open_file(area + "\\LIST.$$$", platform::OpenMode::Temporary, &h), 0);
          platform::close_file(h);
          ASSERT_EQ(platform::replace_file(area + "\\LIST.$$$", area + "\\FILES.BBS"), 0);
          break;
      }
      std::vector<std::string> kept = answers(true);
      EXPECT_EQ(kept, listed(true));
    }
  }
}

// What is held of a directory's entries is compact enough for 50 areas of
// 20,000 files, 1,000,000 names, within the 16 MiB that the layer holds at
// the most: here one such directory (its names listed through the call
// table), read to its end and looked into by every kind of lookup that a
// run makes there.
TEST_F(NameCache, TwentyThousandNamesTakeAFiftiethOfTheBound) {
  platform::probe_names(platform::NameProbes::Never);
  make_dirs(root_ + "/c/FILES/BIGAREA");
  uint64_t state = 7;
  auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  // Names as the benchmark's boards have them: 1 to 8 characters and one of
  // a few extensions (8.5 characters on average), the list among them.
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
  static const char* const kExtensions[] = {"ZIP", "ARJ", "LZH", "EXE", "TXT", "GIF", "ARC", "DOC"};
  std::set<std::string> names;
  while (names.size() < 20000) {
    std::string name(1, static_cast<char>('A' + next() % 26));
    for (size_t i = 1 + next() % 8; i > 1; --i) name += kChars[next() % (sizeof kChars - 1)];
    names.insert(name + "." + kExtensions[next() % 8]);
  }
  names.insert("files.bbs");
  list_more("BIGAREA", std::vector<std::string>(names.begin(), names.end()));
  size_t before = platform::held_by_listings();
  std::string host;
  ASSERT_EQ(platform::resolve_name("C:\\FILES\\BIGAREA\\FILES.BBS", &host), 0);
  ASSERT_EQ(platform::resolve_name("C:\\FILES\\BIGAREA\\Files.$$$", &host), 0);  // to the end
  EXPECT_EQ(host, this->host(root_ + "/c/FILES/BIGAREA", "Files.$$$"));
  ASSERT_EQ(platform::resolve_name("C:\\FILES\\BIGAREA\\FILES.BBS", &host), 0);  // from the table
  EXPECT_EQ(host, this->host(root_ + "/c/FILES/BIGAREA", "files.bbs"));
  EXPECT_LE(platform::held_by_listings() - before, (16u << 20) / 50);
}

// A lookup does not see what another program changed after the directory
// was read, but an erase or a replacement checks its file against the host
// first: a file that is gone, a name taken meanwhile, and an alias (whose
// meaning hangs on the entries before it) are looked up in a fresh listing,
// so the change lands on the file the directory means by that name now.
TEST_F(NameCache, ErasesAndReplacementsCheckWhatWasReadAgainstTheHost) {
  if (testing_support::on_windows()) GTEST_SKIP() << "names that differ only in letter case need a host that keeps them apart";
  std::string games = root_ + "/c/FILES/GAMES", other = root_ + "/c/FILES/OTHER";
  write_bytes(games + "/FILES.BBS", "twin");  // beside Files.bbs
  make_dirs(other);
  write_bytes(other + "/a.txt", "a");
  write_bytes(other + "/A.TXT", "A");
  std::vector<std::string> twins = listing_of(games), others = listing_of(other);
  ASSERT_EQ(twins.size(), 2u);
  std::string host;
  ASSERT_EQ(platform::resolve_name("GAMES\\NEW.TXT", &host), 0);
  ASSERT_EQ(platform::resolve_name("GAMES\\FILES.BBS", &host), 0);
  ASSERT_EQ(platform::resolve_name("OTHER\\A~1.TXT", &host), 0);
  EXPECT_EQ(host, this->host(other, others[1]));

  // Behind the layer's back: new.txt comes, the first A.TXT goes.
  write_bytes(games + "/new.txt", "theirs");
  ASSERT_TRUE(std::filesystem::remove(testing_support::file_system_path(other + "/" + others[0])));
  ASSERT_EQ(platform::resolve_name("GAMES\\NEW.TXT", &host), 0);
  EXPECT_EQ(host, this->host(games, "NEW.TXT"));  // not seen by a lookup

  // NEW.TXT is new.txt now: replaced, no second file beside it.
  write_bytes(games + "/mine.$$$", "mine");
  ASSERT_EQ(platform::replace_file("GAMES\\mine.$$$", "GAMES\\NEW.TXT"), 0);
  EXPECT_EQ(testing_support::read_bytes(games + "/new.txt"), "mine");
  EXPECT_EQ(listing_of(games).size(), 3u);

  // The file that FILES.BBS meant goes too: the erase takes the one it means now.
  ASSERT_TRUE(std::filesystem::remove(testing_support::file_system_path(games + "/" + twins[0])));
  ASSERT_EQ(platform::erase_file("GAMES\\FILES.BBS"), 0);
  EXPECT_EQ(listing_of(games), std::vector<std::string>({"new.txt"}));

  // A~1.TXT means nothing now: the other one is A.TXT, and stays.
  EXPECT_EQ(platform::erase_file("OTHER\\A~1.TXT"), platform::kFileNotFound);
  EXPECT_EQ(listing_of(other), std::vector<std::string>({others[1]}));
}

}  // namespace

// DOS names on the host: drives, the current drive's root, "." and "..",
// names found in the directories' listing order, and where names that lead
// nowhere stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/name_rules.h"
#include "platform/platform.h"
#include "platform/syscalls.h"
#include "tests/support/test_support.h"

using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

// Drive C is <tmp>/c with c/FILES/GAMES, drive E is <tmp>/e; the current
// directory is C:\FILES.
class NamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char buf[PATH_MAX];
    ASSERT_NE(realpath(dir_.path().c_str(), buf), nullptr);
    root_ = buf;
    make_dirs(root_ + "/c/FILES/GAMES");
    make_dirs(root_ + "/e/sub");
    make_dirs(root_ + "/outside");
    write_bytes(root_ + "/c/FILES/GAMES/Files.bbs", "x");
    write_bytes(root_ + "/c/top.txt", "x");
    write_bytes(root_ + "/e/sub/one.txt", "x");
    write_bytes(root_ + "/outside/secret.txt", "x");
    setenv("DOSDRIVE_C", (root_ + "/c").c_str(), 1);
    setenv("DOSDRIVE_E", (root_ + "/e/").c_str(), 1);
    unsetenv("DOSDRIVE_F");
    ASSERT_TRUE(cwd_.enter(root_ + "/c/FILES"));
    platform::forget_names();  // what earlier tests of this process read
  }
  void TearDown() override {
    unsetenv("DOSDRIVE_C");
    unsetenv("DOSDRIVE_E");
  }

  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
  std::string root_;
};

TEST_F(NamesTest, Resolution) {
  struct Case {
    const char* dos;
    platform::ErrorCode code;
    std::string host;  // below the temporary root
  } cases[] = {
      {"GAMES\\FILES.BBS", 0, "/c/FILES/GAMES/Files.bbs"},
      {"games/files.bbs", 0, "/c/FILES/GAMES/Files.bbs"},
      {"C:\\FILES\\GAMES\\files.bbs", 0, "/c/FILES/GAMES/Files.bbs"},
      {"c:/files/games/FILES.BBS", 0, "/c/FILES/GAMES/Files.bbs"},
      {"C:GAMES\\Files.bbs", 0, "/c/FILES/GAMES/Files.bbs"},  // current directory of C
      {"\\TOP.TXT", 0, "/c/top.txt"},                        // root of the current drive
      {"/top.txt", 0, "/c/top.txt"},
      {"E:\\SUB\\ONE.TXT", 0, "/e/sub/one.txt"},
      {"E:SUB\\ONE.TXT", 0, "/e/sub/one.txt"},  // not on E: from its root
      {"..\\top.txt", 0, "/c/top.txt"},
      {"..\\..\\..\\..\\top.txt", 0, "/c/top.txt"},  // ".." stops at the drive's root
      {"..\\..\\outside\\secret.txt", 3, ""},
      {"C:\\..\\..\\outside\\secret.txt", 3, ""},
      {"GAMES\\.\\..\\GAMES\\files.bbs", 0, "/c/FILES/GAMES/Files.bbs"},
      {"new.TXT", 0, "/c/FILES/new.TXT"},          // nothing matches: given spelling
      {"GAMES\\New.Dat", 0, "/c/FILES/GAMES/New.Dat"},
      {"F:\\X.TXT", 3, ""},                        // no DOSDRIVE_F
      {"NODIR\\X.TXT", 3, ""},
      {"GAMES\\FILES.BBS\\X", 3, ""},              // a file used as a directory
      {"GAMES\\", 0, "/c/FILES/GAMES"},
  };
  for (const Case& c : cases) {
    std::string host;
    EXPECT_EQ(platform::resolve_name(c.dos, &host), c.code) << c.dos;
    if (c.code == 0) {
      EXPECT_EQ(host, root_ + c.host) << c.dos;
    }
  }
  std::string host;
  EXPECT_EQ(platform::resolve_name(std::string(300, 'a'), &host), platform::kPathNotFound);
}

TEST_F(NamesTest, RootedNameWithoutACurrentDrive) {
  ASSERT_EQ(chdir((root_ + "/outside").c_str()), 0);
  platform::forget_names();
  std::string host;
  EXPECT_EQ(platform::resolve_name("\\top.txt", &host), platform::kPathNotFound);
  EXPECT_EQ(platform::resolve_name("secret.txt", &host), 0);
  EXPECT_EQ(host, root_ + "/outside/secret.txt");
  EXPECT_EQ(platform::resolve_name("C:\\TOP.TXT", &host), 0);
  EXPECT_EQ(host, root_ + "/c/top.txt");
  EXPECT_EQ(platform::resolve_name("C:top.txt", &host), 0);  // the drive's own root
  EXPECT_EQ(host, root_ + "/c/top.txt");
}

// The entries of a directory in the order the host lists them.
std::vector<std::string> listing_of(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (struct dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Names that differ only in letter case: every spelling of the 8.3 name
// means the first listed, the others answer to their aliases, in the order
// the directory lists them (not in byte order, not by exact spelling).
TEST_F(NamesTest, CaseTwinsGoByTheDirectorysListingOrder) {
  std::string d = root_ + "/c/FILES/";
  for (const char* n : {"readme.txt", "README.TXT", "ReadMe.txt", "\xC4.txt"}) write_bytes(d + n, n);
  std::vector<std::string> order;
  for (const std::string& n : listing_of(d))
    if (n.size() == 10 && (n[0] == 'r' || n[0] == 'R')) order.push_back(n);
  ASSERT_EQ(order.size(), 3u);
  struct Case {
    std::string dos;
    std::string host;
  } cases[] = {
      {"readme.txt", order[0]},   {"ReadMe.txt", order[0]},   {"README.TXT", order[0]},
      {"README~1.TXT", order[1]}, {"readme~2.txt", order[2]}, {"README~3.TXT", "README~3.TXT"},
      {"\xC4.TXT", "\xC4.txt"},   {"\xE4.txt", "\xE4.txt"},  // only a-z fold
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(platform::resolve_name(c.dos, &host), 0) << c.dos;
    EXPECT_EQ(host, d + c.host) << c.dos;
  }
  // The list keeps the host spelling of the file it means.
  std::string spelled;
  ASSERT_EQ(platform::host_spelling("C:\\files\\README.TXT", &spelled), 0);
  EXPECT_EQ(spelled, "C:\\files\\" + order[0]);
}

// Host names that are not 8.3 through their aliases and their hashed
// names, in every component; typed as they are, they are found too.
TEST_F(NamesTest, HostLongNamesThroughAliasesHashedNamesAndAsSpelled) {
  std::string up = root_ + "/c/FILES/New Uploads";
  make_dirs(up);
  make_dirs(root_ + "/c/FILES/dir.with.dots");
  write_bytes(up + "/verylongname.zip", "x");
  write_bytes(root_ + "/c/FILES/dir.with.dots/my.file.tar.gz", "x");
  struct Case {
    const char* dos;
    std::string host;  // below C:
  } cases[] = {
      {"C:\\FILES\\NEWUPL~1\\VERYLO~1.ZIP", "/FILES/New Uploads/verylongname.zip"},
      {"c:\\files\\newupl~1\\verylo~1.zip", "/FILES/New Uploads/verylongname.zip"},
      {"C:\\FILES\\NEW_~1CU\\VERY~LM0.ZIP", "/FILES/New Uploads/verylongname.zip"},
      {"C:\\FILES\\DIR~1.DOT\\MY~1.GZ", "/FILES/dir.with.dots/my.file.tar.gz"},
      {"C:\\FILES\\new uploads\\VERYLONGNAME.ZIP", "/FILES/New Uploads/verylongname.zip"},
      {"NEWUPL~1\\FILES.BBS", "/FILES/New Uploads/FILES.BBS"},  // a new name, as spelled
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(platform::resolve_name(c.dos, &host), 0) << c.dos;
    EXPECT_EQ(host, root_ + "/c" + c.host) << c.dos;
  }
  std::string host;
  EXPECT_EQ(platform::resolve_name("C:\\FILES\\NEWUPL~2\\VERYLO~1.ZIP", &host), platform::kPathNotFound);
}

// A directory that cannot be listed (here: opendir refused through the call
// table) takes each name as spelled.
TEST_F(NamesTest, ADirectoryThatCannotBeListedTakesNamesAsSpelled) {
  platform::SysCalls saved = platform::sys();
  platform::sys().opendir = [](const char*) -> DIR* {
    errno = EACCES;
    return nullptr;
  };
  std::string exact, other;
  platform::ErrorCode exact_code = platform::resolve_name("C:\\FILES\\GAMES\\Files.bbs", &exact);
  platform::ErrorCode other_code = platform::resolve_name("C:\\files\\GAMES\\Files.bbs", &other);
  platform::sys() = saved;
  EXPECT_EQ(exact_code, 0);
  EXPECT_EQ(exact, root_ + "/c/FILES/GAMES/Files.bbs");
  EXPECT_EQ(other_code, platform::kPathNotFound);
}

// A listing that fails part way finds nothing: the name is not taken as
// new, as it might be created beside a twin not yet read. Here the listing
// fails where it would end; the components before the last are found
// before their directories' ends.
TEST_F(NamesTest, AListingThatFailsPartWayStopsTheLookup) {
  platform::SysCalls saved = platform::sys();
  platform::sys().readdir = [](DIR* d) -> struct dirent* {
    struct dirent* e = platform::host_sys().readdir(d);
    if (!e) errno = EIO;
    return e;
  };
  std::string host;
  platform::ErrorCode code = platform::resolve_name("C:\\FILES\\GAMES\\NEW.TXT", &host);
  platform::NameLookup lookup = platform::look_up_name("C:\\FILES\\GAMES\\NEW.TXT");
  platform::sys() = saved;
  EXPECT_EQ(code, platform::kGeneralFailure);
  EXPECT_EQ(lookup.stop, platform::NameLookup::Stop::ListingFailed);
  EXPECT_EQ(platform::describe_lookup(lookup),
            "the listing of " + root_ + "/c/FILES/GAMES failed while looking for NEW.TXT");
}

// Where a name leads, or where it stopped, in words for a message.
TEST_F(NamesTest, LookupTellsWhereANameStopped) {
  using Stop = platform::NameLookup::Stop;
  setenv("DOSDRIVE_G", (root_ + "/none").c_str(), 1);
  std::string long_name(300, 'a');
  struct Case {
    std::string dos;
    Stop stop;
    std::string words;
  } cases[] = {
      {"GAMES\\FILES.BBS", Stop::None, root_ + "/c/FILES/GAMES/Files.bbs"},
      {"GAMES\\NEW.TXT", Stop::None, root_ + "/c/FILES/GAMES/NEW.TXT"},
      {"F:\\X.TXT", Stop::DriveNotMapped, "drive F: not mapped, DOSDRIVE_F is not set"},
      {"g:\\X.TXT", Stop::DriveNotFound, "DOSDRIVE_G=" + root_ + "/none is not a directory"},
      {"C:\\FILES\\NEWUPL~1\\FILES.BBS", Stop::DirectoryNotFound,
       "directory NEWUPL~1 not found under " + root_ + "/c/FILES"},
      {"GAMES\\files.bbs\\X", Stop::NotADirectory, "files.bbs under " + root_ + "/c/FILES/GAMES is not a directory"},
      {"GAMES\\" + long_name, Stop::NameTooLong, "name " + long_name + " too long under " + root_ + "/c/FILES/GAMES"},
      {std::string("A\0B", 3), Stop::BadName, "the name holds a NUL byte"},
  };
  for (const Case& c : cases) {
    platform::NameLookup lookup = platform::look_up_name(c.dos);
    EXPECT_EQ(lookup.stop, c.stop) << c.dos;
    EXPECT_EQ(platform::describe_lookup(lookup), c.words) << c.dos;
    std::string host;
    EXPECT_EQ(platform::resolve_name(c.dos, &host), c.stop == Stop::None ? platform::kOk : platform::kPathNotFound);
  }
  unsetenv("DOSDRIVE_G");

  ASSERT_EQ(chdir((root_ + "/outside").c_str()), 0);
  platform::forget_names();  // the current directory is read once
  platform::NameLookup rooted = platform::look_up_name("\\TOP.TXT");
  EXPECT_EQ(rooted.stop, Stop::NoCurrentDrive);
  EXPECT_EQ(platform::describe_lookup(rooted), "no DOSDRIVE_X holds the current directory " + root_ + "/outside");

  platform::SysCalls saved = platform::sys();
  platform::sys().getcwd = [](char*, size_t) -> char* {
    errno = EACCES;
    return nullptr;
  };
  platform::forget_names();
  platform::NameLookup no_cwd = platform::look_up_name("X.TXT");
  platform::sys() = saved;
  EXPECT_EQ(no_cwd.stop, Stop::NoCurrentDirectory);
  EXPECT_EQ(platform::describe_lookup(no_cwd), "the current directory cannot be read");
}

// A failure's line for standard error: the program, the operation, the DOS
// name with where it leads (or where it stopped), what follows the name,
// and the cause.
TEST_F(NamesTest, FailureLineNamesTheFileAndWhereItLeads) {
  struct Case {
    const char* operation;
    const char* name;
    platform::ErrorCode code;
    const char* detail;
    const char* cause;
    std::string line;
  } cases[] = {
      {"open", "C:\\FILES\\NEWUPL~1\\FILES.BBS", 3, "", "",
       "prog: cannot open C:\\FILES\\NEWUPL~1\\FILES.BBS (directory NEWUPL~1 not found under " + root_ +
           "/c/FILES): path not found\n"},
      {"replace", "C:\\FILES\\GAMES\\Files.bbs", 5, " with Files.$$$", "",
       "prog: cannot replace C:\\FILES\\GAMES\\Files.bbs (" + root_ + "/c/FILES/GAMES/Files.bbs) with Files.$$$: access denied\n"},
      {"run the sort", "", 255, "", "COMSPEC is not set", "prog: cannot run the sort: COMSPEC is not set\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::describe_failure("prog", c.operation, c.name, c.code, c.detail, c.cause), c.line);
}

// --- What the layer keeps of the directories it has read --------------------

int g_directory_reads = 0;
DIR* counting_opendir(const char* path) {
  ++g_directory_reads;
  return platform::host_sys().opendir(path);
}

// The host path that the rules give to `name` in host directory `dir`, from
// a listing taken now: the entry it means, or the name as spelled.
std::string by_the_rules(const std::string& dir, const std::string& name) {
  std::vector<std::string> listing = listing_of(dir);
  size_t p = platform::choose_entry(listing, name);
  return dir + "/" + (p == SIZE_MAX ? name : listing[p]);
}

// Each directory is read once; lookups after that, of names asked before or
// not, give what a fresh listing gives.
TEST_F(NamesTest, EachDirectoryIsReadOnceAndAnswersAsAFreshListing) {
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
  platform::sys().opendir = counting_opendir;
  g_directory_reads = 0;
  for (int round = 0; round < 2; ++round) {
    for (const Probe& p : probes) {
      std::string host;
      ASSERT_EQ(platform::resolve_name(p.dos_dir + "\\" + p.name, &host), 0) << p.name;
      EXPECT_EQ(host, by_the_rules(p.host_dir, p.name)) << p.name << " in round " << round;
    }
    // The drive's root, FILES, New Uploads and GAMES.
    EXPECT_EQ(g_directory_reads, 4) << "round " << round;
  }
  platform::sys() = platform::host_sys();
}

// Whatever a directory holds, every name asked (its entries' short names,
// hashed names and spellings, twins in other cases, new names) means what
// the rules give for a fresh listing, also when asked again and after the
// process created and removed entries in it.
TEST_F(NamesTest, AnswersFromWhatWasReadAreTheRulesAnswers) {
  const std::vector<std::string> pool = {
      "files.bbs", "FILES.BBS", "Files.Bbs", "verylongname.zip", "verylongnamf.zip", "VERYLO~1.ZIP",
      "New Uploads", "new uploads", "a b", "ab c", "x.txt", "X.TXT", "readme", "README", "my.file.tar.gz",
      "dir.with.dots", ".bashrc", "a.b.c", "FILES~1.BBS", "longername.text", "LONGERNAME.TEXT", "q"};
  std::string d = root_ + "/c/FILES/MIX";
  uint64_t state = 12345;
  auto next = [&] { return (state = state * 6364136223846793005ull + 1442695040888963407ull) >> 33; };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove_all(d);
    make_dirs(d);
    for (const std::string& n : pool)
      if (next() % 2) write_bytes(d + "/" + n, n);
    platform::forget_names();
    // The names of every step are asked again after the changes that follow.
    std::vector<std::string> asked = {"NEW.TXT", "Files.$$$", "NOTHERE"};
    for (int step = 0; step < 3; ++step) {
      std::vector<std::string> listing = listing_of(d);
      for (const std::string& s : platform::short_names_of(listing)) asked.push_back(s);
      for (const std::string& n : listing) {
        asked.push_back(n);
        asked.push_back(platform::hashed_short_name(n));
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
TEST_F(NamesTest, AWalkThroughManyAreasReadsTheirDirectoryOnce) {
  const int kAreas = 40;
  for (int i = 0; i < kAreas; ++i) {
    make_dirs(root_ + "/c/FILES/AREA" + std::to_string(i));
    write_bytes(root_ + "/c/FILES/AREA" + std::to_string(i) + "/files.bbs", "x");
  }
  platform::sys().opendir = counting_opendir;
  g_directory_reads = 0;
  for (int round = 0; round < 2; ++round) {
    for (const std::string& area : listing_of(root_ + "/c/FILES")) {
      std::string host;
      ASSERT_EQ(platform::resolve_name("C:\\FILES\\" + area + "\\FILES.BBS", &host), 0);
      EXPECT_EQ(host, root_ + "/c/FILES/" + area + (area == "GAMES" ? "/Files.bbs" : "/files.bbs"));
    }
  }
  platform::sys() = platform::host_sys();
  EXPECT_EQ(g_directory_reads, 2 + kAreas + 1);  // the drive's root, FILES, each area and GAMES
}

// What the process changes itself is kept in what was read: after each
// create, erase, rename and replacement every name means what a listing
// taken then gives.
TEST_F(NamesTest, OwnChangesKeepTheAnswersOfAFreshListing) {
  std::string d = root_ + "/c/FILES/GAMES";
  for (const char* n : {"readme.txt", "README.TXT", "ReadMe.txt", "verylongname.zip", "verylongother.zip"})
    write_bytes(d + "/" + n, n);
  const char* probes[] = {"README.TXT",   "README~1.TXT", "README~2.TXT", "README~3.TXT", "VERYLO~1.ZIP",
                          "VERYLO~2.ZIP", "NEW.TXT",      "OTHER.TXT",    "LIST.$$$",     "FILES.BBS"};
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
  ASSERT_EQ(platform::open_file("GAMES\\LIST.$$$", platform::OpenMode::Temporary, &h), 0);
  platform::close_file(h);
  agree("LIST.$$$ made");
  ASSERT_EQ(platform::replace_file("GAMES\\LIST.$$$", "GAMES\\README.TXT"), 0);
  agree("README.TXT replaced");
  EXPECT_EQ(listing_of(d).size(), 5u);  // two twins, one long name, OTHER.TXT, Files.bbs
}

// A lookup does not see what another program changed after the directory
// was read, but an erase or a replacement checks its file against the host
// first: a file that is gone, a name taken meanwhile, and an alias (whose
// meaning hangs on the entries before it) are looked up in a fresh listing,
// so the change lands on the file the directory means by that name now.
TEST_F(NamesTest, ErasesAndReplacementsCheckWhatWasReadAgainstTheHost) {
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
  EXPECT_EQ(host, other + "/" + others[1]);

  // Behind the layer's back: new.txt comes, the first A.TXT goes.
  write_bytes(games + "/new.txt", "theirs");
  ASSERT_EQ(unlink((other + "/" + others[0]).c_str()), 0);
  ASSERT_EQ(platform::resolve_name("GAMES\\NEW.TXT", &host), 0);
  EXPECT_EQ(host, games + "/NEW.TXT");  // not seen by a lookup

  // NEW.TXT is new.txt now: replaced, no second file beside it.
  write_bytes(games + "/mine.$$$", "mine");
  ASSERT_EQ(platform::replace_file("GAMES\\mine.$$$", "GAMES\\NEW.TXT"), 0);
  EXPECT_EQ(testing_support::read_bytes(games + "/new.txt"), "mine");
  EXPECT_EQ(listing_of(games).size(), 3u);

  // The file that FILES.BBS meant goes too: the erase takes the one it means now.
  ASSERT_EQ(unlink((games + "/" + twins[0]).c_str()), 0);
  ASSERT_EQ(platform::erase_file("GAMES\\FILES.BBS"), 0);
  EXPECT_EQ(listing_of(games), std::vector<std::string>({"new.txt"}));

  // A~1.TXT means nothing now: the other one is A.TXT, and stays.
  EXPECT_EQ(platform::erase_file("OTHER\\A~1.TXT"), platform::kFileNotFound);
  EXPECT_EQ(listing_of(other), std::vector<std::string>({others[1]}));
}

TEST(DescribeError, EachCodeInWords) {
  struct Case {
    platform::ErrorCode code;
    const char* words;
  } cases[] = {
      {platform::kFileNotFound, "file not found"},    {platform::kPathNotFound, "path not found"},
      {platform::kTooManyOpenFiles, "too many open files"}, {platform::kAccessDenied, "access denied"},
      {platform::kInvalidHandle, "invalid handle"},   {platform::kDiskWrite, "disk full"},
      {platform::kWriteProtected, "disk write-protected"}, {platform::kGeneralFailure, "general failure"},
      {19, "DOS error 19"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::describe_error(c.code), c.words);
}

}  // namespace

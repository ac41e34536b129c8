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
#include "platform/posix/syscalls.h"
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

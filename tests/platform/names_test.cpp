// DOS names on the host: drives, the current drive's root, "." and "..",
// case-blind matching and the failures of names that lead nowhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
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
  std::string host;
  EXPECT_EQ(platform::resolve_name("\\top.txt", &host), platform::kPathNotFound);
  EXPECT_EQ(platform::resolve_name("secret.txt", &host), 0);
  EXPECT_EQ(host, root_ + "/outside/secret.txt");
  EXPECT_EQ(platform::resolve_name("C:\\TOP.TXT", &host), 0);
  EXPECT_EQ(host, root_ + "/c/top.txt");
  EXPECT_EQ(platform::resolve_name("C:top.txt", &host), 0);  // the drive's own root
  EXPECT_EQ(host, root_ + "/c/top.txt");
}

// Several case-blind matches: the exact spelling wins, else the first in
// byte order; only the letters a-z fold.
TEST_F(NamesTest, CaseBlindMatchChoosesTheFirstInByteOrder) {
  std::string d = root_ + "/c/FILES/";
  for (const char* n : {"readme.txt", "README.TXT", "ReadMe.txt", "\xC4.txt"}) write_bytes(d + n, n);
  struct Case {
    const char* dos;
    const char* host;
  } cases[] = {
      {"readme.txt", "readme.txt"}, {"ReadMe.txt", "ReadMe.txt"}, {"README.txt", "README.TXT"},
      {"rEADME.TXT", "README.TXT"}, {"\xC4.TXT", "\xC4.txt"},     {"\xE4.txt", "\xE4.txt"},
  };
  for (const Case& c : cases) {
    std::string host;
    ASSERT_EQ(platform::resolve_name(c.dos, &host), 0) << c.dos;
    EXPECT_EQ(host, d + c.host) << c.dos;
    std::string spelled;
    ASSERT_EQ(platform::host_spelling(std::string("C:\\files\\") + c.dos, &spelled), 0);
    EXPECT_EQ(spelled, std::string("C:\\files\\") + c.host);
  }
}

}  // namespace

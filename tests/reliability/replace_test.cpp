// Replaced files on a Linux host, through the built programs: a replaced
// list, marker, master list or screen keeps its owner, group and mode; a
// file that is a symbolic link is replaced where the link points and the
// link stays; a link planted at a temporary name stops the run with 5
// before anything is written, and what it names stays untouched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::write_bytes;

const Counts kDone = CounterFixture::after(CounterFixture::initial(), CounterFixture::kDownloads);

std::string record(int count, const std::string& name) { return testing_support::master_record(count, name, "x"); }
const std::string kUnsorted = dos_lines({record(1, "A.ZIP"), record(7, "B.ZIP"), record(3, "C.ZIP")});
const std::string kSorted = dos_lines({record(7, "B.ZIP"), record(3, "C.ZIP"), record(1, "A.ZIP")});

Outcome run_qsort(const std::string& dir) {
  RunOptions o;
  o.cwd = dir;
  o.unset.push_back("PLATFORM_FAULT");
  return testing_support::run({testing_support::program("qsort"), "/-1:3", "/l5:12", "mainlist.qox"}, o);
}

Outcome run_mervion(const std::string& dir, const std::string& fault = "") {
  RunOptions o;
  o.cwd = dir;
  if (fault.empty()) o.unset.push_back("PLATFORM_FAULT");
  else o.env["PLATFORM_FAULT"] = fault;
  return testing_support::run({testing_support::program("mervion"), "2", "B"}, o);
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  bool operator==(const Owner&) const = default;
};
Owner owner_of(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return {0, 0, 0};
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}
void set_owner(const std::string& path, const Owner& o) {
  ASSERT_EQ(chown(path.c_str(), o.uid, o.gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), o.mode), 0) << path;
}
std::ostream& operator<<(std::ostream& s, const Owner& o) {
  return s << o.uid << ":" << o.gid << " " << std::oct << o.mode << std::dec;
}

// --- Owner, group and mode ---------------------------------------------------

// As root, every program gives the files that it replaces back their owner,
// group and mode: the BBS's user can still add uploads to its lists.
TEST(ReplacedFiles, KeepOwnerGroupAndModeAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "setting another owner needs root";
  const Owner bbs{1234, 2345, 0664}, marker{1234, 2345, 0660}, screen{1234, 2345, 0644};

  TempDir tmp;
  CounterFixture fx(tmp.path());
  for (const std::string& f : {fx.games() + "/files.bbs", fx.utils() + "/files.bbs"}) set_owner(f, bbs);
  set_owner(fx.bbs() + "/korvadin.ptr", marker);
  Outcome o = fx.run();
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(read_bytes(fx.games() + "/files.bbs"), CounterFixture::games_list(kDone));
  EXPECT_EQ(owner_of(fx.games() + "/files.bbs"), bbs);
  EXPECT_EQ(owner_of(fx.utils() + "/files.bbs"), bbs);
  EXPECT_EQ(owner_of(fx.bbs() + "/korvadin.ptr"), marker);

  write_bytes(tmp / "mainlist.qox", kUnsorted);
  set_owner(tmp / "mainlist.qox", bbs);
  ASSERT_EQ(run_qsort(tmp.path()).status, 0);
  EXPECT_EQ(read_bytes(tmp / "mainlist.qox"), kSorted);
  EXPECT_EQ(owner_of(tmp / "mainlist.qox"), bbs);

  for (const char* name : {"MERVION.ASC", "MERVION.ANS"}) {
    write_bytes(tmp / name, "old");
    set_owner(tmp / name, screen);
  }
  ASSERT_EQ(run_mervion(tmp.path()).status, 0);
  for (const char* name : {"MERVION.ASC", "MERVION.ANS"}) {
    EXPECT_NE(read_bytes(tmp / name), "old") << name;
    EXPECT_EQ(owner_of(tmp / name), screen) << name;
  }
}

// A run that may not give a file away still completes: the lists are its
// own then, with their old mode. Once through the call table (the owner
// refused to root), once as an unprivileged user.
TEST(ReplacedFiles, RunThatMayNotSetTheOwnerCompletes) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare files of another owner";
  const Owner bbs{1234, 2345, 0666};
  {
    TempDir tmp;
    CounterFixture fx(tmp.path());
    set_owner(fx.games() + "/files.bbs", bbs);
    Outcome o = fx.run("chown:1:EPERM");
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_EQ(read_bytes(fx.games() + "/files.bbs"), CounterFixture::games_list(kDone));
    EXPECT_EQ(owner_of(fx.games() + "/files.bbs"), (Owner{0, 2345, 0666})) << "the group alone is kept";
  }
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string korvadin = testing_support::program_for_others("korvadin");
  if (korvadin.empty()) GTEST_SKIP() << "the unprivileged user cannot reach the programs of this build";
  TempDir tmp;
  CounterFixture fx(tmp.path());
  // Everything open to the unprivileged user; the lists of another owner.
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  for (const std::string& d : {fx.root + "/c", fx.root + "/c/FILES", fx.games(), fx.utils(), fx.bbs()})
    ASSERT_EQ(chmod(d.c_str(), 0777), 0);
  for (const std::string& f : {fx.games() + "/files.bbs", fx.utils() + "/files.bbs",
                               fx.bbs() + "/korvadin.ptr", fx.bbs() + "/KORVADIN.LOG"})
    set_owner(f, bbs);
  RunOptions o;
  o.cwd = fx.bbs();
  o.env["DOSDRIVE_C"] = fx.root + "/c";
  o.unset.push_back("PLATFORM_FAULT");
  Outcome r =
      testing_support::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", korvadin}, o);
  if (r.status == 126 || r.status == 127) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  EXPECT_EQ(left.counts->n, kDone.n);
  EXPECT_EQ(owner_of(fx.games() + "/files.bbs"), (Owner{65534, 65534, 0666}));
}

// --- Files that are symbolic links ---------------------------------------------

// A list, the marker, the master list and a screen that are links to files
// elsewhere (outside the drive): the files they name are replaced in their
// own directories, the links stay, and nothing is left beside either.
TEST(ReplacedFiles, LinkedFilesAreReplacedWhereTheyLie) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  const std::string store = tmp / "store";
  make_dirs(store);
  auto move_behind_link = [&](const std::string& path, const std::string& stored) {
    ASSERT_EQ(rename(path.c_str(), (store + "/" + stored).c_str()), 0);
    ASSERT_EQ(chmod((store + "/" + stored).c_str(), 0640), 0);
    ASSERT_EQ(symlink((store + "/" + stored).c_str(), path.c_str()), 0);
  };
  move_behind_link(fx.games() + "/files.bbs", "games.bbs");
  move_behind_link(fx.bbs() + "/korvadin.ptr", "korvadin.ptr");
  ASSERT_EQ(fx.run().status, 0);
  EXPECT_EQ(read_bytes(store + "/games.bbs"), CounterFixture::games_list(kDone));
  EXPECT_EQ(read_bytes(store + "/korvadin.ptr"), CounterFixture::new_marker_file());
  // A marker link that names no file yet is a first run, and the run makes
  // the file where the link points.
  ASSERT_EQ(unlink((store + "/korvadin.ptr").c_str()), 0);
  ASSERT_EQ(fx.run().status, 0);
  EXPECT_EQ(read_bytes(store + "/korvadin.ptr"), CounterFixture::new_marker_file());
  EXPECT_EQ(owner_of(store + "/games.bbs").mode, 0640u);

  write_bytes(fx.bbs() + "/mainlist.qox", kUnsorted);
  move_behind_link(fx.bbs() + "/mainlist.qox", "mainlist.qox");
  ASSERT_EQ(run_qsort(fx.bbs()).status, 0);
  EXPECT_EQ(read_bytes(store + "/mainlist.qox"), kSorted);

  write_bytes(fx.bbs() + "/MERVION.ASC", "old");
  move_behind_link(fx.bbs() + "/MERVION.ASC", "top.asc");
  ASSERT_EQ(run_mervion(fx.bbs()).status, 0);
  EXPECT_EQ(read_bytes(store + "/top.asc").substr(0, 7), "\x0CTop 2 ");

  for (const std::string& link : {fx.games() + "/files.bbs", fx.bbs() + "/korvadin.ptr",
                                  fx.bbs() + "/mainlist.qox", fx.bbs() + "/MERVION.ASC"}) {
    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0) << link;
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is no longer a link";
  }
  for (const char* temporary : {"Files.$$$", "korvadin.$$$", "mainlist.$$$", "MERVASC.$$$"}) {
    EXPECT_FALSE(exists(store + "/" + temporary)) << temporary;
    EXPECT_FALSE(exists(fx.games() + "/" + temporary)) << temporary;
    EXPECT_FALSE(exists(fx.bbs() + "/" + temporary)) << temporary;
  }
}

// --- Links planted at the temporary names --------------------------------------

// At each temporary name of each program: a symbolic link to a file outside
// the drive, one that names nothing yet, and a hard link. The run stops
// before it writes anything: KORVADIN and MERVION with 5, qsort with its
// message and 1. The file the link names stays as it was, or absent.
TEST(ReplacedFiles, LinkPlantedAtATemporaryNameStopsTheRun) {
  struct Case {
    const char* what;
    std::string temporary;  // relative to the fixture's root
    std::function<Outcome(const CounterFixture&)> run;
    int status;
    std::function<void(const CounterFixture&)> unchanged;  // checks what the program must not have changed
  };
  auto lists_unchanged = [](const CounterFixture& fx) {
    EXPECT_EQ(read_bytes(fx.games() + "/files.bbs"), CounterFixture::games_list(CounterFixture::initial()));
  };
  auto marker_unchanged = [](const CounterFixture& fx) {
    EXPECT_EQ(read_bytes(fx.bbs() + "/korvadin.ptr"), fx.old_marker_file());
  };
  auto master_unchanged = [](const CounterFixture& fx) {
    EXPECT_EQ(read_bytes(fx.bbs() + "/mainlist.qox"), kUnsorted);
  };
  auto screens_unchanged = [](const CounterFixture& fx) {
    EXPECT_EQ(read_bytes(fx.bbs() + "/MERVION.ASC"), "old plain");
    EXPECT_EQ(read_bytes(fx.bbs() + "/MERVION.ANS"), "old colour");
  };
  auto korvadin = [](const CounterFixture& fx) { return fx.run(); };
  auto qsort = [](const CounterFixture& fx) { return run_qsort(fx.bbs()); };
  auto mervion = [](const CounterFixture& fx) { return run_mervion(fx.bbs()); };
  const std::vector<Case> cases = {
      {"a list's copy", "c/FILES/GAMES/Files.$$$", korvadin, 5, lists_unchanged},
      {"the marker's copy", "bbs/korvadin.$$$", korvadin, 5, marker_unchanged},
      {"the progress file", "bbs/korvadin.run", korvadin, 5, lists_unchanged},
      {"qsort's copy", "bbs/mainlist.$$$", qsort, 1, master_unchanged},
      {"the plain screen's copy", "bbs/MERVASC.$$$", mervion, 5, screens_unchanged},
      {"the colour screen's copy", "bbs/MERVANS.$$$", mervion, 5, screens_unchanged},
  };
  enum class Plant { Symbolic, Dangling, Hard };
  for (const Case& c : cases) {
    for (Plant plant : {Plant::Symbolic, Plant::Dangling, Plant::Hard}) {
      SCOPED_TRACE(std::string(c.what) + (plant == Plant::Symbolic  ? ", symbolic link"
                                          : plant == Plant::Dangling ? ", link to nothing"
                                                                     : ", hard link"));
      TempDir tmp;
      CounterFixture fx(tmp / "drive");
      write_bytes(fx.bbs() + "/mainlist.qox", kUnsorted);
      write_bytes(fx.bbs() + "/MAINLIST.QOX", kUnsorted);
      write_bytes(fx.bbs() + "/MERVION.ASC", "old plain");
      write_bytes(fx.bbs() + "/MERVION.ANS", "old colour");
      const std::string victim = tmp / "victim.txt";  // outside the drive
      if (plant != Plant::Dangling) write_bytes(victim, "not ours\n");
      const std::string at = fx.root + "/" + c.temporary;
      if (plant == Plant::Hard) ASSERT_EQ(link(victim.c_str(), at.c_str()), 0);
      else ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0);

      Outcome o = c.run(fx);

      EXPECT_EQ(o.status, c.status) << o.out << o.err;
      if (c.status == 5) {
        EXPECT_TRUE(ends_with_runtime_error(o.out, 5)) << o.out;
      } else {
        EXPECT_NE(o.err.find("access denied"), std::string::npos) << o.err;
      }
      if (plant == Plant::Dangling) {
        EXPECT_FALSE(exists(victim)) << "a file was created through the link";
      } else {
        EXPECT_EQ(read_bytes(victim), "not ours\n");
      }
      struct stat st;
      EXPECT_EQ(lstat(at.c_str(), &st), 0) << "the planted link was removed";
      c.unchanged(fx);
    }
  }
}

// A directory link inside the drive is the operator's own tree: followed.
TEST(ReplacedFiles, DirectoryLinksInsideTheDriveAreFollowed) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  const std::string real = fx.root + "/c/REAL_GAMES";
  ASSERT_EQ(rename(fx.games().c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink("../REAL_GAMES", fx.games().c_str()), 0);
  Outcome o = fx.run();
  ASSERT_EQ(o.status, 0) << o.out;
  EXPECT_EQ(read_bytes(real + "/files.bbs"), CounterFixture::games_list(kDone));
}

}  // namespace
}  // namespace reliability

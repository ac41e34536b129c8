// The overlay of a dry run, through the call table on every host: the same
// steps (writes, a rename over an existing file, erases, a listing, reads)
// on a real directory and, with the overlay on, on a copy of it. Every
// step must end as on the real directory and every later read must see
// what it sees, while the copy stays as it was to the byte, the name and
// the time stamp, and the scratch folder holds only what the steps wrote.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_plan.h"
#include "platform/host_names.h"
#include "platform/name_cache.h"
#include "platform/overlay.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using platform::ErrorCode;
using platform::Handle;
using platform::OpenMode;
using namespace testing_support;

std::string code(ErrorCode e) { return std::to_string(e); }

// Writes `bytes` to a DOS name opened in `mode` (at its end with
// `append`): the codes of the open, the write and the close.
std::string put(const std::string& name, OpenMode mode, const std::string& bytes, bool append = false) {
  Handle h;
  if (ErrorCode e = platform::open_file(name, mode, &h)) return "open " + code(e);
  if (append) platform::seek_file(h, 0, platform::Whence::End, nullptr);
  uint32_t written = 0;
  ErrorCode w = platform::write_file(h, bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
  ErrorCode f = mode == OpenMode::Temporary ? platform::flush_file(h) : ErrorCode{platform::kOk};
  return "write " + code(w) + " flush " + code(f) + " close " + code(platform::close_file(h));
}

// The bytes of a DOS name read whole, or the code of the failed open.
std::string get(const std::string& name) {
  Handle h;
  if (ErrorCode e = platform::open_file(name, OpenMode::Read, &h)) return "open " + code(e);
  std::string bytes;
  char buf[256];
  uint32_t got;
  while (platform::read_file(h, buf, sizeof buf, &got) == 0 && got > 0) bytes.append(buf, got);
  platform::close_file(h);
  return "read " + bytes;
}

// The entries of host directory `dir` as the layer lists it through the
// call table, in listing order, without "." and "..".
std::vector<std::string> listed(const std::string& dir) {
  std::vector<std::string> names;
  platform::host::DirectoryReading* r = platform::host::open_reading(host_path(dir));
  if (!r) return {"cannot be listed"};
  std::string_view host_name, dos_name;
  platform::ErrorCode failure;
  while (platform::host::read_next(r, &host_name, &dos_name, &failure) == platform::host::Next::Entry)
    if (host_name != "." && host_name != "..") names.emplace_back(host_name);
  platform::host::close_reading(r);
  return names;
}

// The files below `dir`, by their paths relative to it.
std::set<std::string> files_below(const std::string& dir) {
  std::set<std::string> files;
  if (!exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(file_system_path(dir)))
    if (e.is_regular_file()) files.insert(fs::relative(e.path(), file_system_path(dir)).generic_string());
  return files;
}

using Steps = std::vector<std::pair<std::string, std::function<std::string()>>>;

// A real directory and a copy of it made the same way (so that both list
// in the same order), the steps run in each: on the real one as they are,
// on the copy with the overlay on and the scratch folder beside it.
class Overlay : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::disarm_fault();
    make_dirs(real_);
    make_dirs(board_);
    make_dirs(scratch_);
  }
  void TearDown() override {
    platform::probe_names(platform::NameProbes::WhereCheaper);
    platform::overlay::stop();
    unset_env("PLATFORM_OVERLAY");
    platform::forget_names();
  }

  // Makes `fill` in both directories.
  void both(const std::function<void(const std::string&)>& fill) {
    fill(real_);
    fill(board_);
  }

  // Runs `steps` in `dir`, with the overlay on when `overlaid`; then runs
  // `after` (reads) the same way: every outcome, in order.
  std::vector<std::string> run(const std::string& dir, bool overlaid, const Steps& steps) {
    CurrentDirectory cwd;
    EXPECT_TRUE(cwd.enter(dir));
    platform::forget_names();
    if (overlaid) {
      set_env("PLATFORM_OVERLAY", scratch_);
      platform::overlay::start();
    }
    std::vector<std::string> outcomes;
    for (const auto& [what, step] : steps) outcomes.push_back(what + ": " + step());
    platform::overlay::stop();
    unset_env("PLATFORM_OVERLAY");
    platform::forget_names();
    return outcomes;
  }

  // The steps on both, and each outcome compared; the copy unchanged.
  void agree(const Steps& steps) {
    std::string before = state_of(board_);
    std::vector<std::string> real = run(real_, false, steps);
    std::vector<std::string> overlaid = run(board_, true, steps);
    EXPECT_EQ(overlaid, real);
    EXPECT_EQ(state_of(board_), before) << "the overlay changed the directory itself";
  }

  TempDir dir_;
  std::string real_ = dir_ / "real", board_ = dir_ / "board", scratch_ = dir_ / "scratch";
};

void fill_board(const std::string& d) {
  make_dirs(d + "/sub");
  write_bytes(d + "/LIST.TXT", "old list\r\n");
  write_bytes(d + "/LOG.TXT", "log\r\n");
  write_bytes(d + "/GONE.TXT", "to be erased");
  write_bytes(d + "/RO.TXT", "keep");
  write_bytes(d + "/TEMP.$$$", "a stale copy");
  write_bytes(d + "/LIST.$$$", "left by a stopped run");
  write_bytes(d + "/REC.DAT", std::string(1024, 'r'));
  write_bytes(d + "/sub/A.TXT", "a");
  chmod(file_system_path(d + "/RO.TXT").string().c_str(), 0444);
}

// Writes, a replacement and a rename over existing files, erases, a record
// written in place, the refusals of a read-only file and a taken name,
// then reads of every name: as on the real directory.
TEST_F(Overlay, StepsEndAsOnTheRealDirectoryWhichStaysAsItWas) {
  both(fill_board);
  auto record = [] {
    Handle h;
    if (ErrorCode e = platform::open_file("REC.DAT", OpenMode::Record, &h)) return "open " + code(e);
    std::string slot(512, 'n');
    ErrorCode w = platform::write_at(h, 512, slot.data(), 512);
    ErrorCode f = platform::flush_data(h);
    return "write " + code(w) + " flush " + code(f) + " close " + code(platform::close_file(h));
  };
  auto same_file = [] {
    Handle h;
    platform::FileId by_name;
    if (ErrorCode e = platform::open_file("LIST.TXT", OpenMode::Read, &h)) return "open " + code(e);
    ErrorCode e = platform::file_id("list.txt", &by_name);
    bool same = by_name.same_file(platform::file_id(h));
    platform::close_file(h);
    return code(e) + (same ? " the same file" : " another file");
  };
  Steps steps = {
      {"new file", [] { return put("NEW.TXT", OpenMode::Create, "new"); }},
      {"append", [] { return put("log.txt", OpenMode::ReadWrite, "more\r\n", true); }},
      {"copy beside the list", [] { return put("LIST.$$$", OpenMode::Temporary, "new list\r\n"); }},
      {"replace the list", [] { return code(platform::replace_file("LIST.$$$", "LIST.TXT")); }},
      {"rename onto a taken name", [] { return code(platform::rename_file("NEW.TXT", "GONE.TXT")); }},
      {"erase", [] { return code(platform::erase_file("GONE.TXT")); }},
      {"erase again", [] { return code(platform::erase_file("GONE.TXT")); }},
      {"rename onto the erased name", [] { return code(platform::rename_file("NEW.TXT", "GONE.TXT")); }},
      {"read-only: erase", [] { return code(platform::erase_file("RO.TXT")); }},
      {"read-only: create", [] { return put("RO.TXT", OpenMode::Create, "x"); }},
      {"read-only: replace", [] {
         put("RO.$$$", OpenMode::Temporary, "x");
         return code(platform::replace_file("RO.$$$", "RO.TXT"));
       }},
      {"stale temporary emptied", [] { return put("TEMP.$$$", OpenMode::Temporary, "fresh"); }},
      {"record in place", record},
      {"erase in a subdirectory", [] { return code(platform::erase_file("SUB\\A.TXT")); }},
      {"create in a subdirectory", [] { return put("SUB\\B.TXT", OpenMode::Create, "b"); }},
      {"name and handle", same_file},
  };
  for (const char* name : {"LIST.TXT", "LOG.TXT", "NEW.TXT", "GONE.TXT", "RO.TXT", "RO.$$$", "TEMP.$$$", "REC.DAT",
                           "LIST.$$$", "SUB\\A.TXT", "SUB\\B.TXT", "MISSING.TXT"})
    steps.push_back({std::string("read ") + name, [name] { return get(name); }});
  agree(steps);

  // The scratch folder holds the files written, never one only read.
  std::set<std::string> written;
  for (const std::string& f : files_below(scratch_ + "/upper")) written.insert(f.substr(f.rfind('/') + 1));
  EXPECT_EQ(written, std::set<std::string>({"LIST.TXT", "LOG.TXT", "GONE.TXT", "RO.$$$", "TEMP.$$$", "REC.DAT",
                                            "B.TXT"}));
}

// A listing keeps the directory's order: an erased entry leaves it, a file
// replaced or made again keeps its place, new entries come after.
// Where names would be asked of the host instead of a listing (here in a
// directory of any size), a dry run still sees its own changes: erased,
// made and moved names mean what they mean on the real directory.
TEST_F(Overlay, NamesAskedOfTheHostSeeTheRunsChanges) {
  platform::probe_names(platform::NameProbes::Always);
  both(fill_board);
  Steps steps = {
      {"erase", [] { return code(platform::erase_file("GONE.TXT")); }},
      {"erase again", [] { return code(platform::erase_file("gone.txt")); }},
      {"new file", [] { return put("NEW.TXT", OpenMode::Create, "new"); }},
      {"rename onto the erased name", [] { return code(platform::rename_file("NEW.TXT", "GONE.TXT")); }},
      {"erase the list", [] { return code(platform::erase_file("LIST.TXT")); }},
      {"copy beside it", [] { return put("LIST.$$$", OpenMode::Temporary, "new list\r\n"); }},
      {"replace the erased list", [] { return code(platform::replace_file("LIST.$$$", "LIST.TXT")); }},
      {"another new file, in small letters", [] { return put("more.txt", OpenMode::Create, "more"); }},
      {"what was read forgotten", [] {
         platform::forget_names();
         return std::string("asked afresh");
       }},
  };
  for (const char* name : {"GONE.TXT", "NEW.TXT", "LIST.TXT", "LIST.$$$", "MORE.TXT", "LOG.TXT"})
    steps.push_back({std::string("read ") + name, [name] { return get(name); }});
  agree(steps);
  platform::probe_names(platform::NameProbes::WhereCheaper);
}

TEST_F(Overlay, ListingKeepsTheOrderWithTheRunsNewEntriesAfter) {
  both([](const std::string& d) {
    for (const char* n : {"a1.txt", "b2.txt", "c3.txt", "d4.txt", "e5.txt"}) write_bytes(d + "/" + n, n);
  });
  std::vector<std::string> before = listed(board_);
  Steps steps = {
      {"erase", [] { return code(platform::erase_file("B2.TXT")); }},
      {"copy", [] { return put("C3.$$$", OpenMode::Temporary, "c"); }},
      {"replace", [] { return code(platform::replace_file("C3.$$$", "C3.TXT")); }},
      {"erase to make again", [] { return code(platform::erase_file("D4.TXT")); }},
      {"made again", [] { return put("d4.txt", OpenMode::Create, "d"); }},
      {"new", [] { return put("NEW1.TXT", OpenMode::Create, "1"); }},
      {"new", [] { return put("NEW2.TXT", OpenMode::Create, "2"); }},
  };
  agree(steps);

  set_env("PLATFORM_OVERLAY", scratch_);
  platform::overlay::start();
  std::vector<std::string> now = listed(board_);
  platform::overlay::stop();
  std::vector<std::string> kept;
  for (const std::string& n : before)
    if (n != "b2.txt") kept.push_back(n);
  ASSERT_EQ(now.size(), kept.size() + 2);
  EXPECT_EQ(std::vector<std::string>(now.begin(), now.begin() + kept.size()), kept);
  EXPECT_EQ(std::set<std::string>(now.begin() + kept.size(), now.end()),
            std::set<std::string>({"NEW1.TXT", "NEW2.TXT"}));
}

// Which entry a DOS name means hangs on the entries before it: an alias
// numbers the long names in listing order, and of two names that differ
// in letter case the first listed is meant. Through the overlay the names
// mean what they mean on the real directory after the same erases.
TEST_F(Overlay, DosNamesMeanWhatTheyMeanOnTheRealDirectory) {
  bool twins = !on_windows();  // names apart only in letter case
  both([&](const std::string& d) {
    write_bytes(d + "/Long Name One.txt", "one");
    write_bytes(d + "/Long Name Two.txt", "two");
    write_bytes(d + "/Long Name Six.txt", "six");
    if (twins) {
      write_bytes(d + "/x.txt", "small");
      write_bytes(d + "/X.TXT", "capital");
    }
  });
  Steps steps;
  auto reads = [&](const std::string& when) {
    for (const char* n : {"LONGNA~1.TXT", "LONGNA~2.TXT", "LONGNA~3.TXT", "X.TXT"})
      steps.push_back({when + " " + n, [n] { return get(n); }});
  };
  reads("first");
  steps.push_back({"erase an alias", [] { return code(platform::erase_file("LONGNA~1.TXT")); }});
  steps.push_back({"append through an alias", [] { return put("LONGNA~1.TXT", OpenMode::ReadWrite, "!", true); }});
  steps.push_back({"erase the first twin", [] { return code(platform::erase_file("X.TXT")); }});
  reads("then");
  steps.push_back({"a twin made again", [] { return put("x.txt", OpenMode::Create, "again"); }});
  reads("last");
  agree(steps);
}

// A write through a symbolic link writes the file that it names, in the
// scratch folder; the link stays a link, and both names read the new bytes.
TEST_F(Overlay, LinksAreFollowedToTheFilesTheyName) {
  bool linked = true;
  both([&](const std::string& d) {
    make_dirs(d + "/lists");
    make_dirs(d + "/area");
    write_bytes(d + "/lists/games.bbs", "old\r\n");
    write_bytes(d + "/lists/utils.bbs", "old\r\n");
    linked = linked && make_symlink("../lists/games.bbs", d + "/area/files.bbs") &&
             make_symlink(d + "/lists/utils.bbs", d + "/area/utils.bbs");
  });
  if (!linked) GTEST_SKIP() << "this host makes no symbolic links";
  Steps steps = {
      {"copy", [] { return put("AREA\\FILES.$$$", OpenMode::Temporary, "new\r\n"); }},
      {"replace through a link", [] { return code(platform::replace_file("AREA\\FILES.$$$", "AREA\\FILES.BBS")); }},
      {"create through a link", [] { return put("AREA\\UTILS.BBS", OpenMode::Create, "made\r\n"); }},
      {"a temporary at a link", [] { return put("AREA\\UTILS.BBS", OpenMode::Temporary, "x"); }},
  };
  for (const char* n : {"AREA\\FILES.BBS", "LISTS\\GAMES.BBS", "AREA\\UTILS.BBS", "LISTS\\UTILS.BBS", "AREA\\FILES.$$$"})
    steps.push_back({std::string("read ") + n, [n] { return get(n); }});
  agree(steps);
}

// The fault plan counts the same host calls as without the overlay, so a
// planned failure hits the same call of a dry run as of a real run.
TEST_F(Overlay, TheFaultPlanCountsTheSameCalls) {
  both(fill_board);
  std::string counts[2];
  int which = 0;
  auto count = [&] {
    std::string c;
    for (int op = 0; op < static_cast<int>(platform::Op::Count); ++op)
      c += std::to_string(platform::op_count(static_cast<platform::Op>(op))) + " ";
    counts[which++] = c;
    return std::string();
  };
  Steps steps = {
      {"start", [] { platform::reset_op_counts(); return std::string(); }},
      {"append", [] { return put("LOG.TXT", OpenMode::ReadWrite, "more", true); }},
      {"copy", [] { return put("LIST.$$$", OpenMode::Temporary, "new"); }},
      {"replace", [] { return code(platform::replace_file("LIST.$$$", "LIST.TXT")); }},
      {"erase", [] { return code(platform::erase_file("GONE.TXT")); }},
      {"read", [] { return get("LIST.TXT"); }},
      {"counts", count},
  };
  agree(steps);
  EXPECT_EQ(counts[1], counts[0]);
}

// A PLATFORM_OVERLAY that cannot hold the run's files (a file, a link to a
// directory, a missing folder) refuses every change as a write-protected
// disk would; reads still see the directory.
TEST_F(Overlay, AnUnusableScratchFolderRefusesEveryChange) {
  fill_board(board_);
  write_bytes(dir_ / "a file", "");
  std::vector<std::string> unusable = {dir_ / "a file", dir_ / "missing"};
  if (make_symlink(scratch_, dir_ / "a link")) unusable.push_back(dir_ / "a link");
  std::string before = state_of(board_);
  for (const std::string& scratch : unusable) {
    CurrentDirectory cwd;
    ASSERT_TRUE(cwd.enter(board_));
    platform::forget_names();
    set_env("PLATFORM_OVERLAY", scratch);
    platform::overlay::start();
    EXPECT_EQ(put("NEW.TXT", OpenMode::Create, "x"), "open 150") << scratch;
    EXPECT_EQ(put("LOG.TXT", OpenMode::ReadWrite, "x"), "open 150") << scratch;
    EXPECT_EQ(platform::erase_file("GONE.TXT"), platform::kWriteProtected) << scratch;
    EXPECT_EQ(get("LIST.TXT"), "read old list\r\n") << scratch;
    platform::overlay::stop();
  }
  EXPECT_EQ(state_of(board_), before);
  EXPECT_TRUE(files_below(scratch_).empty());
}

}  // namespace

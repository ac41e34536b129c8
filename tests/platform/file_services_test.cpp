// File services with DOS codes, the same on every host: read-only files,
// directories, renaming and replacing, the read-ahead, the fault plan and
// the failures injected through it, character devices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "platform/fault_plan.h"
#include "platform/platform.h"
#include "tests/platform/file_fixture.h"
#include "tests/support/test_support.h"

using platform::ErrorCode;
using platform::Handle;
using platform::OpenMode;
using testing_support::exists;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

class FileServices : public FileFixture {};

// A file without any write permission bit is read-only, also for root.
TEST_F(FileServices, ReadOnlyFilesRefuseChange) {
  write_bytes(path("ro.txt"), "keep");
  ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
  Handle h;
  EXPECT_EQ(platform::open_file("RO.TXT", OpenMode::Create, &h), platform::kAccessDenied);
  EXPECT_EQ(platform::open_file("ro.txt", OpenMode::ReadWrite, &h), platform::kAccessDenied);
  EXPECT_EQ(platform::erase_file("ro.txt"), platform::kAccessDenied);
  EXPECT_EQ(read_bytes(path("ro.txt")), "keep");
  ASSERT_EQ(platform::open_file("ro.txt", OpenMode::Read, &h), 0);
  EXPECT_EQ(platform::close_file(h), 0);

  // One write bit is enough to make it writable.
  ASSERT_EQ(chmod(path("ro.txt").c_str(), 0644), 0);
  ASSERT_EQ(platform::open_file("ro.txt", OpenMode::ReadWrite, &h), 0);
  platform::close_file(h);
}

TEST_F(FileServices, DirectoriesAreNotFiles) {
  testing_support::make_dirs(path("sub"));
  Handle h;
  for (OpenMode m : {OpenMode::Read, OpenMode::ReadWrite, OpenMode::Create})
    EXPECT_EQ(platform::open_file("SUB", m, &h), platform::kAccessDenied);
  EXPECT_EQ(platform::erase_file("sub"), platform::kAccessDenied);
  EXPECT_EQ(platform::open_file("missing.txt", OpenMode::Read, &h), platform::kFileNotFound);
  EXPECT_EQ(platform::open_file("nodir\\x.txt", OpenMode::Create, &h), platform::kPathNotFound);
}

TEST_F(FileServices, RenameOntoAnExistingNameChangesNothing) {
  write_bytes(path("a.txt"), "A");
  write_bytes(path("B.TXT"), "B");
  EXPECT_EQ(platform::rename_file("a.txt", "b.txt"), platform::kAccessDenied);
  EXPECT_EQ(platform::rename_file("a.txt", "A.TXT"), platform::kAccessDenied);  // itself
  EXPECT_EQ(read_bytes(path("a.txt")), "A");
  EXPECT_EQ(read_bytes(path("B.TXT")), "B");
  EXPECT_EQ(platform::rename_file("missing", "c.txt"), platform::kFileNotFound);
  EXPECT_EQ(platform::rename_file("a.txt", "nodir\\c.txt"), platform::kPathNotFound);
  EXPECT_EQ(platform::rename_file("A.TXT", "New.Txt"), 0);
  EXPECT_EQ(read_bytes(path("New.Txt")), "A");
  EXPECT_FALSE(exists(path("a.txt")));
}

// Unlike rename, replace_file moves a file over an existing one in one step.
TEST_F(FileServices, ReplaceFileOverAnExistingOne) {
  write_bytes(path("new.tmp"), "new");
  write_bytes(path("LIST.TXT"), "old");
  EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), 0);
  EXPECT_EQ(read_bytes(path("LIST.TXT")), "new");
  EXPECT_FALSE(exists(path("new.tmp")));
  EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), platform::kFileNotFound);
  EXPECT_EQ(read_bytes(path("LIST.TXT")), "new");

  // A read-only file is not replaced, as it could not be created over.
  write_bytes(path("new.tmp"), "newer");
  ASSERT_EQ(chmod(path("LIST.TXT").c_str(), 0444), 0);
  EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), platform::kAccessDenied);
  EXPECT_EQ(read_bytes(path("LIST.TXT")), "new");
  EXPECT_EQ(read_bytes(path("new.tmp")), "newer");
}

TEST_F(FileServices, ReadsAndSeeksThroughTheReadAhead) {
  std::string data;
  for (int i = 0; i < 70000; ++i) data += static_cast<char>('a' + i % 23);
  write_bytes(path("big.dat"), data);
  Handle h;
  ASSERT_EQ(platform::open_file("big.dat", OpenMode::Read, &h), 0);
  std::string got;
  char buf[128];
  uint32_t n;
  ASSERT_EQ(platform::read_file(h, buf, 100, &n), 0);
  got.append(buf, n);
  uint64_t pos = 0;
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::Current, &pos), 0);
  EXPECT_EQ(pos, 100u);
  do {
    ASSERT_EQ(platform::read_file(h, buf, sizeof buf, &n), 0);
    got.append(buf, n);
  } while (n > 0);
  EXPECT_EQ(got, data);
  ASSERT_EQ(platform::seek_file(h, -5, platform::Whence::End, &pos), 0);
  ASSERT_EQ(platform::read_file(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), data.substr(data.size() - 5));
  platform::close_file(h);
}

// A read failure after some bytes were delivered is not lost: the bytes come
// first, the code with the next call.
TEST_F(FileServices, ReadFailureBehindDeliveredBytes) {
  const size_t kReadAhead = 256 * 1024;  // what one host read takes
  std::string data(kReadAhead + 10, 'r');
  write_bytes(path("big.dat"), data);
  Handle h;
  ASSERT_EQ(platform::open_file("big.dat", OpenMode::Read, &h), 0);
  std::vector<char> buf(kReadAhead - 4);
  uint32_t n;
  ASSERT_EQ(platform::read_file(h, buf.data(), static_cast<uint32_t>(buf.size()), &n), 0);
  platform::reset_op_counts();
  platform::arm_fault({platform::Op::Read, 1, EIO});
  ASSERT_EQ(platform::read_file(h, buf.data(), 128, &n), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(platform::read_file(h, buf.data(), 128, &n), platform::kGeneralFailure);
  EXPECT_EQ(n, 0u);
  platform::close_file(h);
}

TEST_F(FileServices, FaultPlanParsing) {
  struct Case {
    const char* text;
    bool ok;
    platform::Op op = platform::Op::Count;
    uint32_t nth = 0;
    int host_errno = 0;
    bool short_write = false, kill = false;
    int64_t size_limit = -1;
  } cases[] = {
      {"write:3:ENOSPC", true, platform::Op::Write, 3, ENOSPC, false, false},
      {"rename:1:EACCES", true, platform::Op::Rename, 1, EACCES, false, false},
      {"open:2:24", true, platform::Op::Open, 2, 24, false, false},
      {"write:2:short", true, platform::Op::Write, 2, 0, true, false},
      {"close:7:kill", true, platform::Op::Close, 7, 0, false, true},
      {"fsize:300", true, platform::Op::Count, 0, 0, false, false, 300},
      {"fsize:0", true, platform::Op::Count, 0, 0, false, false, 0},
      {"read:2:short", false}, {"write:0:EIO", false}, {"bogus:1:EIO", false},
      {"write:1:EWHAT", false}, {"write:1", false},     {"write", false},
      {"writ:1:EIO", false},    {"fsize:", false},      {"fsize:-1", false},
      {"fsize:12k", false},
  };
  for (const Case& c : cases) {
    platform::Fault f;
    ASSERT_EQ(platform::parse_fault(c.text, &f), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(f.op, c.op) << c.text;
    EXPECT_EQ(f.nth, c.nth) << c.text;
    EXPECT_EQ(f.host_errno, c.host_errno) << c.text;
    EXPECT_EQ(f.short_write, c.short_write) << c.text;
    EXPECT_EQ(f.kill, c.kill) << c.text;
    EXPECT_EQ(f.size_limit, c.size_limit) << c.text;
  }
}

// Each file service reports the injected failure as its DOS code and leaves
// the file as it was.
TEST_F(FileServices, InjectedFaults) {
  write_bytes(path("a.txt"), "A");
  Handle h;
  struct Case {
    platform::Op op;
    int host_errno;
    ErrorCode want;
  } cases[] = {
      {platform::Op::Open, EROFS, 150}, {platform::Op::Open, EMFILE, 4},
      {platform::Op::Rename, EIO, 162}, {platform::Op::Unlink, EACCES, 5},
  };
  for (const Case& c : cases) {
    platform::reset_op_counts();
    platform::arm_fault({c.op, 1, c.host_errno});
    ErrorCode got = c.op == platform::Op::Open     ? platform::open_file("a.txt", OpenMode::Create, &h)
                    : c.op == platform::Op::Rename ? platform::rename_file("a.txt", "b.txt")
                                                   : platform::erase_file("a.txt");
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(read_bytes(path("a.txt")), "A");
    EXPECT_FALSE(exists(path("b.txt")));
  }
  // The nth call, not the first: the second write of three fails.
  ASSERT_EQ(platform::open_file("w.txt", OpenMode::Create, &h), 0);
  platform::reset_op_counts();
  platform::arm_fault({platform::Op::Write, 2, ENOSPC});
  uint32_t n;
  EXPECT_EQ(platform::write_file(h, "one", 3, &n), 0);
  EXPECT_EQ(platform::write_file(h, "two", 3, &n), platform::kDiskWrite);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(platform::write_file(h, "six", 3, &n), 0);
  platform::close_file(h);
  EXPECT_EQ(read_bytes(path("w.txt")), "onesix");
}

TEST_F(FileServices, CharacterDevices) {
  testing_support::NullDevice null = testing_support::null_device();
  testing_support::set_env("DOSDRIVE_D", null.drive);
  Handle dev, disk;
  ASSERT_EQ(platform::open_file(null.name, OpenMode::Create, &dev), 0);
  write_bytes(path("f.txt"), "x");
  ASSERT_EQ(platform::open_file("f.txt", OpenMode::Read, &disk), 0);
  EXPECT_TRUE(platform::is_device(dev));
  EXPECT_FALSE(platform::is_device(disk));
  platform::close_file(dev);
  platform::close_file(disk);
  testing_support::unset_env("DOSDRIVE_D");
}

// A temporary file of our own from an earlier run is emptied and used
// again; a new one starts empty; one in a directory that does not exist
// gives 3.
TEST_F(FileServices, TemporaryFilesOfAnEarlierRunAreEmptiedAndUsedAgain) {
  Handle h;
  write_bytes(path("own.$$$"), "left over");
  ASSERT_EQ(platform::open_file("OWN.$$$", OpenMode::Temporary, &h), 0);
  uint32_t written = 0;
  ASSERT_EQ(platform::write_file(h, "new", 3, &written), 0);
  ASSERT_EQ(platform::close_file(h), 0);
  EXPECT_EQ(read_bytes(path("own.$$$")), "new");
  ASSERT_EQ(platform::open_file("fresh.$$$", OpenMode::Temporary, &h), 0);
  ASSERT_EQ(platform::close_file(h), 0);
  EXPECT_EQ(read_bytes(path("fresh.$$$")), "");
  EXPECT_EQ(platform::open_file("nodir\\x.$$$", OpenMode::Temporary, &h), platform::kPathNotFound);
}

// A record file keeps what it holds, is written in place at once (nothing
// held back), and tells which file it is; the fault plan counts its
// writes as writes and its flushes as flushes.
TEST_F(FileServices, RecordFilesAreWrittenInPlace) {
  write_bytes(path("rec.dat"), "abcdef");
  write_bytes(path("other.dat"), "abcdef");
  Handle h;
  ASSERT_EQ(platform::open_file("REC.DAT", OpenMode::Record, &h), 0);
  EXPECT_EQ(read_bytes(path("rec.dat")), "abcdef");
  ASSERT_EQ(platform::write_at(h, 2, "XY", 2), 0);
  EXPECT_EQ(read_bytes(path("rec.dat")), "abXYef");
  ASSERT_EQ(platform::write_at(h, 8, "Z", 1), 0);
  EXPECT_EQ(read_bytes(path("rec.dat")), std::string("abXYef\0\0Z", 9));
  uint64_t pos = 1;
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::Current, &pos), 0);
  EXPECT_EQ(pos, 0u) << "a write at an offset moved the file position";
  EXPECT_EQ(platform::flush_data(h), 0);
  EXPECT_EQ(platform::write_through(h), 0);

  platform::FileId by_handle = platform::file_id(h), by_name, other;
  EXPECT_NE(by_handle.inode, 0u);
  EXPECT_EQ(by_handle.size, 6u);  // as it was when opened
  ASSERT_EQ(platform::file_id("rec.dat", &by_name), 0);
  EXPECT_TRUE(by_name.same_file(by_handle));
  EXPECT_EQ(by_name.size, 9u);
  ASSERT_EQ(platform::file_id("OTHER.DAT", &other), 0);
  EXPECT_FALSE(other.same_file(by_handle));
  if (testing_support::make_symlink(path("rec.dat"), path("link.dat"))) {
    // Made behind the layer's back after it read the directory: found all the same.
    ASSERT_EQ(platform::file_id("LINK.DAT", &by_name), 0);
    EXPECT_TRUE(by_name.same_file(by_handle));
  }
  EXPECT_EQ(platform::file_id("missing.dat", &by_name), platform::kFileNotFound);
  EXPECT_EQ(platform::file_id("nodir\\x.dat", &by_name), platform::kPathNotFound);

  platform::reset_op_counts();
  platform::arm_fault({platform::Op::Write, 1, EIO});
  EXPECT_EQ(platform::write_at(h, 0, "q", 1), platform::kGeneralFailure);
  platform::arm_fault({platform::Op::Write, 2, 0, true});
  EXPECT_EQ(platform::write_at(h, 0, "qq", 2), platform::kDiskWrite);
  platform::arm_fault({platform::Op::Fsync, 1, EIO});
  EXPECT_EQ(platform::flush_data(h), platform::kGeneralFailure);
  ASSERT_EQ(platform::close_file(h), 0);
  EXPECT_EQ(read_bytes(path("rec.dat")), std::string("qbXYef\0\0Z", 9));

  // A file that the open made tells which file it is too: the one at its
  // name, empty when it was opened.
  for (auto [name, mode] : {std::pair{"new.dat", OpenMode::Record}, std::pair{"new.$$$", OpenMode::Temporary}}) {
    ASSERT_EQ(platform::open_file(name, mode, &h), 0) << name;
    ASSERT_EQ(platform::write_at(h, 0, "abc", 3), 0) << name;
    platform::FileId made = platform::file_id(h), named;
    ASSERT_EQ(platform::file_id(name, &named), 0) << name;
    EXPECT_TRUE(made.same_file(named)) << name;
    EXPECT_FALSE(made.same_file(by_handle)) << name;
    EXPECT_EQ(made.size, 0u) << name;
    EXPECT_TRUE(platform::file_id(h).same_file(made)) << name;
    ASSERT_EQ(platform::close_file(h), 0);
    EXPECT_EQ(read_bytes(path(name)), "abc");
  }
}

// The lock of a run: taken once, on the file of the name, created when
// missing and never emptied, held until dropped; a second taker, here a
// second handle of this process, is refused with 33 and changes nothing.
// The modes without links refuse a link and a directory as their opens do;
// a planned EAGAIN is another run's lock, a planned ENOLCK a file system
// without locks, which gives no lock and no failure.
class RunLocks : public FileFixture {
 protected:
  void TearDown() override {
    platform::release_run_locks();
    FileFixture::TearDown();
  }
};

TEST_F(RunLocks, OneHolderAtATimeAndNothingChangedForTheOthers) {
  write_bytes(path("KORVADIN.LOG"), "text\x1A");
  for (OpenMode mode : {OpenMode::Read, OpenMode::Create, OpenMode::Temporary, OpenMode::Record}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ASSERT_EQ(platform::lock_run("korvadin.log", mode), 0);
    EXPECT_EQ(platform::lock_run("KORVADIN.LOG", mode), platform::kLockViolation);
    EXPECT_EQ(read_bytes(path("KORVADIN.LOG")), "text\x1A");
    platform::release_run_locks();
  }
  ASSERT_EQ(platform::lock_run("NEW.$$$", OpenMode::Temporary), 0);
  EXPECT_EQ(read_bytes(path("NEW.$$$")), "");
  EXPECT_EQ(platform::lock_run("new.$$$", OpenMode::Create), platform::kLockViolation);
  // What the holder does with the file is its own: the lock keeps no
  // write of another handle out.
  Handle h;
  ASSERT_EQ(platform::open_file("NEW.$$$", OpenMode::Temporary, &h), 0);
  uint32_t written;
  EXPECT_EQ(platform::write_file(h, "data", 4, &written), 0);
  EXPECT_EQ(platform::close_file(h), 0);
  EXPECT_EQ(read_bytes(path("NEW.$$$")), "data");
  platform::release_run_locks();
  EXPECT_EQ(platform::lock_run("NEW.$$$", OpenMode::Temporary), 0);
}

TEST_F(RunLocks, WhatTheOpensRefuseAndWhatThePlanMakes) {
  testing_support::make_dirs(path("SUB"));
  for (OpenMode mode : {OpenMode::Read, OpenMode::Create, OpenMode::Temporary, OpenMode::Record})
    EXPECT_EQ(platform::lock_run("sub", mode), platform::kAccessDenied);
  EXPECT_EQ(platform::lock_run("nodir\\x.$$$", OpenMode::Temporary), platform::kPathNotFound);
  EXPECT_FALSE(exists(path("nodir")));
  EXPECT_EQ(platform::lock_run("flsearch.ctl", OpenMode::Read), platform::kFileNotFound);
  EXPECT_FALSE(exists(path("flsearch.ctl"))) << "a file only read is never created";

  platform::reset_op_counts();
  platform::arm_fault({platform::Op::Lock, 1, EAGAIN});
  EXPECT_EQ(platform::lock_run("busy.$$$", OpenMode::Temporary), platform::kLockViolation);
  platform::arm_fault({platform::Op::Lock, 1, ENOLCK});
  platform::reset_op_counts();
  EXPECT_EQ(platform::lock_run("nolocks.$$$", OpenMode::Temporary), 0);
  platform::disarm_fault();
  EXPECT_EQ(platform::lock_run("nolocks.$$$", OpenMode::Temporary), 0) << "a lock not given is not held";
  platform::arm_fault({platform::Op::Open, platform::op_count(platform::Op::Open) + 1, EACCES});
  EXPECT_EQ(platform::lock_run("other.$$$", OpenMode::Temporary), platform::kAccessDenied);
  EXPECT_FALSE(exists(path("other.$$$")));
}

// flush_directory flushes the directory that holds the name's file.
TEST_F(RunLocks, TheDirectoryOfANameIsFlushed) {
  testing_support::make_dirs(path("SUB"));
  write_bytes(path("SUB/F.TXT"), "x");
  platform::reset_op_counts();
  EXPECT_EQ(platform::flush_directory("SUB\\F.TXT"), 0);
  EXPECT_EQ(platform::op_count(platform::Op::Fsync), 1u);
  platform::arm_fault({platform::Op::Fsync, 2, EIO});
  EXPECT_EQ(platform::flush_directory("sub\\f.txt"), platform::kGeneralFailure);
  EXPECT_EQ(platform::flush_directory("NOWHERE\\F.TXT"), platform::kPathNotFound);
}

}  // namespace

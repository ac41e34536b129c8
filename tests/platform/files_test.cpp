// The POSIX layer's file services: the errno mapping, the mode, owner and
// links of replaced files, temporary files never through a link, handles
// and a real full disk. What every host shares is in file_services_test.cpp.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "tests/platform/file_fixture.h"
#include "tests/support/test_support.h"

using platform::ErrorCode;
using platform::Handle;
using platform::OpenMode;
using testing_support::exists;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

class FilesTest : public FileFixture {};

TEST_F(FilesTest, ErrorCodeMapping) {
  struct Case {
    int host;
    ErrorCode dos;
  } cases[] = {
      {0, 0},          {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},     {EPERM, 5},    {EISDIR, 5},  {EEXIST, 5},       {ENOSPC, 101}, {EDQUOT, 101},
      {EFBIG, 101},    {EROFS, 150},  {EIO, 162},   {EXDEV, 17},       {EINVAL, 162}, {ENOMEM, 162},
      {ELOOP, 3},      {ETXTBSY, 5},  {EBADF, 6},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::dos_error(c.host), c.dos) << c.host;
}

// The copy takes the old file's mode (and, as root, its owner and group);
// a symbolic link is kept and the file it names is replaced where it lies.
TEST_F(FilesTest, ReplaceFileKeepsModeOwnerAndLinks) {
  write_bytes(path("LIST.TXT"), "old");
  ASSERT_EQ(chmod(path("LIST.TXT").c_str(), 0664), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path("LIST.TXT").c_str(), 1234, 5678), 0);
  }
  write_bytes(path("new.tmp"), "new");
  ASSERT_EQ(chmod(path("new.tmp").c_str(), 0600), 0);
  ASSERT_EQ(platform::replace_file("new.tmp", "list.txt"), 0);
  struct stat st;
  ASSERT_EQ(stat(path("LIST.TXT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }

  // A refused owner is no failure: the copy stays the process's own.
  if (root) {
    write_bytes(path("new.tmp"), "newer");
    platform::arm_fault({platform::Op::Chown, 1, EPERM});
    platform::reset_op_counts();
    EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), 0);
    ASSERT_EQ(stat(path("LIST.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(read_bytes(path("LIST.TXT")), "newer");
    platform::disarm_fault();
  }

  // A link to a file in another directory: that file is replaced, the link stays.
  testing_support::make_dirs(path("elsewhere"));
  write_bytes(path("elsewhere/real.txt"), "real");
  ASSERT_EQ(chmod(path("elsewhere/real.txt").c_str(), 0640), 0);
  ASSERT_EQ(symlink("elsewhere/real.txt", path("link.txt").c_str()), 0);
  write_bytes(path("new.tmp"), "through the link");
  ASSERT_EQ(platform::replace_file("new.tmp", "LINK.TXT"), 0);
  char target[64] = {};
  ASSERT_GT(readlink(path("link.txt").c_str(), target, sizeof target - 1), 0);
  EXPECT_STREQ(target, "elsewhere/real.txt");
  EXPECT_EQ(read_bytes(path("elsewhere/real.txt")), "through the link");
  ASSERT_EQ(stat(path("elsewhere/real.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(exists(path("new.tmp")));
  EXPECT_FALSE(exists(path("elsewhere/new.tmp")));

  // A link that names no file yet: the file is made where it points.
  ASSERT_EQ(symlink("elsewhere/later.txt", path("later.txt").c_str()), 0);
  write_bytes(path("new.tmp"), "first");
  ASSERT_EQ(platform::replace_file("new.tmp", "later.txt"), 0);
  EXPECT_EQ(read_bytes(path("elsewhere/later.txt")), "first");
  ASSERT_EQ(lstat(path("later.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Refused before anything moves: a read-only file behind a link, a
  // directory, a link into a directory that does not exist.
  write_bytes(path("new.tmp"), "refused");
  ASSERT_EQ(chmod(path("elsewhere/real.txt").c_str(), 0444), 0);
  EXPECT_EQ(platform::check_replaceable("link.txt"), platform::kAccessDenied);
  EXPECT_EQ(platform::replace_file("new.tmp", "link.txt"), platform::kAccessDenied);
  EXPECT_EQ(platform::replace_file("new.tmp", "elsewhere"), platform::kAccessDenied);
  ASSERT_EQ(symlink("nodir/nowhere.txt", path("dangling.txt").c_str()), 0);
  EXPECT_EQ(platform::replace_file("new.tmp", "dangling.txt"), platform::kPathNotFound);
  EXPECT_EQ(read_bytes(path("new.tmp")), "refused");
  EXPECT_EQ(read_bytes(path("elsewhere/real.txt")), "through the link");
  EXPECT_EQ(platform::check_replaceable("missing.txt"), 0);
}

// A link to a file on another file system cannot be replaced in one step:
// 17 (not same device), and nothing changes.
TEST_F(FilesTest, ReplaceThroughALinkToAnotherFileSystem) {
  struct stat here, shm;
  if (stat(dir_.path().c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "needs /dev/shm on a file system of its own";
  std::string target = "/dev/shm/bbs-replace-" + std::to_string(getpid());
  write_bytes(target, "there");
  ASSERT_EQ(symlink(target.c_str(), path("list.txt").c_str()), 0);
  write_bytes(path("new.tmp"), "new");
  EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), platform::kNotSameDevice);
  EXPECT_EQ(read_bytes(target), "there");
  EXPECT_EQ(read_bytes(path("new.tmp")), "new");
  unlink(target.c_str());
}

// A temporary file is opened only where the name holds a plain regular file
// of one link, or nothing: whatever a link there names stays untouched.
TEST_F(FilesTest, TemporaryFilesNeverGoThroughALink) {
  write_bytes(path("outside.txt"), "not ours");
  ASSERT_EQ(symlink(path("outside.txt").c_str(), path("sym.$$$").c_str()), 0);
  ASSERT_EQ(symlink(path("created-by-no-one.txt").c_str(), path("dangling.$$$").c_str()), 0);
  ASSERT_EQ(link(path("outside.txt").c_str(), path("hard.$$$").c_str()), 0);
  testing_support::make_dirs(path("dir.$$$"));
  write_bytes(path("ro.$$$"), "read-only");
  chmod(path("ro.$$$").c_str(), 0444);
  Handle h;
  for (OpenMode mode : {OpenMode::Temporary, OpenMode::Record})
    for (const char* name : {"sym.$$$", "dangling.$$$", "hard.$$$", "DIR.$$$", "RO.$$$"})
      EXPECT_EQ(platform::open_file(name, mode, &h), platform::kAccessDenied) << name;
  EXPECT_EQ(read_bytes(path("outside.txt")), "not ours");
  EXPECT_FALSE(exists(path("created-by-no-one.txt")));
}

// The lock of a run never goes through a link where the program's open
// would not: a link at a temporary's name is refused, the file it names
// untouched; for Read and Create it is followed.
TEST_F(FilesTest, TheLockOfARunTakesLinksAsTheOpensDo) {
  write_bytes(path("outside.txt"), "not ours");
  ASSERT_EQ(symlink(path("outside.txt").c_str(), path("sym.$$$").c_str()), 0);
  ASSERT_EQ(symlink(path("created-by-no-one.txt").c_str(), path("dangling.$$$").c_str()), 0);
  ASSERT_EQ(link(path("outside.txt").c_str(), path("hard.$$$").c_str()), 0);
  for (OpenMode mode : {OpenMode::Temporary, OpenMode::Record})
    for (const char* name : {"sym.$$$", "dangling.$$$", "hard.$$$"})
      EXPECT_EQ(platform::lock_run(name, mode), platform::kAccessDenied) << name;
  EXPECT_FALSE(exists(path("created-by-no-one.txt")));
  for (OpenMode mode : {OpenMode::Read, OpenMode::Create}) {
    std::filesystem::remove(path("flsearch.ctl"));
    ASSERT_EQ(symlink(path("outside.txt").c_str(), path("flsearch.ctl").c_str()), 0);
    ASSERT_EQ(platform::lock_run("FLSEARCH.CTL", mode), 0);
    EXPECT_EQ(platform::lock_run("outside.txt", mode), platform::kLockViolation);
    EXPECT_EQ(read_bytes(path("outside.txt")), "not ours");
    platform::release_run_locks();
  }
}

// Between the open and the lock, the run that held the lock ended and took
// its file from the name (moved it away, or erased it): the lock is then
// taken on the file that the name stands for, never on one gone from it.
// A name that changes at every attempt is another run's doing: 33.
TEST_F(FilesTest, TheLockOfARunFollowsItsNameWhenItsFileIsTakenAway) {
  static std::string name, moved;
  static int calls, changes;
  name = path("run.$$$");
  moved = path("moved.$$$");
  platform::sys().flock = [](int fd, int op) {
    if (++calls <= changes) {
      if (exists(moved)) unlink(name.c_str());
      else rename(name.c_str(), moved.c_str());
      if (calls % 2) write_bytes(name, "new");
    }
    return platform::host_sys().flock(fd, op);
  };
  struct Case {
    int changes;
    ErrorCode result;
  } cases[] = {{1, 0}, {2, 0}, {1000, platform::kLockViolation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    unlink(moved.c_str());
    write_bytes(name, "old");
    calls = 0;
    changes = c.changes;
    // Spelled as the host spells it: a file made anew takes the name as asked.
    EXPECT_EQ(platform::lock_run("run.$$$", OpenMode::Temporary), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(calls, c.changes + 1);
    changes = 0;
    EXPECT_EQ(platform::lock_run("run.$$$", OpenMode::Temporary), platform::kLockViolation);
    EXPECT_EQ(platform::lock_run("moved.$$$", OpenMode::Temporary), 0) << "the file moved away is not held";
    platform::release_run_locks();
  }
  platform::sys().flock = platform::host_sys().flock;
}

TEST_F(FilesTest, TooManyOpenFiles) {
  write_bytes(path("f.txt"), "x");
  std::vector<Handle> open;
  Handle h;
  ErrorCode err;
  while ((err = platform::open_file("f.txt", OpenMode::Read, &h)) == 0 && open.size() < 100) {
    EXPECT_GE(h, 5);  // handles 0 to 4 are the standard ones
    open.push_back(h);
  }
  EXPECT_EQ(err, platform::kTooManyOpenFiles);
  EXPECT_EQ(open.size(), 15u);
  for (Handle o : open) EXPECT_EQ(platform::close_file(o), 0);
  EXPECT_EQ(platform::open_file("f.txt", OpenMode::Read, &h), 0);
  platform::close_file(h);
  EXPECT_EQ(platform::close_file(1), 0);  // a standard handle is never given back
  EXPECT_NE(fcntl(1, F_GETFD), -1);
}

// Places, sizes and times past what 32 bits hold, as a log that grew past
// 4 GiB or a list dated after January 2038 has them: each is taken whole,
// never cut to 32 bits (a place past 4 GiB is never another place, below
// it), and such a file opens like any other. The file is sparse: its hole
// takes no disk space.
TEST_F(FilesTest, PlacesSizesAndTimesPast32Bits) {
  const uint64_t far = (uint64_t{1} << 32) + 1000;  // 4 GiB and 1000 bytes
  // The test's own calls are the 64-bit ones by name, whatever the build's off_t.
  int fd = ::open64(path("big.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite64(fd, "head", 4, 0), 4);
  ASSERT_EQ(::pwrite64(fd, "TAIL", 4, static_cast<off64_t>(far)), 4) << "the file system holds no file of 4 GiB";
  ::close(fd);
  const int64_t later = 2208988800;  // 2040-01-01 00:00:00 UTC, past the 32-bit seconds of January 2038
  ASSERT_TRUE(testing_support::set_modified_time(path("big.log"), later));

  Handle h;
  ASSERT_EQ(platform::open_file("BIG.LOG", OpenMode::Read, &h), 0);
  EXPECT_EQ(platform::size_of_open_file(h).bytes, far + 4);
  EXPECT_EQ(platform::file_id(h).size, far + 4);
  EXPECT_EQ(platform::file_id(h).modified_ns, later * 1000000000);
  uint64_t pos = 0;
  char buf[8];
  uint32_t n = 0;
  ASSERT_EQ(platform::seek_file(h, static_cast<int64_t>(far), platform::Whence::Begin, &pos), 0);
  EXPECT_EQ(pos, far);
  ASSERT_EQ(platform::read_file(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "TAIL");
  ASSERT_EQ(platform::seek_file(h, -6, platform::Whence::Current, &pos), 0);
  EXPECT_EQ(pos, far - 2);
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::End, &pos), 0);
  EXPECT_EQ(pos, far + 4);
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::Begin, &pos), 0);
  ASSERT_EQ(platform::read_file(h, buf, 4, &n), 0);
  EXPECT_EQ(std::string(buf, n), "head");
  ASSERT_EQ(platform::close_file(h), 0);

  // Written at its end and in place past 4 GiB; cut there.
  ASSERT_EQ(platform::open_file("big.log", OpenMode::ReadWrite, &h), 0);
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::End, &pos), 0);
  ASSERT_EQ(platform::write_file(h, "MORE", 4, &n), 0);
  ASSERT_EQ(platform::close_file(h), 0);
  ASSERT_EQ(platform::open_file("big.log", OpenMode::Record, &h), 0);
  ASSERT_EQ(platform::write_at(h, far + 2, "il", 2), 0);
  ASSERT_EQ(platform::seek_file(h, static_cast<int64_t>(far + 6), platform::Whence::Begin, &pos), 0);
  ASSERT_EQ(platform::truncate_file(h), 0);
  ASSERT_EQ(platform::close_file(h), 0);
  char back[8] = {}, front[8] = {};
  fd = ::open64(path("big.log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::lseek64(fd, 0, SEEK_END), static_cast<off64_t>(far + 6));
  ASSERT_EQ(::pread64(fd, back, sizeof back, static_cast<off64_t>(far)), 6);
  ASSERT_EQ(::pread64(fd, front, sizeof front, 0), 8);
  ::close(fd);
  EXPECT_EQ(std::string(back, 6), "TAilMO");
  EXPECT_EQ(std::string(front, 8), std::string("head\0\0\0\0", 8)) << "a place past 4 GiB was taken for one below it";

  platform::FileId named;
  ASSERT_EQ(platform::file_id("big.log", &named), 0);
  EXPECT_EQ(named.size, far + 6);
  platform::FileSize size;
  ASSERT_EQ(platform::check_replaceable("big.log", &size), 0);
  EXPECT_EQ(size.bytes, far + 6);
}

// A real full disk: a file-size limit in a child process.
TEST_F(FilesTest, FileSizeLimitIsADiskWriteError) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    platform::start_process();  // SIGXFSZ ignored: the failure comes back as a code
    struct rlimit rl = {100, 100};
    setrlimit(RLIMIT_FSIZE, &rl);
    Handle h;
    if (platform::open_file("full.dat", OpenMode::Create, &h) != 0) _exit(1);
    std::string block(128, 'z');
    uint32_t n = 0;
    ErrorCode err = platform::write_file(h, block.data(), 128, &n);
    _exit(err == platform::kDiskWrite && n == 100 ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_bytes(path("full.dat")), std::string(100, 'z'));
}

}  // namespace

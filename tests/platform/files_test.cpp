// File services with DOS codes: read-only files, renaming, the error-code
// mapping, handles, a real full disk and faults injected through the seam.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "tests/support/test_support.h"

using platform::ErrorCode;
using platform::Handle;
using platform::OpenMode;
using testing_support::exists;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::disarm_fault();
  }
  void TearDown() override {
    platform::disarm_fault();
  }
  std::string path(const std::string& name) { return dir_ / name; }

  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
};

TEST_F(FilesTest, ErrorCodeMapping) {
  struct Case {
    int host;
    ErrorCode dos;
  } cases[] = {
      {0, 0},          {ENOENT, 2},   {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4},   {ENFILE, 4},
      {EACCES, 5},     {EPERM, 5},    {EISDIR, 5},  {EEXIST, 5},       {ENOSPC, 101}, {EDQUOT, 101},
      {EFBIG, 101},    {EROFS, 150},  {EIO, 162},   {EXDEV, 17},       {EINVAL, 162}, {ENOMEM, 162},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::dos_error(c.host), c.dos) << c.host;
}

// A file without any write permission bit is read-only, also for root.
TEST_F(FilesTest, ReadOnlyFilesRefuseChange) {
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

TEST_F(FilesTest, DirectoriesAreNotFiles) {
  testing_support::make_dirs(path("sub"));
  Handle h;
  for (OpenMode m : {OpenMode::Read, OpenMode::ReadWrite, OpenMode::Create})
    EXPECT_EQ(platform::open_file("SUB", m, &h), platform::kAccessDenied);
  EXPECT_EQ(platform::erase_file("sub"), platform::kAccessDenied);
  EXPECT_EQ(platform::open_file("missing.txt", OpenMode::Read, &h), platform::kFileNotFound);
  EXPECT_EQ(platform::open_file("nodir\\x.txt", OpenMode::Create, &h), platform::kPathNotFound);
}

TEST_F(FilesTest, RenameOntoAnExistingNameChangesNothing) {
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
TEST_F(FilesTest, ReplaceFileOverAnExistingOne) {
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
  Handle h;
  for (const char* name : {"sym.$$$", "dangling.$$$", "hard.$$$", "DIR.$$$"})
    EXPECT_EQ(platform::open_file(name, OpenMode::Temporary, &h), platform::kAccessDenied) << name;
  EXPECT_EQ(read_bytes(path("outside.txt")), "not ours");
  EXPECT_FALSE(exists(path("created-by-no-one.txt")));

  // A file of our own from an earlier run is emptied and used again.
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

TEST_F(FilesTest, ReadsAndSeeksThroughTheReadAhead) {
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
TEST_F(FilesTest, ReadFailureBehindDeliveredBytes) {
  std::string data(65536 + 10, 'r');
  write_bytes(path("big.dat"), data);
  Handle h;
  ASSERT_EQ(platform::open_file("big.dat", OpenMode::Read, &h), 0);
  std::vector<char> buf(65536 - 4);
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

TEST_F(FilesTest, FaultPlanParsing) {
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
TEST_F(FilesTest, InjectedFaults) {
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

TEST_F(FilesTest, CharacterDevices) {
  setenv("DOSDRIVE_D", "/dev", 1);
  Handle dev, disk;
  ASSERT_EQ(platform::open_file("D:\\NULL", OpenMode::Create, &dev), 0);
  write_bytes(path("f.txt"), "x");
  ASSERT_EQ(platform::open_file("f.txt", OpenMode::Read, &disk), 0);
  EXPECT_TRUE(platform::is_device(dev));
  EXPECT_FALSE(platform::is_device(disk));
  platform::close_file(dev);
  platform::close_file(disk);
  unsetenv("DOSDRIVE_D");
}

}  // namespace

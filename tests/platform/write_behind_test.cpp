// The write-behind buffer of files being extended: whatever the run meets
// (a full disk, a stop, a break, the end), the files hold the same bytes as
// when every block goes to the host at once. The unbuffered outcome comes
// from the rules (full 128-byte blocks, the disk's room) and, for the two
// interleaved screens, from the same run with the first disk reservation
// failed through the fault plan, which makes every write direct.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/syscalls.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::exists;
using testing_support::Outcome;
using testing_support::program;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::write_bytes;

std::string letters(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

Outcome drive(const std::string& cwd, std::vector<std::string> commands, RunOptions options = {}) {
  commands.insert(commands.begin(), program("textfile_driver"));
  options.cwd = cwd;
  if (!options.env.count("PLATFORM_FAULT")) options.unset.push_back("PLATFORM_FAULT");
  return run(commands, options);
}

const std::string kDirect = "reserve:1:ENOSPC";  // every write goes to the host at once

// A file-size limit at every size around the blocks, the buffer (256 KiB)
// and the reservations: the run stops with 101 at the write that crosses the
// limit, leaving exactly the limit's bytes; buffered or not, its space
// reserved in steps or at once for the size expected of it.
TEST(WriteBehind, FileSizeLimitStopsAtTheSameWriteWithTheSameBytes) {
  const size_t kTotal = 300000;
  const long limits[] = {0, 1, 127, 128, 129, 4095, 4096, 4097, 65536, 65664,
                         262143, 262144, 262145, 299999, 300000, 400000};
  for (const std::string& fault : {std::string(), kDirect}) {
    for (bool at_once : {false, true}) {
      for (long limit : limits) {
        SCOPED_TRACE(std::to_string(limit) + fault + (at_once ? " at once" : " in steps"));
        TempDir dir;
        write_bytes(dir / "like.txt", std::string(kTotal, 'x'));
        RunOptions options;
        options.file_size_limit = limit;
        if (!fault.empty()) options.env["PLATFORM_FAULT"] = fault;
        Outcome o = drive(dir.path(), {"out:go", "bind:o.txt", "create", at_once ? "expect:like.txt" : "out:-",
                                       "fill:" + std::to_string(kTotal), "close"}, options);
        size_t held = std::min<size_t>(static_cast<size_t>(limit), kTotal);
        EXPECT_EQ(o.status, static_cast<size_t>(limit) < kTotal ? 101 : 0);
        EXPECT_EQ(o.out.substr(0, 4), "go\r\n");
        EXPECT_TRUE(read_bytes(dir / "o.txt") == letters(held));
        struct stat st;
        ASSERT_EQ(stat((dir / "o.txt").c_str(), &st), 0);
        EXPECT_LE(st.st_blocks * 512, static_cast<long>((held + 4095) / 4096 * 4096 + 4096))
            << "reserved space left behind";
      }
    }
  }
}

// Stops, breaks and the normal end without a close: the disk holds the full
// blocks that the text file's buffer had written, also past the write-behind.
TEST(WriteBehind, StopsLeaveTheFullBlocksWritten) {
  const size_t kBlocks = 200000 / 128 * 128;
  struct Case {
    std::vector<std::string> commands;
    int status;
  } cases[] = {
      {{"bind:o.txt", "create", "fill:200000", "stop:5"}, 5},
      {{"bind:o.txt", "create", "fill:200000", "read"}, 104},
      {{"bind:o.txt", "create", "fill:200000", "sigint", "fill:1000"}, 255},
      {{"bind:o.txt", "create", "fill:200000", "end:0"}, 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome o = drive(dir.path(), c.commands);
    EXPECT_EQ(o.status, c.status) << c.commands.back();
    EXPECT_TRUE(read_bytes(dir / "o.txt") == letters(kBlocks)) << c.commands.back();
  }
}

// --- MERVION: two files written in turn -------------------------------------

std::string master_list(int records) {
  std::string list;
  for (int i = 0; i < records; ++i) {
    char line[128];
    std::snprintf(line, sizeof line, "%03d FILE%04d.ZIP Description of file number %d, with words\r\n",
                  999 - i % 999, i, i);
    list += line;
  }
  return list;
}

struct Screens {
  int status;
  std::string out, asc, ans;
  bool operator==(const Screens&) const = default;
};

Screens screens(const std::string& cwd, const RunOptions& base, const std::string& fault) {
  RunOptions options = base;
  options.cwd = cwd;
  if (fault.empty()) options.unset.push_back("PLATFORM_FAULT");
  else options.env["PLATFORM_FAULT"] = fault;
  Outcome o = run({program("mervion"), "30000", "Test_BBS"}, options);
  // A run that stops leaves what it wrote in the temporary screens; a
  // complete one has moved them to the screens' names.
  auto held = [&](const char* temporary, const char* name) {
    for (const char* file : {temporary, name}) {
      std::string path = cwd + "/" + file;
      if (exists(path)) return read_bytes(path);
    }
    return std::string("(absent)");
  };
  return {o.status, o.out, held("MERVASC.$$$", "MERVION.ASC"), held("MERVANS.$$$", "MERVION.ANS")};
}

TEST(WriteBehind, ScreensUnderAFileSizeLimitMatchDirectWrites) {
  TempDir dir;
  write_bytes(dir / "MAINLIST.QOX", master_list(3000));
  Screens whole = screens(dir.path(), {}, "");
  ASSERT_EQ(whole.status, 0);
  ASSERT_EQ(whole, screens(dir.path(), {}, kDirect));
  for (long limit : {100L, 65536L, 200000L, 262145L, 500000L, 800000L}) {
    RunOptions options;
    options.file_size_limit = limit;
    Screens buffered = screens(dir.path(), options, "");
    EXPECT_EQ(buffered.status, 101) << limit;
    // The screen whose write crossed the limit holds exactly the limit, the
    // other less; both are beginnings of the whole screens.
    EXPECT_EQ(std::max(buffered.asc.size(), buffered.ans.size()), static_cast<size_t>(limit));
    EXPECT_EQ(whole.asc.compare(0, buffered.asc.size(), buffered.asc), 0) << limit;
    EXPECT_EQ(whole.ans.compare(0, buffered.ans.size(), buffered.ans), 0) << limit;
    EXPECT_TRUE(buffered == screens(dir.path(), options, kDirect)) << limit;
  }
}

// A real full disk: a small tmpfs, mounted only when running as root.
TEST(WriteBehind, FullTmpfsMatchesDirectWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  TempDir dir;
  std::string disk = dir / "disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=512k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
  struct Unmount {
    std::string path;
    ~Unmount() { umount(path.c_str()); }
  } unmount{disk};
  std::string list = master_list(3000);
  std::vector<Screens> outcomes;
  for (const std::string& fault : {std::string(), kDirect}) {
    for (const char* name : {"/MERVION.ASC", "/MERVION.ANS", "/MERVASC.$$$", "/MERVANS.$$$"})
      std::remove((disk + name).c_str());
    write_bytes(disk + "/MAINLIST.QOX", list);
    outcomes.push_back(screens(disk, {}, fault));
    EXPECT_EQ(outcomes.back().status, 101) << fault;
  }
  EXPECT_TRUE(outcomes[0] == outcomes[1]);
  // One file alone fills the disk to the last byte of its room.
  for (const std::string& fault : {std::string(), kDirect}) {
    for (const char* name : {"/MERVION.ASC", "/MERVION.ANS", "/MERVASC.$$$", "/MERVANS.$$$"})
      std::remove((disk + name).c_str());
    std::remove((disk + "/MAINLIST.QOX").c_str());
    std::remove((disk + "/o.txt").c_str());
    RunOptions options;
    if (!fault.empty()) options.env["PLATFORM_FAULT"] = fault;
    Outcome o = drive(disk, {"bind:o.txt", "create", "fill:1000000", "close"}, options);
    EXPECT_EQ(o.status, 101) << fault;
    EXPECT_TRUE(read_bytes(disk + "/o.txt") == letters(512 * 1024)) << fault;
  }
}

// --- In the process: the reservation and its fallback ------------------------

int g_host_writes = 0;
ssize_t counting_write(int fd, const void* buf, size_t n) {
  ++g_host_writes;
  return platform::host_sys().write(fd, buf, n);
}
int refused_fallocate(int, int, off_t, off_t) {
  errno = EOPNOTSUPP;
  return -1;
}
int g_reservations = 0, g_give_backs = 0;
int counting_fallocate(int fd, int mode, off_t off, off_t len) {
  ++g_reservations;
  return platform::host_sys().fallocate(fd, mode, off, len);
}
int counting_ftruncate(int fd, off_t len) {
  ++g_give_backs;
  return platform::host_sys().ftruncate(fd, len);
}

// The end of the last extent mapped to a file, space reserved past its size
// included (FIEMAP); -1 where the file system does not tell.
long long allocated_end(const std::string& path) {
  constexpr unsigned kExtents = 64;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::vector<char> buffer(sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent));
  auto* map = reinterpret_cast<struct fiemap*>(buffer.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  long long end = -1;
  if (ioctl(fd, FS_IOC_FIEMAP, map) == 0 &&
      (map->fm_mapped_extents < kExtents || (map->fm_extents[kExtents - 1].fe_flags & FIEMAP_EXTENT_LAST))) {
    end = 0;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i)
      end = std::max<long long>(end, static_cast<long long>(map->fm_extents[i].fe_logical + map->fm_extents[i].fe_length));
  }
  close(fd);
  return end;
}

class WriteBehindInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cwd_.enter(dir_.path()));
    platform::forget_names();
    platform::sys().write = counting_write;
    platform::reset_write_behind();
    g_host_writes = 0;
  }
  void TearDown() override {
    platform::sys() = platform::host_sys();
  }
  // DOS names are looked up in the current directory, the test's own.
  std::string name(const char* file) { return file; }
  std::string host(const char* file) { return dir_ / file; }
  void write_blocks(platform::Handle h, int blocks, char c) {
    std::string block(128, c);
    for (int i = 0; i < blocks; ++i) {
      uint32_t written = 0;
      ASSERT_EQ(platform::write_file(h, block.data(), 128, &written), platform::kOk);
      ASSERT_EQ(written, 128u);
    }
  }
  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
};

// Two files written in turn come out whole and in order; a name operation or
// an open of the file sees every byte written before it; close gives back
// the reserved space.
TEST_F(WriteBehindInProcess, BytesOutBeforeOthersLookAndSpaceGivenBack) {
  platform::Handle a, b, r;
  ASSERT_EQ(platform::open_file(name("a.txt"), platform::OpenMode::Create, &a), platform::kOk);
  ASSERT_EQ(platform::open_file(name("b.txt"), platform::OpenMode::Create, &b), platform::kOk);
  for (int i = 0; i < 600; ++i) {
    write_blocks(a, 1, static_cast<char>('a' + i % 26));
    write_blocks(b, 1, 'b');
  }
  EXPECT_LT(g_host_writes, 100);  // 1,200 blocks in large writes
  ASSERT_EQ(platform::open_file(name("a.txt"), platform::OpenMode::Read, &r), platform::kOk);
  std::string expected_a;
  for (int i = 0; i < 600; ++i) expected_a += std::string(128, static_cast<char>('a' + i % 26));
  EXPECT_TRUE(read_bytes(host("a.txt")) == expected_a);
  write_blocks(b, 1, 'c');
  ASSERT_EQ(platform::rename_file(name("b.txt"), name("c.txt")), platform::kOk);
  EXPECT_TRUE(read_bytes(host("c.txt")) == std::string(600 * 128, 'b') + std::string(128, 'c'));
  struct stat st;
  ASSERT_EQ(platform::close_file(a), platform::kOk);
  ASSERT_EQ(stat(host("a.txt").c_str(), &st), 0);
  EXPECT_LE(st.st_blocks * 512, (st.st_size + 4095) / 4096 * 4096 + 4096);
  platform::close_file(b);
  platform::close_file(r);
}

// A copy expected to be as large as its source, or a little larger, takes
// its disk space in one reservation and has nothing to give back; a small
// file needs one block and nothing back either. Whatever was reserved, the
// file ends with the bytes written and no space past the block of its last
// byte.
TEST_F(WriteBehindInProcess, ReservationsFollowTheSizeExpected) {
  struct Case {
    uint64_t expected;  // 0: none
    int blocks;         // of 128 bytes
    int reservations, give_backs;  // -1: any
  } cases[] = {
      {300032, 2344, 1, 0},  // as large as expected
      {300032, 2350, 1, 0},  // a little larger, inside the last block
      {300032, 2500, -1, -1}, {300032, 2000, 1, 1}, {0, 1, 1, 0}, {0, 2000, -1, -1},
  };
  platform::sys().fallocate = counting_fallocate;
  platform::sys().ftruncate = counting_ftruncate;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.expected) + " " + std::to_string(c.blocks));
    platform::Handle h;
    ASSERT_EQ(platform::open_file(name("copy.txt"), platform::OpenMode::Temporary, &h), platform::kOk);
    if (c.expected) platform::expect_size(h, {c.expected, 4096});
    g_reservations = g_give_backs = 0;
    write_blocks(h, c.blocks, 'c');
    ASSERT_EQ(platform::close_file(h), platform::kOk);
    if (c.reservations >= 0) {
      EXPECT_EQ(g_reservations, c.reservations);
    }
    if (c.give_backs >= 0) {
      EXPECT_EQ(g_give_backs, c.give_backs);
    }
    EXPECT_TRUE(read_bytes(host("copy.txt")) == std::string(c.blocks * 128, 'c'));
    struct stat st;
    ASSERT_EQ(stat(host("copy.txt").c_str(), &st), 0);
    // Where the file system maps its extents, none may reach past the block
    // of the last byte (the blocks counted would also hold the extent tree
    // of a file that the reservations in steps left in more pieces).
    long long end = allocated_end(host("copy.txt"));
    if (end >= 0) {
      EXPECT_LE(end, (st.st_size + 4095) / 4096 * 4096);
    } else {
      EXPECT_LE(st.st_blocks * 512, (st.st_size + 4095) / 4096 * 4096);
    }
  }
}

// After seeks, truncations and reads the layer knows where the host stands:
// a write inside the file overwrites in place, one at its end is held back,
// and the file holds what writing each block at once would leave.
TEST_F(WriteBehindInProcess, WritesAfterSeeksGoWhereTheyWouldGoAtOnce) {
  write_bytes(host("f.txt"), std::string(1000, 'o'));
  std::string expected(1000, 'o');
  platform::Handle h;
  ASSERT_EQ(platform::open_file(name("f.txt"), platform::OpenMode::ReadWrite, &h), platform::kOk);
  uint64_t pos;
  auto put = [&](char c, size_t at, size_t n) {
    std::string block(n, c);
    uint32_t written = 0;
    ASSERT_EQ(platform::write_file(h, block.data(), static_cast<uint32_t>(n), &written), platform::kOk);
    expected.replace(at, std::min(n, expected.size() - std::min(at, expected.size())), block);
  };
  put('a', 0, 100);  // at the start of a longer file
  ASSERT_EQ(platform::seek_file(h, 500, platform::Whence::Begin, &pos), platform::kOk);
  put('b', 500, 128);
  ASSERT_EQ(platform::seek_file(h, 0, platform::Whence::End, &pos), platform::kOk);
  put('c', 1000, 128);
  put('d', 1128, 128);
  EXPECT_EQ(g_host_writes, 2);  // in place at once, at the end held back
  ASSERT_EQ(platform::seek_file(h, 900, platform::Whence::Begin, &pos), platform::kOk);
  char got[10];
  uint32_t n = 0;
  ASSERT_EQ(platform::read_file(h, got, sizeof got, &n), platform::kOk);
  EXPECT_EQ(std::string(got, n), expected.substr(900, 10));
  put('e', 910, 200);  // after the read, over the end
  ASSERT_EQ(platform::seek_file(h, 1200, platform::Whence::Begin, &pos), platform::kOk);
  ASSERT_EQ(platform::truncate_file(h), platform::kOk);
  expected.resize(1200);
  put('f', 1200, 64);
  ASSERT_EQ(platform::close_file(h), platform::kOk);
  EXPECT_TRUE(read_bytes(host("f.txt")) == expected);
}

// Where the disk space cannot be reserved, every block goes to the host in
// its own write, and what another file held back goes out at once.
TEST_F(WriteBehindInProcess, RefusedReservationMeansDirectWrites) {
  platform::Handle a, b;
  ASSERT_EQ(platform::open_file(name("a.txt"), platform::OpenMode::Create, &a), platform::kOk);
  write_blocks(a, 10, 'a');
  EXPECT_EQ(g_host_writes, 0);
  platform::sys().fallocate = refused_fallocate;
  ASSERT_EQ(platform::open_file(name("b.txt"), platform::OpenMode::Create, &b), platform::kOk);
  EXPECT_TRUE(read_bytes(host("a.txt")) == std::string(1280, 'a'));  // out before the open
  g_host_writes = 0;
  write_blocks(b, 5, 'b');
  write_blocks(a, 5, 'a');
  EXPECT_EQ(g_host_writes, 10);
  EXPECT_TRUE(read_bytes(host("b.txt")) == std::string(640, 'b'));
  platform::close_file(a);
  platform::close_file(b);
}

// A temporary file, which is flushed before it replaces another, is started
// on its way to disk as it grows, written in blocks or in large writes: in
// ranges that follow each other from the start, each of at least a MiB of
// whole blocks already on the host, nothing waited for. Other files are
// left to the host, and a host that refuses the request costs no byte.
struct WriteBackRange {
  off_t from, count, host_size;
  unsigned flags;
};
std::vector<WriteBackRange> g_write_backs;
bool g_refuse_write_back = false;
int recording_sync_file_range(int fd, off_t off, off_t n, unsigned int flags) {
  struct stat st;
  platform::host_sys().fstat(fd, &st);
  g_write_backs.push_back({off, n, st.st_size, flags});
  if (g_refuse_write_back) {
    errno = EIO;
    return -1;
  }
  return platform::host_sys().sync_file_range(fd, off, n, flags);
}

TEST_F(WriteBehindInProcess, TemporaryFilesStartTheirWriteOutAsTheyGrow) {
  const uint32_t kSize = 3 * 1024 * 1024 + 5000;
  struct Case {
    const char* what;
    platform::OpenMode mode;
    uint32_t piece;  // bytes a write call
    bool refused;
  } cases[] = {
      {"a temporary file in blocks", platform::OpenMode::Temporary, 128, false},
      {"a temporary file in writes of a MiB", platform::OpenMode::Temporary, 1024 * 1024, false},
      {"refused by the host", platform::OpenMode::Temporary, 128, true},
      {"a file that is not temporary", platform::OpenMode::Create, 128, false},
  };
  platform::sys().sync_file_range = recording_sync_file_range;
  std::string data = letters(kSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_write_backs.clear();
    g_refuse_write_back = c.refused;
    platform::Handle h;
    ASSERT_EQ(platform::open_file(name("out.txt"), c.mode, &h), platform::kOk);
    for (uint32_t done = 0; done < kSize;) {
      uint32_t written = 0;
      ASSERT_EQ(platform::write_file(h, data.data() + done, std::min(c.piece, kSize - done), &written),
                platform::kOk);
      done += written;
    }
    ASSERT_EQ(platform::flush_file(h), platform::kOk);
    ASSERT_EQ(platform::close_file(h), platform::kOk);
    EXPECT_TRUE(read_bytes(host("out.txt")) == data);
    if (c.mode != platform::OpenMode::Temporary) {
      EXPECT_TRUE(g_write_backs.empty());
      continue;
    }
    ASSERT_FALSE(g_write_backs.empty());
    off_t next = 0;
    for (const WriteBackRange& r : g_write_backs) {
      EXPECT_EQ(r.from, next);
      EXPECT_GE(r.count, 1024 * 1024);
      EXPECT_EQ((r.from + r.count) % 4096, 0);
      EXPECT_LE(r.from + r.count, r.host_size) << "a range past the bytes on the host";
      EXPECT_EQ(r.flags, static_cast<unsigned>(SYNC_FILE_RANGE_WRITE));
      next = r.from + r.count;
    }
    // Left to the flush: less than a step and the writes held back.
    EXPECT_GT(next, static_cast<off_t>(kSize) - 1024 * 1024 - 256 * 1024 - 4096);
  }
  g_refuse_write_back = false;
}

// A write-out that fails when another file's call starts it (the host
// refusing a write that the reservation should have made safe) is not lost:
// the next call on the file that held the bytes reports it.
ssize_t failing_write(int, const void*, size_t) {
  errno = EIO;
  return -1;
}

TEST_F(WriteBehindInProcess, FailedWriteOutIsReportedOnItsOwnFile) {
  struct Case {
    const char* name;
    platform::ErrorCode (*next_call)(platform::Handle);
  } cases[] = {
      {"close", [](platform::Handle h) { return platform::close_file(h); }},
      {"flush", [](platform::Handle h) { return platform::flush_file(h); }},
      {"write", [](platform::Handle h) {
         uint32_t written = 0;
         return platform::write_file(h, "x", 1, &written);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Handle a;
    ASSERT_EQ(platform::open_file(name("a.txt"), platform::OpenMode::Create, &a), platform::kOk);
    write_blocks(a, 3, 'a');
    EXPECT_EQ(g_host_writes, 0);  // held back
    platform::sys().write = failing_write;
    // Another file's name operation writes out every buffer first.
    EXPECT_EQ(platform::erase_file(name("none.txt")), platform::kFileNotFound);
    platform::sys().write = counting_write;
    EXPECT_EQ(c.next_call(a), platform::kGeneralFailure);
    platform::close_file(a);
  }
}

}  // namespace

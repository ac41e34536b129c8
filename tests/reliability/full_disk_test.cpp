// KORVADIN and MERVION on a disk that fills up: the run is given a file-size
// limit (RLIMIT_FSIZE), so every byte it would write at or past the limit
// fails, a write that crosses it goes out short. The limits: every one up to
// the end of the first 128-byte block (which covers the whole of every file
// list), then a grid with a step prime to the block size, and the limits
// around each block boundary and around the end of each file a clean run
// writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::master_record;
using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

std::set<size_t> limits_up_to(size_t needed, size_t step, const std::vector<size_t>& file_ends) {
  std::set<size_t> limits;
  for (size_t l = 0; l <= 130 && l <= needed; ++l) limits.insert(l);
  for (size_t l = 130; l <= needed; l += step) limits.insert(l);
  for (size_t block = 128; block <= needed + 1; block += 128)
    for (size_t l = block - 1; l <= block + 1; ++l) limits.insert(l);
  for (size_t end : file_ends)
    for (size_t l = end - 1; l <= end + 1; ++l) limits.insert(l);
  return limits;
}

Outcome run_limited(const CounterFixture& fx, long limit) {
  testing_support::RunOptions o;
  o.cwd = fx.bbs();
  o.env["DOSDRIVE_C"] = fx.root + "/c";
  o.unset.push_back("PLATFORM_FAULT");
  o.file_size_limit = limit;
  return testing_support::run({testing_support::program("korvadin")}, o);
}

// Every limit below the largest file that a clean run writes stops the run
// with 101; system.log, only read, is larger than many of the limits. The
// largest is the progress file: two records of 512 bytes (a limit below
// 512 stops the run before it changes any list).
TEST(FullDisk, KorvadinAtEveryLimitStopsWith101OrCompletes) {
  std::vector<size_t> ends;
  {
    TempDir tmp;
    CounterFixture fx(tmp.path());
    ASSERT_EQ(fx.run().status, 0);
    Counts done = CounterFixture::done();
    ends = {read_bytes(fx.bbs() + "/KORVADIN.LOG").size(), read_bytes(fx.bbs() + "/korvadin.ptr").size(),
            CounterFixture::games_list(done).size(), CounterFixture::utils_list(done).size(), 512, 1024};
  }
  const size_t needed = *std::max_element(ends.begin(), ends.end());
  ASSERT_LT(std::max(ends[2], ends[3]), 128u) << "every list lies in the first block";
  for (size_t limit : limits_up_to(needed, 11, ends)) {
    std::string label = "file-size limit " + std::to_string(limit);
    TempDir tmp;
    CounterFixture fx(tmp.path());
    Outcome o = run_limited(fx, static_cast<long>(limit));
    if (limit >= needed) {
      ASSERT_EQ(o.status, 0) << label << "\n" << o.out;
    } else {
      ASSERT_EQ(o.status, 101) << label << "\n" << o.out;
      EXPECT_TRUE(ends_with_runtime_error(o.out, 101)) << label << "\n" << o.out;
    }
    check_left_and_rerun(fx, o, label);
    if (testing::Test::HasFatalFailure()) return;
  }
}

TEST(FullDisk, MervionKeepsThePreviousScreensAndRerunCompletes) {
  const std::string master = dos_lines({master_record(12, "ARC.ZIP", "Archiver"),
                                        master_record(5, "TOOLS.ZIP", "Disk tools"),
                                        master_record(1, "DOOM.ZIP", "Shooter")});
  auto run = [&](const std::string& dir, long limit) {
    testing_support::RunOptions o;
    o.cwd = dir;
    o.unset.push_back("PLATFORM_FAULT");
    o.file_size_limit = limit;
    return testing_support::run({testing_support::program("mervion"), "3", "My_BBS"}, o);
  };
  std::string plain, colour;
  {
    TempDir tmp;
    write_bytes(tmp.path() + "/MAINLIST.QOX", master);
    ASSERT_EQ(run(tmp.path(), -1).status, 0);
    plain = read_bytes(tmp.path() + "/MERVION.ASC");
    colour = read_bytes(tmp.path() + "/MERVION.ANS");
  }
  const size_t needed = std::max(plain.size(), colour.size());
  for (size_t limit : limits_up_to(needed, 31, {plain.size(), colour.size()})) {
    SCOPED_TRACE("file-size limit " + std::to_string(limit));
    TempDir tmp;
    write_bytes(tmp.path() + "/MAINLIST.QOX", master);
    write_bytes(tmp.path() + "/MERVION.ASC", "old plain");
    write_bytes(tmp.path() + "/MERVION.ANS", "old colour");
    Outcome o = run(tmp.path(), static_cast<long>(limit));
    if (limit >= needed) {
      ASSERT_EQ(o.status, 0) << o.out;
    } else {
      ASSERT_EQ(o.status, 101) << o.out;
      EXPECT_TRUE(ends_with_runtime_error(o.out, 101)) << o.out;
      // The previous screens survive the full disk whole.
      EXPECT_EQ(read_bytes(tmp.path() + "/MERVION.ASC"), "old plain");
      EXPECT_EQ(read_bytes(tmp.path() + "/MERVION.ANS"), "old colour");
    }
    EXPECT_EQ(read_bytes(tmp.path() + "/MAINLIST.QOX"), master);
    // Whatever reached the disk is the start of the right screen, cut at the limit.
    for (auto [name, want] : {std::pair{"/MERVASC.$$$", &plain}, std::pair{"/MERVANS.$$$", &colour}}) {
      if (!exists(tmp.path() + name)) continue;
      std::string got = read_bytes(tmp.path() + name);
      EXPECT_LE(got.size(), limit) << name;
      EXPECT_EQ(got, want->substr(0, got.size())) << name << " holds bytes a clean run does not write";
    }
    ASSERT_EQ(run(tmp.path(), -1).status, 0);
    EXPECT_EQ(read_bytes(tmp.path() + "/MERVION.ASC"), plain);
    EXPECT_EQ(read_bytes(tmp.path() + "/MERVION.ANS"), colour);
  }
}

}  // namespace
}  // namespace reliability

// The BBS appends to system.log while KORVADIN reads it, so a run may find
// the log ending in half a line. Whatever the cut, the two runs together
// (one on the half line, one after the BBS finished it) count every
// download exactly once.
#include <gtest/gtest.h>

#include "tests/reliability/counter_fixture.h"
#include "tests/reliability/fault_support.h"

namespace reliability {
namespace {

using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

TEST(ConcurrentLogWriter, HalfWrittenLastLineIsCountedOnceByTheNextRun) {
  const std::string full = log_line("26-01-01 16:00:", "Download", "C:\\FILES\\UTILS\\ARC.ZIP");
  // Cuts inside the stamp, inside the event word, inside the path, and the
  // whole line without its CR LF, or with only the CR.
  for (size_t cut : {size_t{7}, size_t{20}, size_t{40}, full.size(), full.size() + 1}) {
    std::string written = (full + "\r\n").substr(0, cut);
    SCOPED_TRACE("cut after " + std::to_string(cut) + " bytes");
    TempDir tmp;
    CounterFixture fx(tmp.path());
    const std::string log = fx.bbs() + "/system.log";
    write_bytes(log, CounterFixture::system_log() + written);
    testing_support::Outcome first = fx.run();
    ASSERT_EQ(first.status, 0) << first.out;

    write_bytes(log, CounterFixture::system_log() + full + "\r\n");
    testing_support::Outcome second = fx.run();
    ASSERT_EQ(second.status, 0) << second.out;

    Left left = read_left(fx);
    ASSERT_TRUE(left.counts) << left.why;
    Counts want = CounterFixture::done();
    ++want.n[2];  // the ARC.ZIP download of the completed line
    EXPECT_EQ(left.counts->n, want.n);
    std::vector<std::string> lines = CounterFixture::log_lines();
    lines.push_back(full);
    EXPECT_EQ(left.marker, testing_support::marker_file(lines, lines.size() - 1));
  }
}

// A log that ends in a Ctrl-Z is finished: its last line is handled even
// without a line end before the Ctrl-Z.
TEST(ConcurrentLogWriter, LineEndedByCtrlZIsHandled) {
  TempDir tmp;
  CounterFixture fx(tmp.path());
  const std::string last = log_line("26-01-01 16:00:", "Download", "C:\\FILES\\UTILS\\ARC.ZIP");
  write_bytes(fx.bbs() + "/system.log", CounterFixture::system_log() + last + "\x1A");
  ASSERT_EQ(fx.run().status, 0);
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  Counts want = CounterFixture::done();
  ++want.n[2];
  EXPECT_EQ(left.counts->n, want.n);
  // The line's length takes in the Ctrl-Z that ends it.
  EXPECT_EQ(read_bytes(fx.bbs() + "/korvadin.ptr"),
            testing_support::marker_file(last, CounterFixture::system_log().size(), last.size() + 1));
}

}  // namespace
}  // namespace reliability

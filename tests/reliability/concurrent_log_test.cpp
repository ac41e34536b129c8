// The BBS appends to system.log while KORVADIN reads it, so a run may find
// the log ending in half a line, or in a line's CR without its LF. Whatever
// the cut, the runs together (one on the half line, one after the BBS
// finished it) count every download exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <algorithm>
#include <thread>
#include <vector>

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

// The BBS appends its log in pieces while runs go on, two started at once
// each time: every line written in one to four pieces cut anywhere, its CR
// and its LF in writes of their own in every third line. Whatever each run
// finds at the end of the log, once the writer is done and a last run has
// gone, every download is counted once in its list, its text stands once
// in the activity log, and the marker is at the last line.
TEST(ConcurrentLogWriter, RunsWhileTheLogGrowsInPiecesCountEachDownloadOnce) {
  constexpr int kFiles = 6, kLines = 120;
  auto name = [](int f) { return "FILE" + std::to_string(f) + ".ZIP"; };
  auto list = [&](const std::vector<int>& counts) {
    std::vector<std::string> lines;
    for (int f = 0; f < kFiles; ++f) lines.push_back(name(f) + std::string(13 - name(f).size(), ' ') + "[" +
                                                     std::to_string(counts[f]) + "]file " + std::to_string(f));
    return testing_support::dos_lines(lines);
  };
  TempDir tmp;
  const std::string drive = tmp / "c", bbs = drive + "/BBS", log = bbs + "/system.log";
  testing_support::make_dirs(drive + "/FILES/A");
  testing_support::make_dirs(bbs);
  std::vector<int> counts = {3, 0, 7, 1, 12, 5};
  write_bytes(drive + "/FILES/A/FILES.BBS", list(counts));
  std::vector<std::string> lines = {log_line("26-04-01 08:00:", "Logon", "SYSOP")};
  write_bytes(log, testing_support::dos_lines(lines));

  // The lines to come, several in each minute, every other one a download;
  // and what a complete count makes of them.
  uint32_t seed = 20;
  auto next = [&seed](uint32_t n) { return (seed = seed * 1103515245u + 12345u) / 65536u % n; };
  std::string activity;
  for (int i = 0; i < kLines; ++i) {
    std::string stamp = "26-04-01 09:" + std::string(i / 4 < 10 ? "0" : "") + std::to_string(i / 4) + ":";
    if (i % 2) {
      lines.push_back(log_line(stamp, "Message", "read " + std::to_string(i)));
      continue;
    }
    int f = static_cast<int>(next(kFiles));
    lines.push_back(log_line(stamp, "Download", "C:\\FILES\\A\\" + name(f)));
    activity += "ENTRY:" + lines.back() + "   OLD COUNT:" + std::to_string(counts[f]) + "\r\n";
    ++counts[f];
  }

  std::atomic<bool> written{false};
  // The writer's pace, that of the runs: a program starts in some
  // milliseconds under Wine and under qemu-user, in a fraction of one here.
  const int pause_us = testing_support::on_windows() || testing_support::under_emulator() ? 15000 : 700;
  std::thread writer([&] {
    for (size_t i = 1; i < lines.size(); ++i) {
      std::string bytes = lines[i] + "\r\n";
      std::vector<size_t> cuts;
      if (i % 3 == 0) cuts.push_back(bytes.size() - 1);  // the CR, then the LF
      for (uint32_t k = next(3); k > 0; --k) cuts.push_back(1 + next(static_cast<uint32_t>(bytes.size() - 1)));
      cuts.push_back(bytes.size());
      std::sort(cuts.begin(), cuts.end());
      size_t from = 0;
      for (size_t to : cuts) {
        if (to <= from) continue;
        std::ofstream out(testing_support::file_system_path(log), std::ios::binary | std::ios::app);
        out.write(bytes.data() + from, static_cast<std::streamsize>(to - from));
        out.close();
        from = to;
        // A log that ends in a line's CR is left a while for a run to find.
        bool cr_last = bytes[to - 1] == '\r';
        std::this_thread::sleep_for(std::chrono::microseconds((cr_last ? 4 : 1) * (pause_us / 2 + next(pause_us))));
      }
    }
    written = true;
  });
  testing_support::RunOptions options;
  options.cwd = bbs;
  options.env["DOSDRIVE_C"] = drive;
  options.unset.push_back("PLATFORM_FAULT");
  int runs = 0;
  std::vector<int> statuses;
  std::mutex guard;
  auto korvadin = [&] {
    testing_support::Outcome o = testing_support::run({testing_support::program("korvadin")}, options);
    std::lock_guard<std::mutex> hold(guard);
    statuses.push_back(o.status);
  };
  while (!written) {
    std::thread a(korvadin), b(korvadin);
    a.join();
    b.join();
    ++runs;
  }
  writer.join();
  korvadin();
  for (int status : statuses) EXPECT_TRUE(status == 0 || status == 33) << status;
  EXPECT_EQ(statuses.back(), 0);

  EXPECT_EQ(read_bytes(drive + "/FILES/A/FILES.BBS"), list(counts));
  EXPECT_EQ(read_bytes(bbs + "/KORVADIN.LOG"), activity);
  EXPECT_EQ(read_bytes(bbs + "/korvadin.ptr"), testing_support::marker_file(lines, lines.size() - 1));
  EXPECT_FALSE(testing_support::exists(bbs + "/korvadin.run"));
  EXPECT_GT(runs, 3) << "the runs went on while the log grew";
}

}  // namespace
}  // namespace reliability

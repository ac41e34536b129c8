/*
 * Lays out a small installation on disk, runs korvadin in it and judges what is left by comparing
 * whole files. Expected lists are built from a Counts value; read_left goes the other way,
 * searching for the Counts whose lists match the bytes found, and prefix_of turns those into a
 * number of handled downloads. Successive calls of run work on the same directories, so each
 * starts from what the last one left. check_left accepts a run that stopped part-way, while
 * check_counted_once demands the final bytes.
 */
#include "tests/reliability/counter_fixture.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <strings.h>

#include "tests/reliability/fault_support.h"

namespace reliability {

using testing_support::dos_lines;
using testing_support::exists;
using testing_support::make_dirs;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

// The entry of a name field of 13 columns, with or without a counter.
std::string entry(const std::string& name, int count, const std::string& description) {
  // The subtraction is unsigned, so a name may have at most 13 characters: TOOLS.ZIP has 9 and
  // gets 4 spaces, while a longer name would wrap to a huge length and make std::string throw.
  std::string field = name + std::string(13 - name.size(), ' ');
  return count == 0 ? field + description : field + "[" + std::to_string(count) + "]" + description;
}

// The new downloads after the marker line that raise a list, as indices
// into Counts.
constexpr int kOrder[CounterFixture::kDownloads] = {0, 1, 2, 3, 0};

// The host file in `dir` that DOS would open as `name`, if any.
std::string find_blind(const std::string& dir, const std::string& name) {
  // Stays empty when the directory cannot be opened or holds no match; of several names that
  // differ only in case, the last one read wins.
  std::string found;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (strcasecmp(e->d_name, name.c_str()) == 0) found = dir + "/" + e->d_name;
    closedir(d);
  }
  return found;
}

constexpr size_t kMarkerLine = 1;  // the line of the old marker in the log

// Which prefix of the new downloads `c` holds, or -1.
int prefix_of(const Counts& c) {
  // Counts only grow along the order, so no two prefixes are equal and k is unique. {5, 1, 9, 12}
  // gives 2, while {4, 1, 9, 12} lacks the first download and gives -1.
  for (int k = 0; k <= CounterFixture::kDownloads; ++k)
    if (CounterFixture::after(CounterFixture::initial(), k) == c) return k;
  return -1;
}

}  // namespace

CounterFixture::CounterFixture(const std::string& r, bool saved_place) : root(r), saved_place_(saved_place) {
  make_dirs(bbs());
  make_dirs(games());
  make_dirs(utils());
  write_bytes(games() + "/files.bbs", games_list(initial()));
  write_bytes(utils() + "/files.bbs", utils_list(initial()));
  write_bytes(bbs() + "/system.log", system_log());
  write_bytes(bbs() + "/korvadin.ptr", old_marker_file());
  write_bytes(bbs() + "/KORVADIN.LOG", old_activity());
}

std::string CounterFixture::old_marker_file() const {
  std::string with_place = testing_support::marker_file(log_lines(), kMarkerLine);
  // Without a saved place only the first line is kept; the 2 takes in its CR LF.
  return saved_place_ ? with_place : with_place.substr(0, with_place.find("\r\n") + 2);
}

std::string CounterFixture::new_marker_file() {
  // A complete run's marker stands on the last log line, the closing Logoff at index 8, not on the
  // last download at index 7.
  return testing_support::marker_file(log_lines(), log_lines().size() - 1);
}

std::string CounterFixture::new_activity() {
  // The old count of each raised entry, in the order of the downloads; the
  // download that names no list leaves its text open.
  const std::vector<std::string> lines = log_lines();
  const char* outcomes[] = {"   OLD COUNT:4", "   Adding Counter..", "   OLD COUNT:9", nullptr, "   OLD COUNT:12",
                            "   OLD COUNT:5"};
  std::string text = old_activity();
  // Covers lines[2] to lines[7], the six downloads after the marker. TOOLS.ZIP comes first with
  // old count 4 and last with 5; after the null outcome no line end is added, so the next ENTRY
  // follows directly.
  for (size_t i = 0; i < 6; ++i) {
    text += "ENTRY:" + lines[kMarkerLine + 1 + i];
    if (outcomes[i]) text += std::string(outcomes[i]) + "\r\n";
  }
  return text;
}

testing_support::Outcome CounterFixture::run(const std::string& fault) const {
  testing_support::RunOptions o;
  o.cwd = bbs();
  o.env["DOSDRIVE_C"] = root + "/c";
  // Unset rather than left alone, so that a value in the test's own environment cannot put a fault
  // into a run meant to have none.
  if (fault.empty()) o.unset.push_back("PLATFORM_FAULT");
  else o.env["PLATFORM_FAULT"] = fault;
  return testing_support::run({testing_support::program("korvadin")}, o);
}

Counts CounterFixture::after(const Counts& from, int k) {
  Counts c = from;
  // k may not exceed kDownloads, the length of kOrder. From the initial counts, k = 5 gives {6, 1,
  // 10, 13}, the first entry being raised twice.
  for (int i = 0; i < k; ++i) ++c.n[kOrder[i]];
  return c;
}

std::string CounterFixture::games_list(const Counts& c) {
  return dos_lines({entry("TOOLS.ZIP", c.n[0], "Disk tools"), entry("DOOM.ZIP", c.n[1], "Shooter"),
                    "; uploads welcome"});
}

std::string CounterFixture::utils_list(const Counts& c) {
  return dos_lines({entry("ARC.ZIP", c.n[2], "Archiver"), entry("EDIT.ZIP", c.n[3], "Editor")});
}

std::vector<std::string> CounterFixture::log_lines() {
  return {
      log_line("26-01-01 08:00:", "Download", "C:\\FILES\\GAMES\\TOOLS.ZIP"),
      log_line("26-01-01 09:00:", "Logoff  ", "SYSOP"),
      log_line("26-01-01 10:00:", "Download", "C:\\FILES\\GAMES\\TOOLS.ZIP"),
      log_line("26-01-01 10:30:", "Download", "C:\\FILES\\GAMES\\DOOM.ZIP"),
      log_line("26-01-01 11:00:", "Download", "C:\\FILES\\UTILS\\ARC.ZIP"),
      log_line("26-01-01 11:30:", "Download", "\\TOOLS.ZIP"),
      log_line("26-01-01 13:00:", "Download", "C:\\FILES\\UTILS\\EDIT.ZIP"),
      log_line("26-01-01 14:00:", "Download", "C:\\FILES\\GAMES\\TOOLS.ZIP"),
      log_line("26-01-01 15:00:", "Logoff  ", "SYSOP"),
  };
}

Left read_left(const CounterFixture& fx) {
  Left left;
  std::string g = find_blind(fx.games(), "files.bbs"), u = find_blind(fx.utils(), "files.bbs");
  std::string marker_path = fx.bbs() + "/korvadin.ptr";
  // Marker and activity are read before the early return below, so both are filled in even when a
  // list is absent.
  left.marker = exists(marker_path) ? read_bytes(marker_path) : "<missing>";
  std::string log_path = fx.bbs() + "/KORVADIN.LOG";
  left.activity = exists(log_path) ? read_bytes(log_path) : "<missing>";
  if (g.empty() || u.empty()) {
    left.why = "a file list is absent";
    return left;
  }
  std::string gb = read_bytes(g), ub = read_bytes(u);
  std::optional<std::array<int, 2>> gc, uc;
  // Rebuilds the list for each pair of counters below 40 until one equals the file in full, so a
  // cut or altered list matches none. A counter of 40 or more would be reported as incomplete too;
  // the counts used here end at 13 or less.
  for (int t = 0; t < 40 && !gc; ++t)
    for (int d = 0; d < 40 && !gc; ++d)
      if (CounterFixture::games_list(Counts{{t, d, 0, 0}}) == gb) gc = {{t, d}};
  for (int a = 0; a < 40 && !uc; ++a)
    for (int e = 0; e < 40 && !uc; ++e)
      if (CounterFixture::utils_list(Counts{{0, 0, a, e}}) == ub) uc = {{a, e}};
  if (!gc) left.why += "GAMES list is no complete list: " + gb + "\n";
  if (!uc) left.why += "UTILS list is no complete list: " + ub + "\n";
  if (gc && uc) left.counts = Counts{{(*gc)[0], (*gc)[1], (*uc)[0], (*uc)[1]}};
  return left;
}

void check_left(const CounterFixture& fx, const testing_support::Outcome& o, const std::string& label) {
  SCOPED_TRACE(label);
  Left left = read_left(fx);
  ASSERT_TRUE(left.counts) << left.why;
  int k = prefix_of(*left.counts);
  ASSERT_GE(k, 0) << "the lists hold no prefix of the run's downloads";
  EXPECT_EQ(left.activity.substr(0, CounterFixture::old_activity().size()),
            CounterFixture::old_activity())
      << "the activity log lost its earlier text";
  // The rule runs one way: a new marker requires all five downloads in the lists, but all five
  // under the old marker is accepted if the run did not end with 0, as when it stops just before
  // saving the marker.
  if (left.marker == CounterFixture::new_marker_file()) {
    EXPECT_EQ(k, CounterFixture::kDownloads) << "marker ahead of the lists";
  } else {
    EXPECT_EQ(left.marker, fx.old_marker_file()) << "marker neither old nor new";
    EXPECT_NE(o.status, 0) << "a run that saved no marker reported success";
  }
  if (o.status == 33) {
    // The lock of another run: this one changed nothing.
    EXPECT_EQ(k, 0);
    EXPECT_EQ(left.activity, CounterFixture::old_activity());
    EXPECT_EQ(o.err.rfind("korvadin: another run is under way in ", 0), 0u) << o.err;
    // The first line end must be the last character, so there is exactly one line. Empty text
    // would pass this, npos being equal to size() - 1 there, but it fails the prefix check before
    // it.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  } else if (o.status != 0 && o.status != 128 + 9) {
    // One line that says what failed, for the operator's mail.
    EXPECT_EQ(o.err.rfind("korvadin: cannot ", 0), 0u) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << o.err;
  }
}

void check_counted_once(const CounterFixture& fx, const std::string& label) {
  SCOPED_TRACE(label);
  Left done = read_left(fx);
  ASSERT_TRUE(done.counts) << done.why;
  // The assertion on counts has shown that both lists were found, so neither path is empty here.
  EXPECT_EQ(read_bytes(find_blind(fx.games(), "files.bbs")), CounterFixture::games_list(CounterFixture::done()));
  EXPECT_EQ(read_bytes(find_blind(fx.utils(), "files.bbs")), CounterFixture::utils_list(CounterFixture::done()));
  EXPECT_EQ(done.marker, CounterFixture::new_marker_file());
  EXPECT_EQ(done.activity, CounterFixture::new_activity()) << "a download's text twice, or lost";
  EXPECT_FALSE(exists(fx.games() + "/Files.$$$") || exists(fx.utils() + "/Files.$$$"))
      << "a temporary list was left";
  EXPECT_FALSE(exists(fx.bbs() + "/korvadin.run")) << "a complete run left its progress";
}

void check_left_and_rerun(const CounterFixture& fx, const testing_support::Outcome& o,
                          const std::string& label) {
  check_left(fx, o, label);
  // A fatal failure in check_left returns only from check_left, so this run takes place even then.
  testing_support::Outcome again = fx.run();
  ASSERT_EQ(again.status, 0) << label << "\n" << again.out << again.err;
  check_counted_once(fx, label);
}

}  // namespace reliability

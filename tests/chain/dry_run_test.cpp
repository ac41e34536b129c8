// bbsstats-run --dry-run, on copies of the sample board and on generated
// boards: each board is run dry, then for real. The dry run must leave the
// board as it was (bytes, names, modes, time stamps) and no scratch folder
// behind; its status must be the real run's; the counters its report names
// must be exactly those that the real run changes, to the counts it gave,
// read here from the lists by the file-list format; the downloads it
// passes over must be those that no entry of their list begins with; and
// its top list must be the plain screen that the real run writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

const std::string kSource = BBS_SOURCE_DIR;
const std::string kSample = kSource + "/examples/drive_c";

// The lines of a DOS text file as the programs read them: CR LF, CR and LF
// end a line; Ctrl-Z bytes are no text.
std::vector<std::string> text_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1A') continue;
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A file-list entry's counter: the text from column 15 to the first "]",
// when column 14 holds "["; "none" without one.
std::string counter_of(const std::string& line) {
  if (line.size() < 14 || line[13] != '[') return "none";
  size_t close = line.find(']', 14);
  return close == std::string::npos ? "none" : line.substr(14, close - 14);
}

std::string from_cp437(const std::string& bytes) {
  RunOptions options;
  options.input = bytes;
  Outcome o = run({"/bin/sh", "-c", "exec iconv -f CP437 -t UTF-8"}, options);
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

// The file lists below `drive`, by path.
std::map<std::string, std::string> lists_below(const std::string& drive) {
  std::map<std::string, std::string> lists;
  for (const auto& e : fs::recursive_directory_iterator(drive)) {
    std::string name = e.path().filename().string();
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    if (e.is_regular_file() && name == "files.bbs") lists[e.path().string()] = read_bytes(e.path().string());
  }
  return lists;
}

// The entries whose counter changed between two states of the lists, as
// the report shows them: the name field (columns 1-13, trailing blanks
// off, filled to 12), the old counter and the new, sorted.
std::vector<std::string> changed_counters(const std::map<std::string, std::string>& before,
                                          const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [path, bytes] : before) {
    auto now = after.find(path);
    if (now == after.end()) continue;
    std::vector<std::string> was = text_lines(bytes), is = text_lines(now->second);
    for (size_t i = 0; i < was.size() && i < is.size(); ++i) {
      if (counter_of(was[i]) == counter_of(is[i])) continue;
      std::string name = is[i].substr(0, 13);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      name.resize(std::max<size_t>(name.size(), 12), ' ');
      changed.push_back(from_cp437("  " + name + " " + counter_of(was[i]) + " -> " + counter_of(is[i])));
    }
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

// The lines of a report between the line that starts with `heading` and
// the next empty line.
std::vector<std::string> section(const std::string& report, const std::string& heading) {
  std::vector<std::string> lines = split_lines(report, "\n"), found;
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(heading, 0) == 0; });
  if (it == lines.end()) return found;
  for (++it; it != lines.end() && !it->empty(); ++it) found.push_back(*it);
  return found;
}

// The entry lines of the report's counters (its list lines left out).
std::vector<std::string> reported_counters(const std::string& report) {
  std::vector<std::string> entries;
  for (const std::string& l : section(report, "Counters that would change"))
    if (l.rfind("  ", 0) == 0) entries.push_back(l);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// The downloads of a log from its start (the sample has no korvadin.ptr)
// that korvadin passes over by the rule: the path names a list and no line
// of that list begins with the file's name.
std::vector<std::string> passed_over(const std::string& drive, const std::string& log) {
  std::vector<std::string> passed;
  for (const std::string& line : text_lines(log)) {
    if (line.size() < 25 || line.compare(17, 8, "Download") != 0) continue;
    size_t split = line.rfind('\\');
    if (split == std::string::npos || split < 30) continue;
    std::string dir = line.substr(28, split - 28), name = line.substr(split + 1);
    std::string host = drive;
    for (size_t p = 3; p <= dir.size(); p = dir.find('\\', p) + 1) {
      size_t end = dir.find('\\', p);
      std::string part = dir.substr(p, end == std::string::npos ? std::string::npos : end - p);
      std::transform(part.begin(), part.end(), part.begin(), ::tolower);
      host += "/" + part;
      if (end == std::string::npos) break;
    }
    bool found = false;
    for (const std::string& entry : text_lines(read_bytes(host + "/files.bbs")))
      found = found || (!name.empty() && entry.rfind(name, 0) == 0);
    if (!found) passed.push_back("  passed over  " + line + " (not in its list)");
  }
  return passed;
}

// The plain screen as the report shows it: in the terminal's encoding,
// without its form feed and the byte after its prompt.
std::string screen_shown(const std::string& bytes) {
  std::string shown;
  for (const std::string& line : text_lines(bytes)) {
    std::string l;
    for (char c : line)
      if (c != '\x0C' && c != '\x01') l += c;
    shown += l + "\n";
  }
  return from_cp437(shown);
}

class DryRun : public ::testing::Test {
 protected:
  // The script with `args`, its temporary directory in the test's own.
  Outcome script(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = as_user_;
    argv.push_back(as_user_.empty() ? program("bbsstats-run") : program_for_others("bbsstats-run"));
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options;
    options.env = {{"LC_ALL", "C.UTF-8"}, {"TMPDIR", tmp_}};
    for (const auto& [k, v] : env) options.env[k] = v;
    options.unset = {"DOSDRIVE_C", "PLATFORM_OVERLAY", "PLATFORM_FAULT"};
    return run(argv, options);
  }

  // A dry run, then the real run, over the board below `board`, checked
  // as the head of this file says; the dry run's outcome.
  Outcome dry_then_real(const std::vector<std::string>& args, const std::string& board, const std::string& drive,
                        const std::string& bbs, const std::map<std::string, std::string>& dry_env = {},
                        int dry_status = -1) {
    std::string before = state_of(board);
    std::map<std::string, std::string> lists = lists_below(drive);
    std::vector<std::string> dry_args = args;
    dry_args.push_back("--dry-run");
    Outcome dry = script(dry_args, dry_env);
    EXPECT_EQ(state_of(board), before) << "the dry run changed the board";
    EXPECT_TRUE(directory_entries(tmp_).empty()) << "the dry run left its scratch folder";
    EXPECT_EQ(dry.out.rfind("Dry run in " + fs::canonical(bbs).string() + ": nothing was changed.\n\n", 0), 0u)
        << dry.out;

    Outcome real = script(args);
    EXPECT_EQ(dry.status, dry_status < 0 ? real.status : dry_status) << dry.out << dry.err;
    if (dry_status >= 0) return dry;  // the dry run could not finish
    EXPECT_EQ(dry.err, "");
    EXPECT_EQ(reported_counters(dry.out), changed_counters(lists, lists_below(drive)));
    if (exists(bbs + "/MERVION.ASC") && real.status == 0) {
      std::string heading = "The new top list, as MERVION.ASC shows it:\n";
      EXPECT_NE(dry.out.find(heading + screen_shown(read_bytes(bbs + "/MERVION.ASC")) + "\n"), std::string::npos)
          << dry.out;
    } else {
      EXPECT_EQ(dry.out.find("The new top list"), std::string::npos);
    }
    return dry;
  }

  // Runs the script as the owner of `board` from now on: as root, the
  // board is given to nobody first.
  void run_as_board_owner(const std::string& board) {
    if (geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(board))
      ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(chown(board.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(board.c_str(), 0755), 0);
    ASSERT_EQ(chown(tmp_.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
    as_user_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  }

  TempDir root_;
  std::string tmp_ = root_ / "tmp";
  std::vector<std::string> as_user_;
  void SetUp() override { make_dirs(tmp_); }
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
    text.replace(p, from.size(), to);
  return text;
}

// The sample board, each case prepared on a fresh copy: a dry run reports
// what the real run then does.
TEST_F(DryRun, OverTheSampleBoardTheReportIsWhatTheRealRunDoes) {
  struct Case {
    std::string what;
    std::function<void(const std::string& drive)> prepare;
    int status;                                 // of both runs
    std::vector<std::string> says;              // in the dry run's report
    std::map<std::string, std::string> dry_env = {};  // for the dry run alone
    int dry_status = -1;                        // when it differs from the real run's
    bool as_owner = false;                      // run as the owner of the board, not as root
    std::string from = {};                      // the night's first download, when not the log's
  };
  const std::vector<Case> cases = {
      {"a clean night", [](const std::string&) {}, 0,
       {"korvadin would end with status 0\nqox would end with status 0\nmervion would end with status 0\n"}},
      {"a read-only list", [](const std::string& d) { chmod((d + "/files/games/files.bbs").c_str(), 0444); }, 5,
       {"korvadin would stop with status 5\n  at the download 08-Mar-94 10:11  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP\n"
        "  korvadin: cannot replace C:\\FILES\\GAMES\\Files.bbs (",
        "\n  Runtime error 005 at ", "not run: qox mervion\n"}},
      {"a missing area",
       [](const std::string& d) {
         write_bytes(d + "/bbs/flsearch.ctl",
                     read_bytes(d + "/bbs/flsearch.ctl") + dos_lines({"C:\\FILES\\GONE 10 Gone away"}));
       },
       1,
       {"qox would stop with status 1\n  qox: cannot open C:\\FILES\\GONE\\files.bbs (directory GONE not found under ",
        "\n  ERROR opening file, program terminated.\nnot run: mervion\n"}},
      {"a full disk in the scratch folder", [](const std::string&) {}, 0,
       {"ran out of room in the scratch folder (status 101): the dry run cannot tell what the run would do from there"},
       {{"PLATFORM_FAULT", "fsize:3000"}}, 73},
      {"lists with LF line ends, a stray Ctrl-Z and a closing one",
       [](const std::string& d) {
         write_bytes(d + "/files/games/files.bbs", replaced(read_bytes(d + "/files/games/files.bbs"), "\r\n", "\n"));
         std::string comms = read_bytes(d + "/files/comms/files.bbs");
         write_bytes(d + "/files/comms/files.bbs", comms.insert(comms.find("ZMODEM.ZIP") + 4, "\x1A"));
         write_bytes(d + "/files/utils/files.bbs", read_bytes(d + "/files/utils/files.bbs") + "\x1A\x1A");
       },
       0, {"mervion would end with status 0\n"}},
      {"areas found by their aliases",
       [](const std::string& d) {
         // NEWUPL~1 means whichever of the two DOSBox lists first.
         fs::rename(d + "/files/uploads", d + "/files/New Uploads B");
         fs::create_directories(d + "/files/New Uploads A");
         write_bytes(d + "/files/New Uploads A/files.bbs",
                     dos_lines({"SPACEWAR.ZIP [7] the other area's", "WEATHER.ZIP  [2] the other area's"}));
         for (const char* f : {"/bbs/system.log", "/bbs/flsearch.ctl"})
           write_bytes(d + f, replaced(read_bytes(d + f), "C:\\FILES\\UPLOADS", "C:\\FILES\\NEWUPL~1"));
       },
       0, {"C:\\FILES\\NEWUPL~1\\Files.bbs\n", "mervion would end with status 0\n"}},
      {"a stop mended: the run goes on where the last one stopped",
       [](const std::string& d) {
         std::string list = d + "/files/games/files.bbs";
         chmod(list.c_str(), 0444);
         RunOptions options;
         options.cwd = d + "/bbs";
         options.env = {{"DOSDRIVE_C", d}};
         EXPECT_EQ(run({program("korvadin")}, options).status, 5);
         chmod(list.c_str(), 0644);
         ASSERT_TRUE(exists(d + "/bbs/korvadin.run"));
       },
       0, {"qox would end with status 0\nmervion would end with status 0\n"}, {}, -1, false,
       "08-Mar-94 10:11  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP"},
      {"a run log that cannot be written", [](const std::string& d) { make_dirs(d + "/bbs/bbsstats-run.log"); },
       73, {"bbsstats-run would stop with status 73: cannot write the run log "}},
      {"a list's directory that the run may not write",
       [](const std::string& d) { chmod((d + "/files/games").c_str(), 0555); }, 5,
       {"korvadin would stop with status 5\n  at the download 08-Mar-94 10:11  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP\n"
        "  korvadin: cannot create C:\\FILES\\GAMES\\Files.$$$ ("},
       {}, -1, true},
  };
  std::string not_run;  // a case that needs another user who cannot reach the programs
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    std::string drive = board / "drive_c", bbs = drive + "/bbs";
    fs::copy(kSample, drive, fs::copy_options::recursive);
    fs::copy_file(kSource + "/examples/bbsstats-run.conf", board / "bbsstats-run.conf");
    c.prepare(drive);
    as_user_.clear();
    if (c.as_owner && geteuid() == 0 && program_for_others("bbsstats-run").empty()) {
      not_run = c.what;
      continue;
    }
    if (c.as_owner) run_as_board_owner(board.path());
    std::string log = read_bytes(bbs + "/system.log");
    Outcome dry = dry_then_real({"--config", board / "bbsstats-run.conf"}, board.path(), drive, bbs, c.dry_env,
                                c.dry_status);
    for (const std::string& said : c.says) EXPECT_NE(dry.out.find(said), std::string::npos) << said << "\n" << dry.out;
    if (c.dry_status >= 0) {
      EXPECT_NE(dry.err.find("bbsstats-run: the scratch folder in "), std::string::npos) << dry.err;
      continue;
    }
    if (c.status != 0) continue;
    // The night's downloads, from its first (the log's, or the one a
    // stopped run stopped at) to the end, each counted or passed over.
    std::vector<std::string> night, told;
    for (const std::string& l : text_lines(log))
      if (l.size() >= 25 && l.compare(17, 8, "Download") == 0) night.push_back(l);
    if (!c.from.empty()) night.erase(night.begin(), std::find(night.begin(), night.end(), c.from));
    ASSERT_FALSE(night.empty());
    std::vector<std::string> passed;
    for (const std::string& l : split_lines(dry.out, "\n")) {
      if (l.rfind("  passed over  ", 0) == 0) passed.push_back(l);
      if (l.rfind("  counted      ", 0) == 0 || l.rfind("  passed over  ", 0) == 0) {
        std::string d = l.substr(15);
        told.push_back(d.substr(0, d.find(" (")));
      }
    }
    EXPECT_EQ(told, night);
    if (c.what == "a clean night") {
      EXPECT_EQ(passed, passed_over(drive, log));
    }
    EXPECT_NE(dry.out.find("korvadin: " + std::to_string(night.size() - passed.size()) + " downloads counted, " +
                           std::to_string(passed.size()) + " passed over\n"),
              std::string::npos)
        << dry.out;
  }
  if (!not_run.empty()) GTEST_SKIP() << "not run: " << not_run << ": the board's user cannot reach the programs of this build";
}

// Boards made by the benchmark's generator, a night of downloads over many
// areas each: the report agrees with the real run.
TEST_F(DryRun, OverGeneratedBoardsTheReportIsWhatTheRealRunDoes) {
  for (int seed : {3, 11}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempDir board;
    std::string gen = board / "gen";
    Outcome made = run({program("bbsgen"), "--out", gen, "--seed", std::to_string(seed), "--areas", "12", "--entries",
                        "80", "--log-kb", "32", "--master", "10", "--downloads", "60"});
    ASSERT_EQ(made.status, 0) << made.err;
    fs::copy_file(gen + "/night/system.log", gen + "/system.log", fs::copy_options::overwrite_existing);
    fs::copy_file(gen + "/night/korvadin.ptr", gen + "/korvadin.ptr", fs::copy_options::overwrite_existing);
    fs::remove_all(gen + "/night");
    fs::remove_all(gen + "/single");
    Outcome dry = dry_then_real({"--drive", "C=" + gen + "/c", "--dir", gen, "--rows", "15", "--system-name",
                                 "Generated BBS"},
                                board.path(), gen + "/c", gen);
    EXPECT_NE(dry.out.find("mervion would end with status 0\n"), std::string::npos) << dry.out;
    EXPECT_FALSE(reported_counters(dry.out).empty()) << dry.out;
  }
}

// --diff shows each file that the run would change as a unified diff of
// its text: each raised entry as its old line taken out and its new line
// put in, in the terminal's encoding.
TEST_F(DryRun, DiffShowsEachChangedLineOfEachFile) {
  TempDir board;
  std::string drive = board / "drive_c", bbs = drive + "/bbs";
  fs::copy(kSample, drive, fs::copy_options::recursive);
  std::string list = drive + "/files/games/files.bbs";
  std::vector<std::string> before = text_lines(read_bytes(list));
  Outcome dry = script({"--drive", "C=" + drive, "--dir", bbs, "--level", "50", "--system-name", "Harbour Lights BBS",
                        "--dry-run", "--diff"});
  ASSERT_EQ(dry.status, 0) << dry.err;
  std::string host = fs::canonical(list).string();
  size_t at = dry.out.find("\n--- " + host + " (now)\n+++ " + host + " (after the run)\n@@ ");
  ASSERT_NE(at, std::string::npos) << dry.out;
  std::string hunk = dry.out.substr(at, dry.out.find("\n--- ", at + 1) - at);
  Outcome real = script({"--drive", "C=" + drive, "--dir", bbs, "--level", "50", "--system-name", "Harbour Lights BBS"});
  ASSERT_EQ(real.status, 0) << real.err;
  std::vector<std::string> after = text_lines(read_bytes(list));
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++changed;
    EXPECT_NE(hunk.find("\n-" + from_cp437(before[i]) + "\n"), std::string::npos) << before[i];
    EXPECT_NE(hunk.find("\n+" + from_cp437(after[i]) + "\n"), std::string::npos) << after[i];
  }
  EXPECT_GT(changed, 0);
  EXPECT_EQ(hunk.find('\r'), std::string::npos) << "line ends are the terminal's";
  // A file the run makes is all new.
  EXPECT_NE(dry.out.find("+++ " + fs::canonical(bbs).string() + "/MERVION.ASC (after the run)\n@@ -0,0 +1,"),
            std::string::npos);
}

// A dry run holds the board as a run does: a run started meanwhile ends
// with 75 and changes nothing. Its korvadin holds korvadin's own lock, on
// the board's KORVADIN.LOG, so a korvadin started by hand meanwhile ends
// with 33. A signal to the dry run ends the step under way and removes the
// scratch folder; the board is as it was. Here korvadin waits on a
// system.log that is a FIFO nobody writes.
TEST_F(DryRun, HoldsTheBoardAndASignalEndsItAndRemovesItsScratchFolder) {
  TempDir board;
  std::string drive = board / "drive_c", bbs = drive + "/bbs";
  fs::copy(kSample, drive, fs::copy_options::recursive);
  fs::remove(bbs + "/system.log");
  ASSERT_EQ(mkfifo((bbs + "/system.log").c_str(), 0644), 0);
  write_bytes(bbs + "/KORVADIN.LOG", "ENTRY:an earlier night's\r\n");
  std::string before = state_of(board.path());
  std::string run = "'" + program("bbsstats-run") + "' --drive 'C=" + drive + "' --dir '" + bbs +
                    "' --system-name Board";
  RunOptions options;
  options.env = {{"TMPDIR", tmp_}, {"LC_ALL", "C.UTF-8"}};
  options.unset = {"DOSDRIVE_C", "PLATFORM_OVERLAY"};
  Outcome o = testing_support::run(
      {"/bin/sh", "-c",
       run + " --dry-run >/dev/null 2>\"$TMPDIR/../dry.err\" & pid=$!\n"
             "i=0; until [ -e \"$(echo \"$TMPDIR\"/*/steps/korvadin.out)\" ] || [ $i -ge 200 ]; do\n"
             "  sleep 0.05; i=$((i + 1)); done\n"
             "sleep 0.3\n" +
             run + " 2>\"$TMPDIR/../real.err\"; echo $?\n"
                   "(cd '" + bbs + "' && DOSDRIVE_C='" + drive + "' '" + program("korvadin") +
             "' >/dev/null 2>\"$TMPDIR/../korvadin.err\"); echo $?\n"
             "kill -TERM $pid; wait $pid; echo $?"},
      options);
  EXPECT_EQ(o.out, "75\n33\n75\n");
  EXPECT_NE(read_bytes(root_ / "korvadin.err").find("korvadin: another run is under way in "), std::string::npos)
      << read_bytes(root_ / "korvadin.err");
  EXPECT_NE(read_bytes(root_ / "real.err").find("bbsstats-run: another run holds the board "), std::string::npos)
      << read_bytes(root_ / "real.err");
  EXPECT_EQ(read_bytes(root_ / "dry.err"), "bbsstats-run: dry run interrupted; nothing was changed\n");
  EXPECT_TRUE(directory_entries(tmp_).empty());
  EXPECT_EQ(state_of(board.path()), before);
}

// A run changes the board even when its caller's environment holds an
// overlay: only a dry run sets one for the programs.
TEST_F(DryRun, ARunTakesAnOverlayOfItsCallerOut) {
  TempDir board;
  std::string drive = board / "drive_c", bbs = drive + "/bbs";
  fs::copy(kSample, drive, fs::copy_options::recursive);
  make_dirs(root_ / "stray");
  Outcome o = script({"--drive", "C=" + drive, "--dir", bbs, "--system-name", "Board"},
                     {{"PLATFORM_OVERLAY", root_ / "stray"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(exists(bbs + "/MERVION.ASC"));
  EXPECT_TRUE(directory_entries(root_ / "stray").empty());
}

// The temporary directory of a dry run must lie outside the board, and
// --diff goes with --dry-run alone.
TEST_F(DryRun, WrongUseIsRefusedBeforeAnythingRuns) {
  TempDir board;
  std::string drive = board / "drive_c", bbs = drive + "/bbs";
  fs::copy(kSample, drive, fs::copy_options::recursive);
  std::string before = state_of(board.path());
  std::vector<std::string> base = {"--drive", "C=" + drive, "--dir", bbs, "--system-name", "Board"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  Outcome inside = script(with({"--dry-run"}), {{"TMPDIR", drive + "/files"}});
  EXPECT_EQ(inside.status, 78);
  EXPECT_NE(inside.err.find("lies in the board"), std::string::npos) << inside.err;
  Outcome diff = script(with({"--diff"}));
  EXPECT_EQ(diff.status, 64);
  EXPECT_NE(diff.err.find("--diff goes with --dry-run"), std::string::npos) << diff.err;
  EXPECT_EQ(state_of(board.path()), before);
}

}  // namespace

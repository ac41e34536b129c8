// bbsstats-run, the nightly run, on copies of the sample board in
// examples/drive_c with the example config examples/bbsstats-run.conf. The
// files a clean run leaves are compared with those of the chain run by hand
// as the README gives it, whose bytes the chain tests check by the formats'
// rules; the screen titles are built here from code page 437.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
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
const std::string kTitle = "\x0CTop 10 of files downloaded from ";

using Files = std::map<std::string, std::string>;

// Every regular file below `dir` by its path relative to `dir`, but for the
// script's own run log and console text.
Files files_below(const std::string& dir) {
  Files files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string rel = fs::relative(e.path(), dir).string();
    if (rel == "bbs/bbsstats-run.log" || rel == "bbs/stats.out") continue;
    if (e.is_regular_file()) files[rel] = read_bytes(e.path().string());
  }
  return files;
}

// The program and the status of each line of a run log
// ("START END PROGRAM STATUS").
std::vector<std::string> logged_steps(const std::string& path) {
  std::vector<std::string> steps;
  for (const std::string& line : split_lines(exists(path) ? read_bytes(path) : "", "\n")) {
    size_t second = line.find(' ', line.find(' ') + 1);
    steps.push_back(line.substr(second + 1));
  }
  return steps;
}

std::string first_line(const std::string& path) {
  std::string bytes = read_bytes(path);
  return bytes.substr(0, bytes.find("\r\n"));
}

class NightlyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy(kSample, drive_, fs::copy_options::recursive);
    fs::copy_file(kSource + "/examples/bbsstats-run.conf", config_);
    options_.env = {{"LC_ALL", "C.UTF-8"}};
    options_.unset = {"DOSDRIVE_C"};
  }

  // The script with the example config and `args`.
  Outcome run_script(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv = {program("bbsstats-run"), "--config", config_};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = options_;
    options.input = input;
    return run(argv, options);
  }

  // The script with `args` only, from the board's folder.
  Outcome run_plain(const std::vector<std::string>& args, const std::string& locale) {
    std::vector<std::string> argv = {program("bbsstats-run"), "--drive", "C=drive_c", "--dir", "drive_c/bbs"};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions options = options_;
    options.cwd = board_.path();
    options.env["LC_ALL"] = locale;
    return run(argv, options);
  }

  // The chain by hand, as stats.bat and the README run it.
  static void run_by_hand(const std::string& drive) {
    RunOptions options;
    options.cwd = drive + "/bbs";
    options.env = {{"DOSDRIVE_C", drive},
                   {"COMSPEC", interpreter()},
                   {"PATH", std::string(BBS_BIN_DIR) + ":" + std::getenv("PATH")}};
    ASSERT_EQ(run({program("korvadin")}, options).status, 0);
    ASSERT_EQ(run({program("qox"), "50"}, options).status, 0);
    ASSERT_EQ(run({program("mervion"), "10", "Harbour_Lights_BBS"}, options).status, 0);
  }

  void append_downloads(const std::vector<std::string>& paths) {
    std::string log = read_bytes(bbs_ + "/system.log");
    int minute = 0;
    for (const std::string& path : paths)
      log += dos_lines({"28-Mar-94 09:0" + std::to_string(minute++) + "  Download:  " + path});
    write_bytes(bbs_ + "/system.log", log);
  }

  std::vector<std::string> backups() {
    return exists(board_ / "backups") ? directory_entries(board_ / "backups") : std::vector<std::string>{};
  }

  TempDir board_;
  std::string drive_ = board_ / "drive_c";
  std::string bbs_ = drive_ + "/bbs";
  std::string config_ = board_ / "bbsstats-run.conf";
  RunOptions options_;
};

TEST_F(NightlyRun, CleanRunDoesTheChainSilentlyAndLogsEachStep) {
  Outcome o = run_script({});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");

  TempDir by_hand;
  std::string hand_drive = by_hand / "drive_c";
  fs::copy(kSample, hand_drive, fs::copy_options::recursive);
  run_by_hand(hand_drive);
  EXPECT_EQ(files_below(drive_), files_below(hand_drive));
  EXPECT_EQ(first_line(bbs_ + "/MERVION.ASC"), kTitle + "Harbour Lights BBS");

  EXPECT_EQ(logged_steps(bbs_ + "/bbsstats-run.log"),
            (std::vector<std::string>{"korvadin 0", "qox 0", "mervion 0"}));
  // Each line: two time stamps, the program, its status.
  for (const std::string& line : split_lines(read_bytes(bbs_ + "/bbsstats-run.log"), "\n"))
    EXPECT_TRUE(line.size() > 50 && line[4] == '-' && line[10] == 'T' && line[24] == ' ') << line;
  // The programs' console text is kept: korvadin's banner first.
  std::string console = read_bytes(bbs_ + "/stats.out");
  EXPECT_NE(console.find("KORVADIN  File Download Count Utility"), std::string::npos);
  EXPECT_NE(console.find("\rattempting to open C:\\FILES\\GAMES\\files.bbs"), std::string::npos);
}

// A step that fails stops the chain: nothing after it runs, standard error
// says what failed and shows the program's last words, and the script ends
// with the step's status.
TEST_F(NightlyRun, FailedStepStopsTheChainWithItsStatusAndSaysWhy) {
  struct Case {
    std::string what;
    std::function<void(const std::string& bbs, const std::string& drive)> set_up;
    std::vector<std::string> steps;  // as logged
    std::string said;                // in the lines shown from the program's output
    std::string not_run;
  };
  const std::vector<Case> cases = {
      {"a read-only file list",
       [](const std::string&, const std::string& drive) { chmod((drive + "/files/games/files.bbs").c_str(), 0444); },
       {"korvadin 5"}, "Runtime error 005 at ", "qox mervion"},
      {"no flsearch.ctl", [](const std::string& bbs, const std::string&) { fs::remove(bbs + "/flsearch.ctl"); },
       {"korvadin 0", "qox 1"}, "Ever heared that FLSEARCH.CTL must exist in the current directory?", "mervion"},
      {"a read-only screen",
       [](const std::string& bbs, const std::string&) {
         write_bytes(bbs + "/MERVION.ANS", "old");
         chmod((bbs + "/MERVION.ANS").c_str(), 0444);
       },
       {"korvadin 0", "qox 0", "mervion 5"}, "Runtime error 005 at ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir board;
    std::string drive = board / "drive_c", bbs = drive + "/bbs";
    fs::copy(kSample, drive, fs::copy_options::recursive);
    c.set_up(bbs, drive);
    RunOptions options = options_;
    options.cwd = board.path();
    Outcome o = run({program("bbsstats-run"), "--drive", "C=drive_c", "--dir", "drive_c/bbs", "--level", "50",
                     "--system-name", "Harbour Lights BBS"},
                    options);
    std::string step = c.steps.back().substr(0, c.steps.back().find(' '));
    std::string status = c.steps.back().substr(c.steps.back().find(' ') + 1);
    EXPECT_EQ(o.status, std::stoi(status));
    EXPECT_EQ(o.out, "");
    std::string head = "bbsstats-run: " + step + " failed with exit status " + status + " in " +
                       fs::canonical(bbs).string();
    if (!c.not_run.empty()) head += "; not run: " + c.not_run;
    EXPECT_EQ(o.err.rfind(head + "\n", 0), 0u) << o.err;
    size_t shown = o.err.find("bbsstats-run: the last lines of its output:\n");
    ASSERT_NE(shown, std::string::npos) << o.err;
    EXPECT_NE(o.err.find("    " + c.said, shown), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\r'), std::string::npos) << "line ends are the terminal's";
    EXPECT_EQ(logged_steps(bbs + "/bbsstats-run.log"), c.steps);
    if (step != "mervion") {
      EXPECT_FALSE(exists(bbs + "/MERVION.ASC")) << "no top list from a failed step";
    }
    if (step == "korvadin") {
      EXPECT_FALSE(exists(bbs + "/mainlist.qox"));
    }
  }
}

// --backup copies every file a run may change; --undo puts the newest
// backup back, byte for byte, removing what did not exist before.
TEST_F(NightlyRun, UndoPutsBackTheExactBytesOfTheNewestBackup) {
  // A download area that flsearch.ctl does not name: its list changes too.
  fs::create_directories(drive_ + "/files/private");
  write_bytes(drive_ + "/files/private/FILES.BBS", dos_lines({"SECRET.ZIP   [2] kept off the areas"}));

  ASSERT_EQ(run_script({}).status, 0);
  append_downloads({"C:\\FILES\\GAMES\\GOLFPRO.ZIP", "C:\\FILES\\PRIVATE\\SECRET.ZIP"});
  Files before = files_below(drive_);

  Outcome second = run_script({});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_NE(files_below(drive_), before);
  EXPECT_EQ(read_bytes(drive_ + "/files/private/FILES.BBS"), dos_lines({"SECRET.ZIP   [3] kept off the areas"}));
  ASSERT_EQ(backups().size(), 2u);

  // Asked, and not confirmed: nothing changes.
  Outcome declined = run_script({"--undo"}, "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_NE(declined.out.find("  restore " + fs::canonical(bbs_).string() + "/korvadin.ptr\n"), std::string::npos)
      << declined.out;
  EXPECT_NE(declined.out.find("/files/private/FILES.BBS\n"), std::string::npos) << declined.out;
  EXPECT_NE(declined.out.find("Put them back? [y/N] Nothing changed.\n"), std::string::npos) << declined.out;
  EXPECT_NE(files_below(drive_), before);

  Outcome undone = run_script({"--undo"}, "y\n");
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(files_below(drive_), before);
  EXPECT_EQ(logged_steps(bbs_ + "/bbsstats-run.log").back(), "undo 0");

  // The newest backup is what is there now.
  Outcome again = run_script({"--undo", "--yes"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.rfind("Nothing to undo", 0), 0u) << again.out;

  // Back to before the first run: the files the chain made are removed.
  fs::remove_all(board_ / "backups/" + backups().back());
  Outcome first = run_script({"--undo", "--yes"});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("  remove  " + fs::canonical(bbs_).string() + "/mainlist.qox"), std::string::npos)
      << first.out;
  Files shipped = files_below(kSample);
  shipped["bbs/system.log"] = read_bytes(bbs_ + "/system.log");  // the BBS's, never put back
  shipped["files/private/FILES.BBS"] = dos_lines({"SECRET.ZIP   [2] kept off the areas"});
  EXPECT_EQ(files_below(drive_), shipped);
}

// A korvadin that stopped part-way needs no undo: once the cause is mended,
// the next nightly run goes on where it stopped and leaves what one clean
// run leaves. An undo after the stop puts back the files as they were
// before it, korvadin's progress file removed with them.
TEST_F(NightlyRun, StoppedKorvadinGoesOnAtTheNextRunOrIsUndone) {
  const std::string list = drive_ + "/files/games/files.bbs";
  const Files before = files_below(drive_);
  ASSERT_EQ(chmod(list.c_str(), 0444), 0);
  Outcome stopped = run_script({});
  EXPECT_EQ(stopped.status, 5);
  EXPECT_NE(stopped.err.find("bbsstats-run: korvadin said on standard error:\n"
                             "    korvadin: cannot replace C:\\FILES\\GAMES\\Files.bbs ("),
            std::string::npos)
      << stopped.err;
  EXPECT_TRUE(exists(bbs_ + "/korvadin.run"));

  Outcome undone = run_script({"--undo", "--yes"});
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(files_below(drive_), before);

  ASSERT_EQ(run_script({}).status, 5);
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  Outcome mended = run_script({});
  EXPECT_EQ(mended.status, 0) << mended.err;
  TempDir by_hand;
  std::string hand_drive = by_hand / "drive_c";
  fs::copy(kSample, hand_drive, fs::copy_options::recursive);
  run_by_hand(hand_drive);
  EXPECT_EQ(files_below(drive_), files_below(hand_drive));
}

TEST_F(NightlyRun, KeepsTheNewestBackupsAndNeverAnUnfinishedOne) {
  fs::create_directories(board_ / "backups/20000101-000000/files");  // no manifest: unfinished
  for (int run = 0; run < 3; ++run) ASSERT_EQ(run_script({"--keep", "2"}).status, 0);
  std::vector<std::string> kept = backups();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_NE(kept[0], "20000101-000000");
  EXPECT_LT(kept[0], kept[1]);
  // The newest holds the files as the third run found them.
  std::string manifest = read_bytes(board_ / "backups/" + kept[1] + "/manifest");
  EXPECT_NE(manifest.find(" file " + fs::canonical(bbs_).string() + "/korvadin.ptr\n"), std::string::npos)
      << manifest;
}

// The system name is taken in the terminal's encoding (or the one named)
// and written to the screens in code page 437.
TEST_F(NightlyRun, SystemNameIsConvertedToCodePage437OrRefused) {
  struct Case {
    std::string locale;
    std::vector<std::string> args;
    int status;
    std::string title_or_message;
  };
  const std::vector<Case> cases = {
      {"C.UTF-8", {"--system-name", "Caf\xC3\xA9 \xC3\x9Cmlaut"}, 0, kTitle + "Caf\x82 \x9Amlaut"},
      {"C", {"--system-name", "Caf\xC3\xA9", "--name-encoding", "UTF-8"}, 0, kTitle + "Caf\x82"},
      {"C.UTF-8", {"--system-name", "\xC5\x81\xC3\xB3""d\xC5\xBA BBS"}, 2,
       "bbsstats-run: the system name '\xC5\x81\xC3\xB3""d\xC5\xBA BBS' cannot be written in code page 437"},
      {"C", {"--system-name", "Caf\xC3\xA9"}, 2, "cannot be written in code page 437 (read as ANSI_X3.4-1968;"},
      {"C.UTF-8", {"--system-name", "Tab\tBBS"}, 2, "bbsstats-run: the system name holds control characters"},
      {"C.UTF-8", {"--system-name", std::string(125, 'x')}, 2, "too long for a DOS command line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    fs::remove_all(drive_);
    fs::copy(kSample, drive_, fs::copy_options::recursive);
    Outcome o = run_plain(c.args, c.locale);
    EXPECT_EQ(o.status, c.status) << o.err;
    if (c.status == 0) {
      EXPECT_EQ(first_line(bbs_ + "/MERVION.ASC"), c.title_or_message);
      EXPECT_EQ(first_line(bbs_ + "/MERVION.ANS"), kTitle.substr(0, 1) + "\x1B[1;32m" + c.title_or_message.substr(1));
    } else {
      EXPECT_NE(o.err.find(c.title_or_message), std::string::npos) << o.err;
      EXPECT_FALSE(exists(bbs_ + "/korvadin.ptr")) << "nothing is run";
      EXPECT_FALSE(exists(bbs_ + "/bbsstats-run.log"));
    }
  }
}

// The config file is data: its values reach the programs as they stand,
// never through the shell; command-line options override it.
TEST_F(NightlyRun, ConfigValuesAreTakenLiterallyAndOptionsOverrideThem) {
  std::string name = "$(touch pwned) `touch pwned` ; x";
  write_bytes(config_, "# test\r\n  drive =  C=drive_c \r\ndir=drive_c/bbs\nrows = 3\nsystem-name = " + name + "\n");
  Outcome o = run_script({"--rows", "4"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(first_line(bbs_ + "/MERVION.ASC"), "\x0CTop 4 of files downloaded from " + name);
  for (const auto& e : fs::recursive_directory_iterator(board_.path()))
    EXPECT_NE(e.path().filename(), "pwned") << e.path();
  EXPECT_FALSE(exists(board_ / "pwned"));
}

TEST_F(NightlyRun, WrongSettingsAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // appended to the example config
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--rows", "0"}, "", "--rows: rows must be from 1 to 32767, not '0'"},
      {{"--level=12x"}, "", "--level: level must be a whole number, not '12x'"},
      {{"--level", "99999"}, "", "level must be from 1 to 32767"},
      {{"--drive", "C"}, "", "drive must be X=DIR, not 'C'"},
      {{"--drive", "1=/tmp"}, "", "'1' is not a drive letter"},
      {{"--drive", "D=no/such/dir"}, "", "drive D: "},
      {{"--colour", "blue"}, "", "unknown option '--colour'"},
      {{"now"}, "", "unexpected argument 'now'"},
      {{"--rows"}, "", "--rows needs a value"},
      {{}, "colour = blue\n", "bbsstats-run.conf:34: unknown setting 'colour'"},
      {{}, "just words\n", "bbsstats-run.conf:34: not a 'name = value' line"},
  };
  std::string example = read_bytes(config_);
  ASSERT_EQ(split_lines(example, "\n").size(), 33u) << "the messages name line 34";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_bytes(config_, example + c.config);
    Outcome o = run_script(c.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Try 'bbsstats-run --help'."), std::string::npos) << o.err;
    EXPECT_FALSE(exists(bbs_ + "/korvadin.ptr"));
    EXPECT_FALSE(exists(board_ / "backups"));
  }
}

TEST(NightlyRunScript, IsCleanForShellcheck) {
  if (std::system("command -v shellcheck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "shellcheck is not installed (apt-get install shellcheck)";
  Outcome o = run({"/bin/sh", "-c", "exec shellcheck --shell=sh --severity=style \"$0\"", kSource + "/tools/bbsstats-run"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

}  // namespace

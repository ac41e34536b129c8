// bbsstats-run, the nightly run, on copies of the sample board in
// examples/drive_c with the example config examples/bbsstats-run.conf. The
// files a clean run leaves are compared with those of the chain run by hand
// as the README gives it, whose bytes the chain tests check by the formats'
// rules; the screen titles are built here from code page 437.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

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

// Every file of a board (a drive C:) but the script's own run log and
// console text.
Files board_files(const std::string& drive) { return files_below(drive, {"bbs/bbsstats-run.log", "bbs/stats.out"}); }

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

// "== 2026-12-23T03:30:01+0000 bbsstats-run", the line before a run's text
// in stats.out.
bool is_run_header(const std::string& line) {
  const std::string form = "== dddd-dd-ddTdd:dd:dd+dddd bbsstats-run";
  if (line.size() != form.size()) return false;
  for (size_t i = 0; i < form.size(); ++i) {
    bool digit = line[i] >= '0' && line[i] <= '9';
    if (form[i] == 'd' ? !digit : (form[i] == '+' ? line[i] != '+' && line[i] != '-' : line[i] != form[i]))
      return false;
  }
  return true;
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
  EXPECT_EQ(board_files(drive_), board_files(hand_drive));
  EXPECT_EQ(first_line(bbs_ + "/MERVION.ASC"), kTitle + "Harbour Lights BBS");

  EXPECT_EQ(logged_steps(bbs_ + "/bbsstats-run.log"),
            (std::vector<std::string>{"korvadin 0", "qox 0", "mervion 0"}));
  // Each line: two time stamps, the program, its status.
  for (const std::string& line : split_lines(read_bytes(bbs_ + "/bbsstats-run.log"), "\n"))
    EXPECT_TRUE(line.size() > 50 && line[4] == '-' && line[10] == 'T' && line[24] == ' ') << line;
  // The programs' console text is kept, after a dated line for the run:
  // korvadin's banner first.
  std::string console = read_bytes(bbs_ + "/stats.out");
  EXPECT_TRUE(is_run_header(console.substr(0, console.find('\n')))) << console.substr(0, 80);
  EXPECT_NE(console.find("KORVADIN  File Download Count Utility"), std::string::npos);
  EXPECT_NE(console.find("\rattempting to open C:\\FILES\\GAMES\\files.bbs"), std::string::npos);

  // The next night's text follows its own dated line.
  ASSERT_EQ(run_script({}).status, 0);
  std::string both = read_bytes(bbs_ + "/stats.out");
  ASSERT_EQ(both.substr(0, console.size()), console);
  std::string second = both.substr(console.size());
  EXPECT_TRUE(is_run_header(second.substr(0, second.find('\n')))) << second.substr(0, 80);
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
  Files before = board_files(drive_);

  Outcome second = run_script({});
  ASSERT_EQ(second.status, 0) << second.err;
  ASSERT_NE(board_files(drive_), before);
  EXPECT_EQ(read_bytes(drive_ + "/files/private/FILES.BBS"), dos_lines({"SECRET.ZIP   [3] kept off the areas"}));
  ASSERT_EQ(backups().size(), 2u);

  // Asked, and not confirmed: nothing changes.
  Outcome declined = run_script({"--undo"}, "n\n");
  EXPECT_EQ(declined.status, 1);
  EXPECT_NE(declined.out.find("  restore " + fs::canonical(bbs_).string() + "/korvadin.ptr\n"), std::string::npos)
      << declined.out;
  EXPECT_NE(declined.out.find("/files/private/FILES.BBS\n"), std::string::npos) << declined.out;
  EXPECT_NE(declined.out.find("Put them back? [y/N] Nothing changed.\n"), std::string::npos) << declined.out;
  EXPECT_NE(board_files(drive_), before);

  Outcome undone = run_script({"--undo"}, "y\n");
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_EQ(undone.err, "");
  EXPECT_EQ(board_files(drive_), before);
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
  Files shipped = board_files(kSample);
  shipped["bbs/system.log"] = read_bytes(bbs_ + "/system.log");  // the BBS's, never put back
  shipped["files/private/FILES.BBS"] = dos_lines({"SECRET.ZIP   [2] kept off the areas"});
  EXPECT_EQ(board_files(drive_), shipped);
}

// A korvadin that stopped part-way needs no undo: once the cause is mended,
// the next nightly run goes on where it stopped and leaves what one clean
// run leaves. An undo after the stop puts back the files as they were
// before it, korvadin's progress file removed with them.
TEST_F(NightlyRun, StoppedKorvadinGoesOnAtTheNextRunOrIsUndone) {
  const std::string list = drive_ + "/files/games/files.bbs";
  const Files before = board_files(drive_);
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
  EXPECT_EQ(board_files(drive_), before);

  ASSERT_EQ(run_script({}).status, 5);
  ASSERT_EQ(chmod(list.c_str(), 0644), 0);
  Outcome mended = run_script({});
  EXPECT_EQ(mended.status, 0) << mended.err;
  TempDir by_hand;
  std::string hand_drive = by_hand / "drive_c";
  fs::copy(kSample, hand_drive, fs::copy_options::recursive);
  run_by_hand(hand_drive);
  EXPECT_EQ(board_files(drive_), board_files(hand_drive));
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

// An old backup that the run cannot remove (made by root, the run now the
// board's user) stays, with a warning, and the run goes on; its own new
// backup is never removed in its place, and --undo offers that one.
TEST_F(NightlyRun, AnOldBackupThatCannotBeRemovedStaysAndTheNewOneIsKept) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to make a backup that the board's user cannot remove";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string runner = program_for_others("bbsstats-run");
  if (runner.empty()) GTEST_SKIP() << "the board's user cannot reach the programs of this build";
  ASSERT_EQ(run_script({"--keep", "1"}).status, 0);
  std::vector<std::string> by_root = backups();
  ASSERT_EQ(by_root.size(), 1u);
  // Everything but that backup now belongs to the board's user (nobody).
  ASSERT_EQ(chmod(board_.path().c_str(), 0755), 0);
  for (const auto& e : fs::recursive_directory_iterator(board_.path())) {
    if (e.path().string().find("/backups/") != std::string::npos) continue;
    ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
  }
  ASSERT_EQ(chown(board_.path().c_str(), 65534, 65534), 0);
  append_downloads({"C:\\FILES\\GAMES\\GOLFPRO.ZIP"});
  const Files before = board_files(drive_);
  const std::vector<std::string> as_the_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                                "--clear-groups", runner, "--config", config_};
  std::vector<std::string> argv = as_the_user;
  argv.insert(argv.end(), {"--keep", "1"});
  sleep(1);  // a backup folder of a second of its own
  Outcome o = run(argv, options_);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "bbsstats-run: warning: cannot remove the old backup " + fs::canonical(board_ / "backups").string() +
                       "/" + by_root[0] + ": Permission denied; it stays\n");
  std::vector<std::string> kept = backups();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], by_root[0]);
  EXPECT_TRUE(exists(board_ / "backups/" + kept[1] + "/manifest")) << "the run's own backup is kept";

  argv = as_the_user;
  argv.insert(argv.end(), {"--undo", "--yes"});
  Outcome undone = run(argv, options_);
  EXPECT_EQ(undone.status, 0) << undone.err;
  EXPECT_NE(undone.out.find("Putting back the backup " + fs::canonical(board_ / "backups").string() + "/" + kept[1]),
            std::string::npos)
      << undone.out;
  EXPECT_EQ(board_files(drive_), before);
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
      {"C.UTF-8", {"--system-name", "\xC5\x81\xC3\xB3""d\xC5\xBA BBS"}, 64,
       "bbsstats-run: the system name '\xC5\x81\xC3\xB3""d\xC5\xBA BBS' cannot be written in code page 437"},
      {"C", {"--system-name", "Caf\xC3\xA9"}, 64, "cannot be written in code page 437 (read as ANSI_X3.4-1968;"},
      {"C.UTF-8", {"--system-name", "Tab\tBBS"}, 64, "bbsstats-run: the system name holds control characters"},
      {"C.UTF-8", {"--system-name", std::string(125, 'x')}, 64, "too long for a DOS command line"},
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

// A wrong command line ends with 64, a wrong setting of the config file
// with 78, before anything runs; a name in the message is shown with its
// control bytes escaped, on one line.
TEST_F(NightlyRun, WrongSettingsAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> args;
    std::string config;  // appended to the example config
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--rows", "0"}, "", 64, "--rows: rows must be from 1 to 32767, not '0'"},
      {{"--level=12x"}, "", 64, "--level: level must be a whole number, not '12x'"},
      {{"--level", "99999"}, "", 64, "level must be from 1 to 32767"},
      {{"--wait", "86401"}, "", 64, "--wait: wait must be from 0 to 86400, not '86401'"},
      {{"--drive", "C"}, "", 64, "drive must be X=DIR, not 'C'"},
      {{"--drive", "1=/tmp"}, "", 64, "'1' is not a drive letter"},
      {{"--drive", "D=no/such/dir"}, "", 64, "drive D: "},
      {{"--colour", "blue"}, "", 64, "unknown option '--colour'"},
      {{"--col\x1Bour\n"}, "", 64, "unknown option '--col\\x1Bour\\x0A'"},
      {{"now"}, "", 64, "unexpected argument 'now'"},
      {{"--rows"}, "", 64, "--rows needs a value"},
      {{}, "colour = blue\n", 78, "bbsstats-run.conf:34: unknown setting 'colour'"},
      {{}, "just words\n", 78, "bbsstats-run.conf:34: not a 'name = value' line"},
      {{}, "rows = 12 # twelve\n", 78,
       "bbsstats-run.conf:34: rows must be a whole number, not '12 # twelve' (a # begins a comment only at the "
       "start of a line)"},
      {{"--config", "no-such.conf"}, "", 78, "cannot read the config file "},
  };
  std::string example = read_bytes(config_);
  ASSERT_EQ(split_lines(example, "\n").size(), 33u) << "the messages name line 34";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    write_bytes(config_, example + c.config);
    Outcome o = run_script(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find_first_of("\x1B\r"), std::string::npos) << o.err;
    EXPECT_EQ(split_lines(o.err, "\n").size(), 2u) << o.err;
    EXPECT_NE(o.err.find("\nTry 'bbsstats-run --help'.\n"), std::string::npos) << o.err;
    EXPECT_FALSE(exists(bbs_ + "/korvadin.ptr"));
    EXPECT_FALSE(exists(board_ / "backups"));
  }
}

// A failure of bbsstats-run's own (a file of its own that cannot be
// written, no scratch directory) is one line in its own words, with the
// file and the cause, never the shell's; its status, 73, is no step's.
TEST_F(NightlyRun, OwnFailuresAreOneLineWithTheFileAndTheCause) {
  const std::string plain = fs::canonical(board_.path()).string() + "/plain";
  write_bytes(plain, "a file, not a folder");
  struct Case {
    std::vector<std::string> args;
    std::string tmpdir;  // TMPDIR, when set
    std::string line;    // all that standard error says, after "bbsstats-run: "
    bool korvadin_ran;
  };
  const std::vector<Case> cases = {
      {{"--log", plain + "/run.log"}, "",
       "cannot write the run log " + plain + "/run.log: Not a directory; nothing was run", false},
      {{"--output", plain + "/stats.out"}, "",
       "cannot write the output file " + plain + "/stats.out: Not a directory; nothing was run", false},
      {{"--backup", plain + "/backups"}, "",
       "cannot make the backup directory " + plain + "/backups: Not a directory; nothing was run", false},
      {{}, plain, "cannot make a scratch directory in " + plain + ": Not a directory", false},
      {{"--output", "/dev/full"}, "",
       "cannot write the output file /dev/full: No space left on device; nothing was run", false},
      {{"--log", "/dev/full"}, "",
       "cannot write the run log /dev/full: No space left on device; not run: qox mervion", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fs::remove_all(drive_);
    fs::copy(kSample, drive_, fs::copy_options::recursive);
    if (!c.tmpdir.empty()) options_.env["TMPDIR"] = c.tmpdir;
    Outcome o = run_script(c.args);
    options_.env.erase("TMPDIR");
    EXPECT_EQ(o.status, 73);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "bbsstats-run: " + c.line + "\n");
    EXPECT_EQ(exists(bbs_ + "/korvadin.ptr"), c.korvadin_ran);
    EXPECT_FALSE(exists(bbs_ + "/MERVION.ASC"));
  }
}

// When a step fails and the run log cannot be written either (one full
// disk for both), the step's own cause comes first, and the run ends with
// the step's status.
TEST_F(NightlyRun, StepsCauseComesFirstWhenTheRunLogCannotBeWritten) {
  options_.env["PLATFORM_FAULT"] = "fsize:3000";  // the programs' full disk
  Outcome o = run_script({"--log", "/dev/full"});
  EXPECT_EQ(o.status, 101);
  std::vector<std::string> lines = split_lines(o.err, "\n");
  ASSERT_GE(lines.size(), 4u) << o.err;
  EXPECT_EQ(lines[0], "bbsstats-run: korvadin failed with exit status 101 in " + fs::canonical(bbs_).string() +
                          "; not run: qox mervion");
  EXPECT_EQ(lines[1], "bbsstats-run: korvadin said on standard error:");
  EXPECT_EQ(lines[2].rfind("    korvadin: cannot write ", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("): disk full"), std::string::npos) << lines[2];
  EXPECT_EQ(lines.back(), "bbsstats-run: cannot write the run log /dev/full: No space left on device");
  for (const std::string& line : lines)
    EXPECT_TRUE(line.rfind("bbsstats-run: ", 0) == 0 || line.rfind("    ", 0) == 0) << "not its own: " << line;
}

// A download logged from an area that was removed for good stops every
// run at that line (3: its directory is gone). The run says how to get
// past it, and the command it gives lets the next run complete: the other
// downloads count once, that one nowhere, as a clean run over the board
// with that area's empty list counts them.
TEST_F(NightlyRun, DownloadFromARemovedAreaSaysHowToGetPastIt) {
  append_downloads({"C:\\FILES\\OLD\\GONE.ZIP", "C:\\FILES\\GAMES\\GOLFPRO.ZIP"});
  TempDir clean;
  fs::copy(drive_, clean / "drive_c", fs::copy_options::recursive);
  make_dirs(clean / "drive_c/files/OLD");
  write_bytes(clean / "drive_c/files/OLD/files.bbs", "");
  fs::copy_file(config_, clean / "bbsstats-run.conf");
  RunOptions options = options_;
  ASSERT_EQ(run({program("bbsstats-run"), "--config", clean / "bbsstats-run.conf"}, options).status, 0);

  const std::string area = fs::canonical(drive_).string() + "/files/OLD";
  const std::string command = "    mkdir -p -- '" + area + "' && touch -- '" + area + "/files.bbs'";
  for (int run = 0; run < 2; ++run) {
    Outcome stopped = run_script({});
    EXPECT_EQ(stopped.status, 3);
    EXPECT_NE(stopped.err.find("\nbbsstats-run: every run stops at this download until C:\\FILES\\OLD\\ has a file "
                               "list.\nbbsstats-run: if that area was removed for good, give it an empty list and run "
                               "again (the download then counts nowhere, the rest once):\n" +
                               command + "\n"),
              std::string::npos)
        << stopped.err;
  }
  ASSERT_EQ(testing_support::run({"/bin/sh", "-c", command}).status, 0);
  Outcome mended = run_script({});
  EXPECT_EQ(mended.status, 0) << mended.err;
  EXPECT_EQ(board_files(drive_), board_files(clean / "drive_c"));

  // A missing list or a failing step of another kind gets no such advice.
  chmod((drive_ + "/files/games/files.bbs").c_str(), 0444);
  append_downloads({"C:\\FILES\\GAMES\\GOLFPRO.ZIP"});
  Outcome other = run_script({});
  EXPECT_EQ(other.status, 5);
  EXPECT_EQ(other.err.find("removed for good"), std::string::npos) << other.err;
}

// The path in a message of the run's own keeps it on one line: control
// bytes show as \xNN.
TEST_F(NightlyRun, NamesInItsMessagesHaveTheirControlBytesEscaped) {
  const std::string odd = board_ / "drive\x1B[7m\tc";
  fs::rename(drive_, odd);
  ASSERT_EQ(chmod((odd + "/files/games/files.bbs").c_str(), 0444), 0);
  Outcome o = run({program("bbsstats-run"), "--drive", "C=" + odd, "--dir", odd + "/bbs", "--system-name", "X"},
                  options_);
  EXPECT_EQ(o.status, 5);
  const std::string shown = fs::canonical(board_.path()).string() + "/drive\\x1B[7m\\x09c/bbs";
  EXPECT_EQ(o.err.rfind("bbsstats-run: korvadin failed with exit status 5 in " + shown + "; not run: qox mervion\n", 0),
            0u)
      << o.err;
  EXPECT_NE(o.err.find("\nbbsstats-run: its whole console text is in " + shown + "/stats.out\n"), std::string::npos)
      << o.err;
  for (const std::string& line : split_lines(o.err, "\n")) {
    if (line.rfind("bbsstats-run: ", 0) == 0) {
      EXPECT_EQ(line.find_first_of("\x1B\t"), std::string::npos) << line;
    }
  }
}

// Every example config that the documentation prints parses as printed:
// its comments take whole lines, and the run over the sample board, at
// the example's paths, gives the screens the name that the example sets.
TEST_F(NightlyRun, TheDocumentedConfigExamplesRunAsPrinted) {
  struct Case {
    std::string file;   // in the source tree
    std::string start;  // the example's first setting
    std::string name;   // the system name that it sets
  };
  const std::vector<Case> cases = {
      {"README.md", "    drive = C=/srv/dos/c", "Your Board's Name"},
      {"docs/nightly-run.md", "    drive = C=/srv/dos/c", "Harbour Lights BBS"},
      {"man/bbsstats-run.1", "drive = C=/srv/dos/c", "Harbour Lights BBS"},
      {"examples/etc/bbsstats/bbsstats-run.conf", "# bbsstats-run settings", "Harbour Lights BBS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The example as printed: a block indented by four blanks in Markdown,
    // the lines up to .EE in the man page (its \- a -), or the whole file.
    std::string text = read_bytes(kSource + "/" + c.file), example;
    size_t at = text.rfind(c.start, 0) == 0 ? 0 : text.find("\n" + c.start);
    ASSERT_NE(at, std::string::npos) << "no example beginning " << c.start;
    if (at > 0) ++at;
    for (const std::string& line : split_lines(text.substr(at), "\n")) {
      if (c.file.ends_with(".md")) {
        if (line.rfind("    ", 0) != 0) break;
        example += line.substr(4) + "\n";
      } else if (c.file.ends_with(".1")) {
        if (line == ".EE") break;
        std::string plain = line;
        for (size_t dash; (dash = plain.find("\\-")) != std::string::npos;) plain.erase(dash, 1);
        example += plain + "\n";
      } else {
        example += line + "\n";
      }
    }
    // Its absolute paths below a root of this test, where the sample board
    // is drive C:.
    const std::string root = fs::canonical(board_.path()).string() + "/root";
    std::string config;
    for (std::string line : split_lines(example, "\n")) {
      if (line.rfind("#", 0) != 0) {
        for (const std::string& before : {std::string("= /"), std::string("=/")}) {
          if (size_t path = line.find(before); path != std::string::npos) line.insert(path + before.size() - 1, root);
        }
      }
      config += line + "\n";
    }
    fs::remove_all(root);
    make_dirs(root + "/srv/dos");
    fs::copy(kSample, root + "/srv/dos/c", fs::copy_options::recursive);
    write_bytes(board_ / "example.conf", config);
    Outcome o = run({program("bbsstats-run"), "--config", board_ / "example.conf"}, options_);
    EXPECT_EQ(o.status, 0) << o.err << config;
    EXPECT_EQ(first_line(root + "/srv/dos/c/bbs/MERVION.ASC"), kTitle + c.name) << config;
  }
}

TEST(NightlyRunScript, IsCleanForShellcheck) {
  if (std::system("command -v shellcheck >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "shellcheck is not installed (apt-get install shellcheck)";
  Outcome o = run({"/bin/sh", "-c", "exec shellcheck --shell=sh --severity=style \"$0\"", kSource + "/tools/bbsstats-run"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

}  // namespace

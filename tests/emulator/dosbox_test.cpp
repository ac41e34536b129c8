// The chain beside the real DOS emulator. DOSBox runs headless on a display
// server of the test's own, with drive C: mounted on a scratch directory
// and its commands in an autoexec that ends with EXIT. Inside it the board
// is made the DOS way (MD, ECHO >>) among host-made names that are not 8.3
// and names that differ only in case, and DIR /B shows what DOSBox sees;
// the chain then runs on the host over log lines that use the aliases, and
// DOSBox, started again, TYPEs every name it showed, every hashed name, the
// lists and the screens into files that are compared with the host's bytes.
//
// Without dosbox or a display server the tests are skipped with the reason;
// with CI=true in the environment that is a failure instead.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/name_rules.h"
#include "platform/platform.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace {

using namespace testing_support;

constexpr auto kDosBoxLimit = std::chrono::seconds(30);  // one session, start to EXIT
constexpr auto kDisplayLimit = std::chrono::seconds(10);

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t i = 0;
  while (i <= dirs.size()) {
    size_t j = dirs.find(':', i);
    if (j == std::string::npos) j = dirs.size();
    std::string candidate = dirs.substr(i, j - i) + "/" + name;
    if (j > i && access(candidate.c_str(), X_OK) == 0) return candidate;
    i = j + 1;
  }
  return {};
}

// Starts argv with `env` set in the environment and both output streams
// in `log`; `keep_fd` stays open in the child.
pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log,
            int keep_fd = -1) {
  std::vector<std::string> env_strings(env);
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool replaced = false;
    for (const std::string& mine : env) replaced = replaced || mine.compare(0, mine.find('=') + 1, kv.substr(0, kv.find('=') + 1)) == 0;
    if (!replaced) env_strings.push_back(*e);
  }
  std::vector<char*> args, envp;
  std::vector<std::string> argv_copy = argv;
  for (std::string& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    for (int fd = 3; fd < 256; ++fd)
      if (fd != keep_fd) close(fd);
    setsid();
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process to end within `limit`; false when it did not.
bool wait_for(pid_t pid, std::chrono::milliseconds limit, int* status) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Ends a process that the test started, with the processes it started in
// turn: start() made it the leader of a process group of its own.
void end_process(pid_t pid) {
  int status;
  kill(-pid, SIGTERM);
  if (!wait_for(pid, std::chrono::seconds(2), &status)) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

std::string tail_of(const std::string& path) {
  if (!exists(path)) return "(no output)";
  std::string text = read_bytes(path);
  return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

std::set<std::string> line_set(const std::string& bytes) {
  std::vector<std::string> lines = split_lines(bytes);
  return {lines.begin(), lines.end()};
}

// "ECHO line>>file" for each line: a DOS text file made the DOS way.
void echo_lines(std::vector<std::string>* commands, const std::string& file, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) commands->push_back("ECHO " + line + ">>" + file);
}

// A file-list entry: the name in a field of 13 columns, then the counter
// "[n]" unless the entry has none, then the text.
constexpr int kNoCounter = -1;
std::string list_entry(const std::string& name, int count, const std::string& text) {
  std::string field = name + std::string(13 - name.size(), ' ');
  return count == kNoCounter ? field + text : field + "[" + std::to_string(count) + "]" + text;
}

// A file list's entries, the counter each has before the chain (or
// kNoCounter) and how often the log downloads it.
struct ListEntry {
  std::string name;
  int count;
  int downloads;
  std::string text;
};
std::vector<std::string> lines_before(std::vector<std::string> head, const std::vector<ListEntry>& entries) {
  for (const ListEntry& e : entries) head.push_back(list_entry(e.name, e.count, e.text));
  return head;
}
// The counter rule: a downloaded entry's counter, none taken as 0, is
// raised by its downloads; the others are left as they are.
std::vector<std::string> lines_after(std::vector<std::string> head, const std::vector<ListEntry>& entries) {
  for (const ListEntry& e : entries)
    head.push_back(e.downloads == 0 ? list_entry(e.name, e.count, e.text)
                                    : list_entry(e.name, std::max(e.count, 0) + e.downloads, e.text));
  return head;
}

// How many chain runs examples/dosbox-loop.sh wrote into stats.out, each
// after bbsstats-run's dated line.
size_t chain_runs(const std::string& stats) {
  size_t runs = 0;
  for (size_t at = stats.find(" bbsstats-run\n"); at != std::string::npos; at = stats.find(" bbsstats-run\n", at + 1))
    ++runs;
  return runs;
}

class DosBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dosbox_ = find_program("dosbox");
    std::string xvfb = find_program("Xvfb");
    if (dosbox_.empty()) {
      missing_ = "dosbox is not installed (Debian package dosbox)";
      return;
    }
    if (xvfb.empty()) {
      missing_ = "Xvfb is not installed (Debian package xvfb)";
      return;
    }
    server_dir_ = new TempDir;
    int fds[2];
    if (pipe(fds) != 0) {
      missing_ = "no pipe for the display server";
      return;
    }
    std::string log = *server_dir_ / "xvfb.log";
    // -noreset: a server that resets when its last client (one DOSBox
    // session) leaves refuses the next one for a moment.
    xvfb_pid_ = start({xvfb, "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp", "-noreset", "-screen", "0",
                       "640x480x24"},
                      {}, log, fds[1]);
    close(fds[1]);
    std::string number;
    auto until = std::chrono::steady_clock::now() + kDisplayLimit;
    struct pollfd p = {fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
      missing_ = "the display server Xvfb could not be started: " + tail_of(log);
      end_process(xvfb_pid_);
      xvfb_pid_ = -1;
      return;
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }

  static void TearDownTestSuite() {
    if (xvfb_pid_ > 0) end_process(xvfb_pid_);
    xvfb_pid_ = -1;
    delete server_dir_;
    server_dir_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) {
      const char* ci = std::getenv("CI");
      if (ci && std::string(ci) == "true") FAIL() << "CI=true and the emulator test cannot run: " << missing_;
      GTEST_SKIP() << missing_;
    }
    make_dirs(drive_);
    make_dirs(dir_ / "home");
    set_env("DOSDRIVE_C", drive_);
    chain_.cwd = drive_ + "/BBS";
    chain_.env = {{"DOSDRIVE_C", drive_},
                  {"COMSPEC", interpreter()},
                  {"PATH", std::string(BBS_BIN_DIR) + ":" + std::getenv("PATH")}};
  }

  // After a failure, what each run said (DOSBox's own messages).
  void TearDown() override {
    unset_env("DOSDRIVE_C");
    if (!HasFailure()) return;
    for (const std::string& log : logs_) std::cout << "--- " << log << "\n" << tail_of(log) << "\n";
  }

  // A DOSBox configuration: C: mounted on the scratch drive, the commands,
  // EXIT; no sound and no devices.
  std::string write_config(const std::vector<std::string>& commands) {
    std::string conf =
        "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
        "[dosbox]\nmachine=svga_s3\nmemsize=4\n"
        "[cpu]\ncore=normal\ncycles=max\n"
        "[mixer]\nnosound=true\n"
        "[midi]\nmpu401=none\nmididevice=none\n"
        "[sblaster]\nsbtype=none\n[gus]\ngus=false\n"
        "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
        "[joystick]\njoysticktype=none\n"
        "[serial]\nserial1=disabled\nserial2=disabled\nserial3=disabled\nserial4=disabled\n"
        "[dos]\nxms=false\nems=false\numb=false\n"
        "[ipx]\nipx=false\n"
        "[autoexec]\n"
        "MOUNT C \"" + drive_ + "\"\nC:\n";
    for (const std::string& c : commands) conf += c + "\n";
    conf += "EXIT\n";
    std::string path = dir_ / ("session" + std::to_string(++sessions_) + ".conf");
    write_bytes(path, conf);
    return path;
  }

  // The environment in which DOSBox runs on the test's display server.
  std::vector<std::string> display_env() const {
    return {"DISPLAY=" + display_, "HOME=" + (dir_ / "home"), "SDL_AUDIODRIVER=dummy"};
  }

  // Runs argv and waits for it within `limit`; past that it is ended by its pid.
  void run_within(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  std::chrono::seconds limit) {
    std::string log = dir_ / ("run" + std::to_string(logs_.size() + 1) + ".log");
    logs_.push_back(log);
    pid_t pid = start(argv, env, log);
    int status = 0;
    if (!wait_for(pid, limit, &status)) {
      end_process(pid);
      FAIL() << argv[0] << " did not end within " << limit.count() << " s:\n" << tail_of(log);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << argv[0] << " ended with " << status << ":\n"
                                                               << tail_of(log);
  }

  // One DOSBox session that must reach its EXIT within the time limit.
  // DOSBox ends with status 0 also when it gives up ("Exit to error: Can't
  // init SDL ..."), so its messages tell.
  void run_dosbox(const std::vector<std::string>& commands) {
    ASSERT_NO_FATAL_FAILURE(run_within({dosbox_, "-conf", write_config(commands)}, display_env(), kDosBoxLimit));
    ASSERT_EQ(read_bytes(logs_.back()).find("Exit to error"), std::string::npos) << tail_of(logs_.back());
  }

  void run_chain() {
    Outcome k = run({program("korvadin")}, chain_);
    ASSERT_EQ(k.status, 0) << k.out;
    Outcome q = run({program("qox"), "50"}, chain_);
    ASSERT_EQ(q.status, 0) << q.out << q.err;
    Outcome m = run({program("mervion"), "10", "Alias_BBS"}, chain_);
    ASSERT_EQ(m.status, 0) << m.err;
  }

  // Host bytes of what a DOS name means to the platform layer.
  static std::string bytes_of(const std::string& dos_name) {
    std::string host;
    if (platform::resolve_name(dos_name, &host) != platform::kOk || !exists(host)) return "(" + dos_name + " not resolved)";
    return read_bytes(host);
  }

  static std::string dosbox_;
  static std::string display_;
  static std::string missing_;
  static pid_t xvfb_pid_;
  static TempDir* server_dir_;

  TempDir dir_;
  std::string drive_ = dir_ / "c";
  RunOptions chain_;
  int sessions_ = 0;
  std::vector<std::string> logs_;
};

std::string DosBoxTest::dosbox_;
std::string DosBoxTest::display_;
std::string DosBoxTest::missing_;
pid_t DosBoxTest::xvfb_pid_ = -1;
TempDir* DosBoxTest::server_dir_ = nullptr;

TEST_F(DosBoxTest, EveryAliasDosBoxShowsIsTheSameHostFileAndTheChainCountsThroughThem) {
  // Host-made: long names, names with several dots, blanks, and two
  // downloadable files that differ only in case. Each file holds its own
  // host name, so a file's bytes tell which one was reached.
  const std::string uploads = drive_ + "/FILES/New Uploads", dots = drive_ + "/FILES/dir.with.dots";
  make_dirs(uploads);
  make_dirs(dots);
  write_bytes(uploads + "/WHO.TXT", "New Uploads\r\n");
  write_bytes(dots + "/WHO.TXT", "dir.with.dots\r\n");
  for (const char* n : {"verylongname.zip", "verylongother.zip", "my.file.tar.gz", "Read Me.txt"})
    write_bytes(uploads + "/" + n, std::string(n) + "\r\n");
  for (const char* n : {"TOOLS.ZIP", "tools.zip", "a.b.c"}) write_bytes(dots + "/" + n, std::string(n) + "\r\n");

  // Made by DOS: the BBS directory, a DOS-made area, the lists (two of them
  // in host-made directories, through their aliases), flsearch.ctl, the log.
  // Each entry with its counter before the chain and its downloads in the log.
  const std::vector<std::string> games_head = {"Games - shareware and freeware"};
  const std::vector<ListEntry> games_entries = {
      {"STARLANE.ZIP", 6, 1, " Starlane Trader 2.1, space trading"},
      {"MINEFLD.ZIP", kNoCounter, 1, " Minefield, clear the field in time"},
  };
  const std::vector<ListEntry> new_uploads_entries = {
      {"VERYLO~1.ZIP", 2, 2, " Very long name, the first listed"},
      {"VERYLO~2.ZIP", kNoCounter, 1, " Very long name, the second listed"},
      {"MY~1.GZ", 0, 1, " Packed the host way"},
      {"README~1.TXT", 9, 0, " Read me first"},
  };
  const std::vector<ListEntry> dotted_entries = {
      {"TOOLS.ZIP", 4, 1, " Tools, the first of two spellings"},  // downloaded by its hashed directory name
      {"TOOLS~1.ZIP", 1, 1, " Tools, the second of two spellings"},
      {"A.B.C", 0, 1, " Three parts, one dot too many"},
  };
  const std::vector<std::string> games = lines_before(games_head, games_entries);
  const std::vector<std::string> new_uploads = lines_before({}, new_uploads_entries);
  const std::vector<std::string> dotted = lines_before({}, dotted_entries);
  const std::vector<std::string> areas = {
      "C:\\FILES\\GAMES 10 Games",
      "C:\\FILES\\NEWUPL~1 10 New uploads",
      "C:\\FILES\\DIR~1.DOT\\ 20 Dotted names",
  };
  const std::vector<std::string> log = {
      "07-Mar-94 10:41  Logon      Ida Kramer, Lakeside (node 2, 14400 bps)",
      "07-Mar-94 10:47  Download:  C:\\FILES\\NEWUPL~1\\VERYLO~1.ZIP",
      "07-Mar-94 10:48  Download:  C:\\FILES\\NEWUPL~1\\VERYLO~1.ZIP",
      "07-Mar-94 10:49  Download:  C:\\FILES\\NEWUPL~1\\VERYLO~2.ZIP",
      "07-Mar-94 10:50  Download:  C:\\FILES\\NEWUPL~1\\MY~1.GZ",
      "07-Mar-94 10:51  Download:  C:\\FILES\\DIR~1.DOT\\TOOLS~1.ZIP",
      "07-Mar-94 10:52  Download:  C:\\FILES\\DIR~1.DOT\\A.B.C",
      "07-Mar-94 10:53  Download:  C:\\FILES\\GAMES\\STARLANE.ZIP",
      "07-Mar-94 10:54  Download:  C:\\FILES\\GAMES\\MINEFLD.ZIP",
      "07-Mar-94 10:55  Download:  C:\\FILES\\DIR_~YKM.DOT\\TOOLS.ZIP",  // the hashed name
      "07-Mar-94 10:56  Logoff     Ida Kramer, 15 min online",
  };
  std::vector<std::string> dos = {"MD C:\\BBS", "MD C:\\SEEN", "MD C:\\FILES\\GAMES"};
  echo_lines(&dos, "C:\\FILES\\GAMES\\WHO.TXT", {"GAMES"});
  echo_lines(&dos, "C:\\FILES\\GAMES\\FILES.BBS", games);
  echo_lines(&dos, "C:\\FILES\\NEWUPL~1\\FILES.BBS", new_uploads);
  echo_lines(&dos, "C:\\FILES\\DIR~1.DOT\\FILES.BBS", dotted);
  echo_lines(&dos, "C:\\BBS\\FLSEARCH.CTL", areas);
  echo_lines(&dos, "C:\\BBS\\SYSTEM.LOG", log);
  const std::vector<std::string> listed = {"C:\\FILES", "C:\\FILES\\NEWUPL~1", "C:\\FILES\\DIR~1.DOT"};
  for (size_t i = 0; i < listed.size(); ++i)
    dos.push_back("DIR /B " + listed[i] + " > C:\\SEEN\\DIR" + std::to_string(i) + ".TXT");
  ASSERT_NO_FATAL_FAILURE(run_dosbox(dos));

  // What DOSBox showed, and where its ECHO >> put the files.
  std::vector<std::set<std::string>> seen;
  for (size_t i = 0; i < listed.size(); ++i) seen.push_back(line_set(read_bytes(drive_ + "/SEEN/DIR" + std::to_string(i) + ".TXT")));
  EXPECT_EQ(seen[0], (std::set<std::string>{"DIR~1.DOT", "GAMES", "NEWUPL~1"}));
  EXPECT_EQ(seen[1], (std::set<std::string>{"FILES.BBS", "MY~1.GZ", "README~1.TXT", "VERYLO~1.ZIP", "VERYLO~2.ZIP", "WHO.TXT"}));
  EXPECT_EQ(seen[2], (std::set<std::string>{"A.B.C", "FILES.BBS", "TOOLS.ZIP", "TOOLS~1.ZIP", "WHO.TXT"}));
  ASSERT_EQ(read_bytes(uploads + "/FILES.BBS"), dos_lines(new_uploads));
  ASSERT_EQ(read_bytes(dots + "/FILES.BBS"), dos_lines(dotted));
  ASSERT_EQ(read_bytes(drive_ + "/BBS/SYSTEM.LOG"), dos_lines(log));

  ASSERT_NO_FATAL_FAILURE(run_chain());

  // The counts, worked out by the list and record rules.
  const std::vector<std::string> games_after = lines_after(games_head, games_entries);
  const std::vector<std::string> new_uploads_after = lines_after({}, new_uploads_entries);
  const std::vector<std::string> dotted_after = lines_after({}, dotted_entries);
  EXPECT_EQ(read_bytes(drive_ + "/FILES/GAMES/FILES.BBS"), dos_lines(games_after));
  EXPECT_EQ(read_bytes(uploads + "/FILES.BBS"), dos_lines(new_uploads_after));
  EXPECT_EQ(read_bytes(dots + "/FILES.BBS"), dos_lines(dotted_after));
  const std::string master = dos_lines({
      master_record(9, "README~1.TXT", " Read me first"),
      master_record(7, "STARLANE.ZIP", " Starlane Trader 2.1, space trading"),
      master_record(5, "TOOLS.ZIP", " Tools, the first of two spellings"),
      master_record(4, "VERYLO~1.ZIP", " Very long name, the first listed"),
      master_record(2, "TOOLS~1.ZIP", " Tools, the second of two spellings"),
      master_record(1, "A.B.C", " Three parts, one dot too many"),
      master_record(1, "MINEFLD.ZIP", " Minefield, clear the field in time"),
      master_record(1, "MY~1.GZ", " Packed the host way"),
      master_record(1, "VERYLO~2.ZIP", " Very long name, the second listed"),
  });
  EXPECT_EQ(bytes_of("C:\\BBS\\MAINLIST.QOX"), master);
  std::vector<std::string> screen = split_lines(bytes_of("C:\\BBS\\MERVION.ASC"));
  ASSERT_GT(screen.size(), 5u);
  EXPECT_EQ(screen[5], "\xB3 009 \xB3 README~1.TXT \xB3 Read me first" + std::string(42, ' ') + "\xB3");

  // Back in DOSBox: TYPE of the lists, the master list and the screens; of
  // every name DIR /B showed (a directory through the WHO.TXT in it); and of
  // the hashed name of every host entry.
  struct Typed {
    std::string dos;   // the name DOSBox TYPEs
    std::string out;   // host path of what it typed
  };
  std::vector<Typed> typed;
  std::vector<std::string> dos_after = {"MD C:\\OUT"};
  auto type = [&](const std::string& name) {
    std::string out = "C:\\OUT\\T" + std::to_string(typed.size()) + ".TXT";
    dos_after.push_back("TYPE " + name + " > " + out);
    typed.push_back({name, drive_ + "/OUT/T" + std::to_string(typed.size()) + ".TXT"});
  };
  for (const char* name : {"C:\\FILES\\GAMES\\FILES.BBS", "C:\\FILES\\NEWUPL~1\\FILES.BBS", "C:\\FILES\\DIR~1.DOT\\FILES.BBS",
                           "C:\\BBS\\MAINLIST.QOX", "C:\\BBS\\MERVION.ASC", "C:\\BBS\\MERVION.ANS"})
    type(name);
  for (size_t i = 0; i < listed.size(); ++i) {
    std::string marker = i == 0 ? "\\WHO.TXT" : "";
    for (const std::string& name : seen[i]) {
      // DOSBox shows a.b.c as A.B.C, but its DOS calls cannot open a name
      // with two dots; its hashed name reaches it (below).
      if (name != "A.B.C") type(listed[i] + "\\" + name + marker);
    }
  }
  size_t first_hashed = typed.size();
  const std::vector<std::pair<std::string, std::string>> host_dirs = {
      {drive_ + "/FILES", "C:\\FILES"}, {uploads, "C:\\FILES\\NEWUPL~1"}, {dots, "C:\\FILES\\DIR~1.DOT"}};
  for (const auto& [host, dos_dir] : host_dirs) {
    std::string marker = host == drive_ + "/FILES" ? "\\WHO.TXT" : "";
    for (const std::string& entry : directory_entries(host)) type(dos_dir + "\\" + platform::hashed_short_name(entry) + marker);
  }
  ASSERT_NO_FATAL_FAILURE(run_dosbox(dos_after));

  for (size_t i = 0; i < typed.size(); ++i) {
    SCOPED_TRACE(typed[i].dos);
    ASSERT_TRUE(exists(typed[i].out));
    std::string shown = read_bytes(typed[i].out);
    EXPECT_EQ(shown.find(" not found"), std::string::npos) << shown;
    EXPECT_EQ(bytes_of(typed[i].dos), shown);
  }
  EXPECT_GT(typed.size(), first_hashed + 10);
  EXPECT_EQ(read_bytes(typed[0].out), dos_lines(games_after));
  EXPECT_EQ(read_bytes(typed[3].out), master);
}

// Two lists that DOS cannot tell apart: FILES.BBS is the first in the
// directory's listing order for DOSBox, KORVADIN and QOX alike, before the
// chain and after it; the other one, FILES~1.BBS to DOS, is left alone.
//
// Fails while KORVADIN still erases the list and renames its copy: the
// rename then meets the other list and stops with 5. It holds once a list
// is replaced in one step by a rename over the host file its name means.
TEST_F(DosBoxTest, OfTwoListsThatDifferInCaseAllMeanTheFirstListed) {
  const std::string twins = drive_ + "/FILES/Twins";
  make_dirs(twins);
  const std::string upper_list = dos_lines({list_entry("TWIN.ZIP", 10, " the list spelled FILES.BBS")});
  const std::string lower_list = dos_lines({list_entry("TWIN.ZIP", 20, " the list spelled files.bbs")});
  write_bytes(twins + "/FILES.BBS", upper_list);
  write_bytes(twins + "/files.bbs", lower_list);

  std::vector<std::string> dos = {"MD C:\\BBS", "MD C:\\SEEN"};
  echo_lines(&dos, "C:\\BBS\\FLSEARCH.CTL", {"C:\\FILES\\TWINS 10 Twins"});
  echo_lines(&dos, "C:\\BBS\\SYSTEM.LOG",
             {"07-Mar-94 10:47  Download:  C:\\FILES\\TWINS\\TWIN.ZIP",
              "07-Mar-94 10:48  Download:  C:\\FILES\\TWINS\\TWIN.ZIP",
              "07-Mar-94 10:49  Logoff     Ida Kramer, 2 min online"});
  dos.push_back("DIR /B C:\\FILES\\TWINS > C:\\SEEN\\TWINS.TXT");
  dos.push_back("TYPE C:\\FILES\\TWINS\\FILES.BBS > C:\\SEEN\\FIRST.TXT");
  dos.push_back("TYPE C:\\FILES\\TWINS\\FILES~1.BBS > C:\\SEEN\\SECOND.TXT");
  ASSERT_NO_FATAL_FAILURE(run_dosbox(dos));
  EXPECT_EQ(line_set(read_bytes(drive_ + "/SEEN/TWINS.TXT")), (std::set<std::string>{"FILES.BBS", "FILES~1.BBS"}));
  std::string first = read_bytes(drive_ + "/SEEN/FIRST.TXT");
  std::string second = read_bytes(drive_ + "/SEEN/SECOND.TXT");
  ASSERT_TRUE((first == upper_list && second == lower_list) || (first == lower_list && second == upper_list)) << first;
  bool upper_first = first == upper_list;
  const std::string first_host = twins + (upper_first ? "/FILES.BBS" : "/files.bbs");
  const std::string second_host = twins + (upper_first ? "/files.bbs" : "/FILES.BBS");
  int old_count = upper_first ? 10 : 20;
  std::string description = upper_first ? " the list spelled FILES.BBS" : " the list spelled files.bbs";
  const std::string first_after = dos_lines({list_entry("TWIN.ZIP", old_count + 2, description)});

  ASSERT_NO_FATAL_FAILURE(run_chain());
  EXPECT_EQ(read_bytes(first_host), first_after);
  EXPECT_EQ(read_bytes(second_host), second);
  EXPECT_FALSE(exists(twins + "/Files.$$$"));
  EXPECT_EQ(directory_entries(twins).size(), 2u);
  EXPECT_EQ(bytes_of("C:\\BBS\\MAINLIST.QOX"), dos_lines({master_record(old_count + 2, "TWIN.ZIP", description)}));

  ASSERT_NO_FATAL_FAILURE(run_dosbox({"MD C:\\OUT", "TYPE C:\\FILES\\TWINS\\FILES.BBS > C:\\OUT\\FIRST.TXT",
                                      "TYPE C:\\FILES\\TWINS\\FILES~1.BBS > C:\\OUT\\SECOND.TXT"}));
  EXPECT_EQ(read_bytes(drive_ + "/OUT/FIRST.TXT"), first_after);
  EXPECT_EQ(read_bytes(drive_ + "/OUT/SECOND.TXT"), second);
}

// examples/dosbox-loop.sh: DOSBox runs the board until its batch ends it,
// the chain runs on the host, DOSBox starts again and shows the new counts
// at once; LOOP.END ends the loop after a last chain run.
TEST_F(DosBoxTest, TheHostLoopRunsTheChainEachTimeDosBoxEnds) {
  make_dirs(drive_ + "/BBS");
  make_dirs(drive_ + "/FILES/GAMES");
  const std::string list = drive_ + "/FILES/GAMES/FILES.BBS";
  write_bytes(list, dos_lines({list_entry("STARLANE.ZIP", 6, " Starlane Trader")}));
  write_bytes(drive_ + "/BBS/FLSEARCH.CTL", dos_lines({"C:\\FILES\\GAMES 10 Games"}));
  write_bytes(drive_ + "/BBS/SYSTEM.LOG", "");
  // The board: one download a session; the second session shows the list,
  // asks for the end of the loop and ends DOSBox like the first.
  const std::string download = "  Download:  C:\\FILES\\GAMES\\STARLANE.ZIP>>C:\\BBS\\SYSTEM.LOG";
  std::string conf = write_config({
      "IF EXIST C:\\BBS\\ROUND.1 GOTO SECOND",
      "ECHO 07-Mar-94 10:00" + download,
      "ECHO.>C:\\BBS\\ROUND.1",
      "EXIT",
      ":SECOND",
      "TYPE C:\\FILES\\GAMES\\FILES.BBS > C:\\BBS\\SEEN.TXT",
      "ECHO 07-Mar-94 11:00" + download,
      "ECHO.>C:\\BBS\\LOOP.END",
  });
  std::vector<std::string> env = display_env();
  env.push_back("DOSBOX=" + dosbox_);
  env.push_back("ROWS=5");
  env.push_back("SHORTEST_SESSION=0");
  env.push_back("PATH=" + std::string(BBS_BIN_DIR) + ":" + std::getenv("PATH"));
  ASSERT_NO_FATAL_FAILURE(run_within({std::string(BBS_SOURCE_DIR) + "/examples/dosbox-loop.sh", conf, drive_, "BBS"},
                                     env, 3 * kDosBoxLimit));

  EXPECT_EQ(read_bytes(drive_ + "/BBS/SEEN.TXT"), dos_lines({list_entry("STARLANE.ZIP", 7, " Starlane Trader")}));
  EXPECT_EQ(read_bytes(list), dos_lines({list_entry("STARLANE.ZIP", 8, " Starlane Trader")}));
  EXPECT_FALSE(exists(drive_ + "/BBS/LOOP.END"));
  EXPECT_EQ(bytes_of("C:\\BBS\\MAINLIST.QOX"), dos_lines({master_record(8, "STARLANE.ZIP", " Starlane Trader")}));
  std::string out = read_bytes(drive_ + "/BBS/stats.out");
  EXPECT_EQ(chain_runs(out), 2u) << out;
  EXPECT_NE(out.find("chain: exit status 0"), std::string::npos) << out;
  // bbsstats-run ran every step, each time.
  std::string steps = read_bytes(drive_ + "/BBS/bbsstats-run.log");
  for (const char* step : {" korvadin 0\n", " qox 0\n", " mervion 0\n"}) {
    size_t runs = 0;
    for (size_t at = steps.find(step); at != std::string::npos; at = steps.find(step, at + 1)) ++runs;
    EXPECT_EQ(runs, 2u) << step << " in\n" << steps;
  }
}

// The loop's own ends, with a stand-in for DOSBox that ends at once: a
// failing DOSBox ends the loop with its status, and DOSBox sessions that
// end at once (as when it cannot open its display, with status 0) end it
// after the second; the chain runs after each session, and a chain that
// fails does not end the loop.
TEST(HostLoop, EndsWhenDosBoxFailsOrEndsAtOnce) {
  struct Case {
    int dosbox_status;
    int loop_status;
    size_t chain_runs;
  } cases[] = {{3, 3, 1}, {0, 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosbox_status);
    TempDir dir;
    make_dirs(dir / "c/bbs");
    write_bytes(dir / "c/bbs/system.log", "");
    write_bytes(dir / "board.conf", "[autoexec]\n");
    write_bytes(dir / "dosbox", "#!/bin/sh\nexit " + std::to_string(c.dosbox_status) + "\n");
    chmod((dir / "dosbox").c_str(), 0755);
    pid_t pid = start({std::string(BBS_SOURCE_DIR) + "/examples/dosbox-loop.sh", dir / "board.conf", dir / "c"},
                      {"DOSBOX=" + (dir / "dosbox"), "PATH=" + std::string(BBS_BIN_DIR) + ":" + std::getenv("PATH")},
                      dir / "loop.log");
    int status = 0;
    if (!wait_for(pid, std::chrono::seconds(30), &status)) {
      end_process(pid);
      FAIL() << "the loop did not end:\n" << tail_of(dir / "loop.log");
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.loop_status) << tail_of(dir / "loop.log");
    std::string out = read_bytes(dir / "c/bbs/stats.out");
    EXPECT_EQ(chain_runs(out), c.chain_runs) << out;
    // There is no FLSEARCH.CTL, so each chain stops at qox; the loop says
    // so and goes on to its own end.
    size_t failed = 0;
    for (size_t at = out.find("chain: exit status 1\n"); at != std::string::npos;
         at = out.find("chain: exit status 1\n", at + 1))
      ++failed;
    EXPECT_EQ(failed, c.chain_runs) << out;
    EXPECT_NE(read_bytes(dir / "loop.log").find("dosbox-loop: the chain failed with status 1; the board runs on"),
              std::string::npos);
  }
}

}  // namespace

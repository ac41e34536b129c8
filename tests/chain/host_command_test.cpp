// --help and --version, the host's conventions that every program keeps
// beside its DOS command line: alone they answer on standard output with
// status 0 and touch no file; in any other command line they keep the
// meaning that the DOS command line gives them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace testing_support;

// bbsstats-run, a POSIX shell script, is not built on Windows.
const std::vector<std::string> kPrograms =
    on_windows() ? std::vector<std::string>{"korvadin", "qox", "qsort", "mervion"}
                 : std::vector<std::string>{"korvadin", "qox", "qsort", "mervion", "bbsstats-run"};

TEST(HostCommand, HelpAndVersionAloneAnswerOnStandardOutputAndTouchNoFile) {
  for (const std::string& name : kPrograms) {
    SCOPED_TRACE(name);
    TempDir dir;
    // A BBS directory the programs would work on if they ran: nothing of it
    // may change.
    write_bytes(dir / "system.log", dos_lines({"07-Mar-94 10:47  Download:  X\\Y\\Z.ZIP"}));
    write_bytes(dir / "MAINLIST.QOX", dos_lines({"005 Z.ZIP        zed"}));
    RunOptions options;
    options.cwd = dir.path();

    Outcome version = run({program(name), "--version"}, options);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, name + " (bbsstats) " BBS_VERSION "\n");
    EXPECT_EQ(version.err, "");

    Outcome help = run({program(name), "--help"}, options);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: " + name, 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("See " + name + "(1)."), std::string::npos) << help.out;
    EXPECT_EQ(help.err, "");

    EXPECT_EQ(directory_entries(dir.path()), (std::vector<std::string>{"MAINLIST.QOX", "system.log"})) << "a file was touched";
    EXPECT_EQ(read_bytes(dir / "MAINLIST.QOX"), dos_lines({"005 Z.ZIP        zed"}));
  }
}

// The four programs end with 1, bbsstats-run with its own status for a
// file it cannot write, 73, and the cause (on POSIX, where it runs, the
// output refused is /dev/full).
TEST(HostCommand, HelpOrVersionThatCannotBeWrittenIsAFailure) {
  for (const std::string& name : kPrograms) {
    for (std::string arg : {"--help", "--version"}) {
      SCOPED_TRACE(name + " " + arg);
      RunOptions refusing;
      refusing.output = StandardOutput::Refusing;
      Outcome o = run({program(name), arg}, refusing);
      if (name == "bbsstats-run") {
        EXPECT_EQ(o.status, 73);
        EXPECT_EQ(o.err, "bbsstats-run: cannot write to standard output: No space left on device\n");
      } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, name + ": cannot write to standard output\n");
      }
    }
  }
}

// With another argument beside them, or spelt otherwise, the words are what
// the DOS command line makes of them.
TEST(HostCommand, OtherCommandLinesKeepTheirDosMeaning) {
  struct Case {
    std::vector<std::string> argv;
    int status;
    std::string in_out;  // expected in standard output
    std::string in_err;  // expected in standard error
  };
  const std::vector<Case> cases = {
      // qox reads only its first argument, whose number is 0: the usage text.
      {{"qox", "--help", "50"}, 1, "Syntax: QOX [n]", ""},
      {{"qox", "--HELP"}, 1, "Syntax: QOX [n]", ""},
      // qsort takes both words as file names.
      {{"qsort", "--version", "mainlist.qox"}, 2, "", "more than one file named"},
      // mervion's n is not a number: the usage text, on the console.
      {{"mervion", "--help", "Harbour_Lights_BBS"}, 0, "", "Syntax:  MERVION <n> <system_name>"},
      // korvadin ignores its arguments and counts: here it finds no log.
      {{"korvadin", "--help", "now"}, 2, "Runtime error 002", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0] + " " + c.argv[1]);
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    std::vector<std::string> argv = c.argv;
    argv[0] = program(argv[0]);
    Outcome o = run(argv, options);
    EXPECT_EQ(o.status, c.status) << o.out << o.err;
    EXPECT_NE(o.out.find(c.in_out), std::string::npos) << o.out;
    EXPECT_NE(o.err.find(c.in_err), std::string::npos) << o.err;
  }
}

}  // namespace

// The program's ends seen from outside: the run-time error stop's message
// and exit status, the normal end, a break request, quiet operations, what
// reached the disk at a stop, and the command-line arguments.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "common/program.h"
#include "tests/support/test_support.h"

using testing_support::Outcome;
using testing_support::read_bytes;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::letters;

namespace {

class ProgramTest : public ::testing::Test {
 protected:
  Outcome drive(std::vector<std::string> commands, RunOptions options = {}) {
    commands.insert(commands.begin(), testing_support::program("textfile_driver"));
    if (options.cwd.empty()) options.cwd = dir_.path();
    options.unset.push_back("PLATFORM_FAULT");
    return testing_support::run(commands, options);
  }
  std::string file(const std::string& name) { return read_bytes(dir_ / name); }

  TempDir dir_;
};

// "Runtime error NNN at XXXX:YYYY.\r\n" and the location it names.
const std::regex kStop("Runtime error ([0-9]{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n");

std::string location(const std::string& out, const std::string& before) {
  EXPECT_EQ(out.substr(0, before.size()), before);
  std::smatch m;
  std::string rest = out.size() >= before.size() ? out.substr(before.size()) : "";
  if (!std::regex_match(rest, m, kStop)) {
    ADD_FAILURE() << "no stop message in [" << out << "]";
    return "";
  }
  return m[2];
}

TEST_F(ProgramTest, StrictFailureStopsWithCodeAndStableLocation) {
  Outcome a = drive({"out:hello", "bind:missing.txt", "open_read", "out:never"});
  EXPECT_EQ(a.status, 2);
  EXPECT_EQ(a.out.substr(0, 21), "hello\r\nRuntime error ");
  EXPECT_EQ(a.out.substr(21, 3), "002");
  std::string where = location(a.out, "hello\r\n");

  Outcome again = drive({"out:hello", "bind:missing.txt", "open_read"});
  EXPECT_EQ(again.out, a.out);

  // Another call site shows another location.
  Outcome b = drive({"bind:x.txt", "close"});
  EXPECT_EQ(b.status, 103);
  std::string other = location(b.out, "");
  EXPECT_NE(other, where);
  EXPECT_NE(other, "");
}

// Every stop also writes one line on standard error: the program, the
// operation, the DOS name with the host path it leads to (or what did not
// resolve), and the cause in words. Standard output keeps its bytes.
TEST_F(ProgramTest, StopLineOnStandardErrorSaysWhatFailed) {
  const std::string d = dir_.path();
  struct Case {
    std::vector<std::string> commands;
    int status;
    std::string err;
  } cases[] = {
      {{"bind:missing.txt", "open_read"}, 2, "cannot open missing.txt (" + testing_support::host_path(d + "/missing.txt") + "): file not found"},
      {{"bind:NoDir\\x.txt", "create"}, 3,
       "cannot create NoDir\\x.txt (directory NoDir not found under " + testing_support::host_path(d) + "): path not found"},
      {{"bind:Z:\\x.txt", "append"}, 3,
       "cannot append to Z:\\x.txt (drive Z: not mapped, DOSDRIVE_Z is not set): path not found"},
      {{"bind:x.txt", "close"}, 103, "cannot close x.txt (" + testing_support::host_path(d + "/x.txt") + "): file not open"},
      {{"bind:x.txt", "read"}, 104, "cannot read x.txt (" + testing_support::host_path(d + "/x.txt") + "): file not open for reading"},
      {{"bind:x.txt", "line:text"}, 105, "cannot write x.txt (" + testing_support::host_path(d + "/x.txt") + "): file not open for writing"},
      {{"bind:gone.txt", "erase"}, 2, "cannot erase gone.txt (" + testing_support::host_path(d + "/gone.txt") + "): file not found"},
      {{"bind:gone.txt", "rename:new.txt"}, 2,
       "cannot rename gone.txt (" + testing_support::host_path(d + "/gone.txt") + ") to new.txt: file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> commands = {"out:before"};
    commands.insert(commands.end(), c.commands.begin(), c.commands.end());
    RunOptions options;
    options.unset.push_back("DOSDRIVE_Z");
    Outcome o = drive(commands, options);
    EXPECT_EQ(o.status, c.status);
    location(o.out, "before\r\n");
    EXPECT_EQ(o.err, "textfile_driver: " + c.err + "\n");
  }
}

TEST_F(ProgramTest, StopMessageBytes) {
  struct Case {
    const char* code;
    int status;
    const char* out;
  } cases[] = {
      {"2", 2, "Runtime error 002 at 12AB:00F0.\r\n"},
      {"101", 101, "Runtime error 101 at 12AB:00F0.\r\n"},
      {"150", 150, "Runtime error 150 at 12AB:00F0.\r\n"},
  };
  for (const Case& c : cases) {
    Outcome o = drive({"out:first", std::string("stop:") + c.code, "out:never"});
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, std::string("first\r\n") + c.out);
  }
}

TEST_F(ProgramTest, NormalEndWritesNothingOfItsOwn) {
  struct Case {
    std::vector<std::string> commands;
    int status;
    std::string out;
  } cases[] = {
      {{}, 0, ""},
      {{"end:0", "out:never"}, 0, ""},
      {{"end:7"}, 7, ""},
      {{"out:a", "out:b"}, 0, "a\r\nb\r\n"},
  };
  for (const Case& c : cases) {
    Outcome o = drive(c.commands);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
}

// Open files are not written out at a stop: only the full 128-byte blocks
// that the buffer had already written are on the disk.
TEST_F(ProgramTest, DiskHoldsOnlyFullBlocksAtAStop) {
  Outcome o = drive({"bind:o.txt", "create", "fill:300", "read"});
  EXPECT_EQ(o.status, 104);
  EXPECT_EQ(file("o.txt"), letters(256));

  o = drive({"bind:o.txt", "create", "fill:127", "stop:5"});
  EXPECT_EQ(o.status, 5);
  EXPECT_EQ(file("o.txt"), "");

  o = drive({"bind:o.txt", "create", "fill:100", "close"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(file("o.txt"), letters(100));

  // The normal end does not write out other open files either.
  o = drive({"bind:o.txt", "create", "fill:130", "end:0"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(file("o.txt"), letters(128));
}

TEST_F(ProgramTest, FullDiskStopsWith101) {
  struct Case {
    long limit;
    size_t on_disk;
  } cases[] = {{256, 256}, {300, 300}, {0, 0}};
  for (const Case& c : cases) {
    // The host's file-size limit, and the fault plan's, which sets it.
    for (bool planned : {false, true}) {
      RunOptions options;
      if (planned) options.env["PLATFORM_FAULT"] = "fsize:" + std::to_string(c.limit);
      else options.file_size_limit = c.limit;
      Outcome o = drive({"out:start", "bind:o.txt", "create", "fill:1000", "close"}, options);
      EXPECT_EQ(o.status, 101) << c.limit << " planned " << planned;
      location(o.out, "start\r\n");  // console text written out first, then the message
      EXPECT_EQ(file("o.txt"), letters(c.on_disk)) << c.limit << " planned " << planned;
    }
  }
}

TEST_F(ProgramTest, InjectedFaultsStopWithTheirCodes) {
  const std::string kAbsent = "(absent)";
  struct Case {
    const char* plan;
    std::vector<std::string> commands;
    int status;
    std::string o_txt;  // what o.txt holds afterwards
  } cases[] = {
      {"write:3:ENOSPC", {"bind:o.txt", "create", "fill:1000"}, 101, letters(256)},
      {"write:1:short", {"bind:o.txt", "create", "fill:10", "close"}, 101, letters(5)},
      {"open:1:EROFS", {"bind:o.txt", "create"}, 150, kAbsent},
      {"open:1:EMFILE", {"bind:o.txt", "create"}, 4, kAbsent},
      {"rename:1:EACCES", {"bind:o.txt", "create", "close", "rename:p.txt"}, 5, ""},
      {"unlink:1:EIO", {"bind:o.txt", "create", "close", "erase"}, 162, ""},
      {"read:1:EIO", {"bind:o.txt", "create", "line:abc", "close", "open_read", "read"}, 162,
       "abc\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions options;
    options.env["PLATFORM_FAULT"] = c.plan;
    options.cwd = dir.path();
    std::vector<std::string> argv = c.commands;
    argv.insert(argv.begin(), testing_support::program("textfile_driver"));
    Outcome o = testing_support::run(argv, options);
    EXPECT_EQ(o.status, c.status) << c.plan;
    std::string code = std::to_string(1000 + c.status).substr(1);
    EXPECT_EQ(o.out.substr(0, 17), "Runtime error " + code) << c.plan;
    location(o.out, "");
    std::string held = testing_support::exists(dir / "o.txt") ? read_bytes(dir / "o.txt") : kAbsent;
    EXPECT_EQ(held, c.o_txt) << c.plan;
    EXPECT_FALSE(testing_support::exists(dir / "p.txt")) << c.plan;
  }
}

TEST_F(ProgramTest, BreakEndsAtTheNextFileOperation) {
  Outcome o = drive({"out:before", "bind:o.txt", "create", "fill:200", "sigint", "fill:100",
                     "out:after", "close"});
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(o.out, "before\r\n");  // standard output written out, no message
  EXPECT_EQ(file("o.txt"), letters(128));

  // A break between the last write and the close: the close never happens.
  o = drive({"bind:o.txt", "create", "fill:50", "sigint", "close"});
  EXPECT_EQ(o.status, 255);
  EXPECT_EQ(file("o.txt"), "");
}

// The empty name is the standard input or output; closing it keeps the
// standard handle, so standard_output still works afterwards.
TEST_F(ProgramTest, EmptyNameIsTheStandardFiles) {
  RunOptions options;
  options.input = "l1\r\nl2\nrest";
  Outcome o = drive({"bind:", "open_read", "read", "read", "close", "bind:", "create", "write:x",
                     "close", "out:y"},
                    options);
  EXPECT_EQ(o.status, 0);
  // Each TextFile has its own buffer: the second file's "x" went out at its
  // close, standard_output's echoes only at the end.
  EXPECT_EQ(o.out, "x" "l1\r\nl2\nrest\r\n" "y\r\n");
}

TEST_F(ProgramTest, QuietOperationsLeaveTheCodeForIoResult) {
  Outcome o = drive({"bind:missing.txt", "q.open_read", "q.close", "q.read", "out:on",
                     "bind:o.txt", "q.create", "q.write:x", "q.close", "q.close"});
  EXPECT_EQ(o.status, 0);
  // The echo of the failed read wrote nothing: 104 was pending.
  EXPECT_EQ(o.out, "io=2\r\nio=103\r\nio=104\r\non\r\nio=0\r\nio=0\r\nio=0\r\nio=103\r\n");
  EXPECT_EQ(file("o.txt"), "x");
}

TEST_F(ProgramTest, CommandLineArguments) {
  Outcome o = drive({"args", "a  b", "\tc\x01" "d"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, testing_support::dos_lines({"count=5", "0=[]", "1=[args]", "2=[a]", "3=[b]",
                                               "4=[c]", "5=[d]", "6=[]"}));
  // The tail is cut to 127 characters: "args", a blank and 122 of the 200.
  o = drive({"args", std::string(200, 'x'), "lost"});
  EXPECT_EQ(o.out, testing_support::dos_lines(
                       {"count=2", "0=[]", "1=[args]", "2=[" + std::string(122, 'x') + "]", "3=[]"}));
}

// With the console text driver a break is noticed only at the end of a
// console line or of the run: file operations go on, "^C" ends the console
// text, the exit status is 255. Without a terminal the console is standard error.
TEST_F(ProgramTest, ConsoleDriverNoticesBreakAtItsOwnWrites) {
  struct Case {
    std::vector<std::string> commands;
    int status;
    std::string console;
  } cases[] = {
      {{"console_start", "con:one", "sigint", "bind:o.txt", "create", "write:abc", "close", "con:two",
        "con:three"},
       255, "one\r\ntwo\r\n^C\r\n"},
      {{"console_start", "con:one", "sigint", "bind:o.txt", "create", "write:abc", "close", "con_end:0"},
       255, "one\r\n^C\r\n"},
      {{"console_start", "con:one", "bind:o.txt", "create", "write:abc", "close", "con_end:3"}, 3,
       "one\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    RunOptions options;
    options.cwd = dir.path();
    Outcome o = drive(c.commands, options);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.err, c.console);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(read_bytes(dir / "o.txt"), "abc");
  }
}

// The words of a tail split by the rule: bytes 0x00 to 0x20 separate.
TEST(Arguments, SplittingRule) {
  if (testing_support::on_windows())
    GTEST_SKIP() << "in-process the Windows layer reads this test program's own command line; "
                    "CommandLineArguments runs the rule through a program";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> words;
  } cases[] = {
      {{}, {}},
      {{""}, {}},
      {{"one"}, {"one"}},
      {{"a", "b"}, {"a", "b"}},
      {{"  a  ", "", "b\t\tc"}, {"a", "b", "c"}},
      {{"\"quoted words\""}, {"\"quoted", "words\""}},
      {{"x\\y", "\xB3\xFF"}, {"x\\y", "\xB3\xFF"}},
      {{std::string(126, 'p'), "qq"}, {std::string(126, 'p')}},
      {{std::string(125, 'p'), "qq"}, {std::string(125, 'p'), "q"}},
  };
  for (const Case& c : cases) {
    testing_support::Argv args(c.args);
    common::start_program(args.argc(), args.argv(), "program_test");
    std::vector<std::string> words;
    for (int n = 1; n <= common::argument_count(); ++n)
      words.emplace_back(common::argument(static_cast<int16_t>(n)).view());
    EXPECT_EQ(words, c.words);
    EXPECT_EQ(common::argument(0).view(), "");
    EXPECT_EQ(common::argument(static_cast<int16_t>(c.words.size() + 1)).view(), "");
    EXPECT_EQ(common::argument(-1).view(), "");
  }
}

// The standard output's device flag follows what the host says it is.
TEST_F(ProgramTest, StandardOutputDeviceFlag) {
  Outcome pipe = drive({"device"});
  EXPECT_EQ(pipe.err, "device=0\nwrites=0\n");
  EXPECT_EQ(pipe.out, "x");
  RunOptions to_null;
  to_null.output = testing_support::StandardOutput::NullDevice;
  Outcome dev = drive({"device"}, to_null);
  EXPECT_EQ(dev.err, "device=1\nwrites=1\n");
  EXPECT_EQ(dev.status, 0);
}

}  // namespace

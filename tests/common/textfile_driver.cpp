// A small program on the common library that does what its arguments say,
// so that tests can watch strict failures, breaks and the program's end from
// outside. Each argument is one command:
//   bind:NAME open_read create append close erase rename:NEW
//   expect:NAME (the file being written is to be as large as NAME)
//   write:TEXT (no line end)  line:TEXT  fill:N (N letters in one write call)
//   out:TEXT (a line on standard_output)  read (a line of the file, echoed)
//   q.CMD (CMD as a quiet operation, then "io=N" on standard_output)
//   sigint (raises the break request)  end:N  stop:N  device
//   console_start  con:TEXT (a console line)  con_end:N (console_end_program)
//   args (the arguments as the program sees them; the arguments after it are
//   not commands)
// After the last command the program ends with end_program(0).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/console_text.h"
#include "common/program.h"
#include "common/text_file.h"
#include "platform/fault_plan.h"
#include "platform/platform.h"
#include "tests/common/break_request.h"

using namespace common;

namespace {

TextFile g_file;

std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Text on standard error through the platform layer, so that no host adds
// a CR.
void say(const std::string& text) {
  uint32_t written;
  platform::write_file(platform::kStderr, text.data(), static_cast<uint32_t>(text.size()), &written);
}

bool run_command(const std::string& cmd) {
  auto value = [&](const char* prefix) -> std::string {
    size_t n = std::strlen(prefix);
    return cmd.compare(0, n, prefix) == 0 ? cmd.substr(n) : std::string("\x01");
  };
  std::string v;
  if ((v = value("bind:")) != "\x01") bind_name(g_file, v);
  else if (cmd == "open_read") open_read(g_file);
  else if (cmd == "create") open_create(g_file);
  else if (cmd == "append") open_append(g_file);
  else if (cmd == "close") close(g_file);
  else if (cmd == "erase") erase(g_file);
  else if ((v = value("rename:")) != "\x01") rename_to(g_file, v);
  else if ((v = value("expect:")) != "\x01") {
    TextFile like;
    bind_name(like, v);
    open_read(like);
    expect_size(g_file, like);
    close(like);
  }
  else if ((v = value("write:")) != "\x01") write(g_file, v);
  else if ((v = value("line:")) != "\x01") write_line(g_file, v);
  else if ((v = value("fill:")) != "\x01") write(g_file, letters(std::atoi(v.c_str())));
  else if ((v = value("out:")) != "\x01") write_line(standard_output, v);
  else if (cmd == "read") {
    BoundedString<255> line;
    read_line(g_file, line);
    write_line(standard_output, line);
  } else if (cmd == "sigint") {
    request_break();
  } else if ((v = value("end:")) != "\x01") {
    end_program(std::atoi(v.c_str()));
  } else if ((v = value("stop:")) != "\x01") {
    runtime_error_stop(static_cast<uint16_t>(std::atoi(v.c_str())), FailureLocation{0x12AB, 0x00F0},
                       FailedOperation{"stop", "", ""});
  } else if (cmd == "args") {
    write_line(standard_output, "count=", argument_count());
    for (int n = 0; n <= argument_count() + 1; ++n)
      write_line(standard_output, n, "=[", argument(static_cast<int16_t>(n)), "]");
  } else if (cmd == "console_start") {
    console_start();
  } else if ((v = value("con:")) != "\x01") {
    console_line(std::source_location::current(), v);
  } else if ((v = value("con_end:")) != "\x01") {
    console_end_program(std::atoi(v.c_str()));
  } else if (cmd == "device") {
    bool device = standard_output.device;
    write(standard_output, "x");
    uint32_t writes = platform::op_count(platform::Op::Write);  // before the line below adds one
    say("device=" + std::to_string(device ? 1 : 0) + "\nwrites=" + std::to_string(writes) + "\n");
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  start_program(argc, argv, "textfile_driver");
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    if (cmd == "args") {
      run_command(cmd);
      break;
    }
    if (cmd.compare(0, 2, "q.") == 0) {
      uint16_t code;
      {
        Quiet quiet;
        run_command(cmd.substr(2));
        code = io_result();
      }
      write_line(standard_output, "io=", code);
    } else if (!run_command(cmd)) {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      std::exit(120);
    }
  }
  end_program(0);
}

// Failures in words, for the programs' messages.
#include <string>

#include "platform/host_names.h"
#include "platform/name_cache.h"
#include "platform/platform.h"

namespace platform {

// Turns error codes and stopped name lookups into one-line messages for standard error.
// describe_failure joins the program, the operation and the DOS name with the words of
// describe_lookup and describe_error, and passes the line through printable; report_failure writes
// the result out. A code without a case here still gives its number, so no failure goes unnamed.
std::string describe_error(ErrorCode code) {
  switch (code) {
    case kOk: return "no error";
    case kFileNotFound: return "file not found";
    case kPathNotFound: return "path not found";
    case kTooManyOpenFiles: return "too many open files";
    case kAccessDenied: return "access denied";
    case kInvalidHandle: return "invalid handle";
    case kLockViolation: return "lock violation";
    case kDiskWrite: return "disk full";
    case kWriteProtected: return "disk write-protected";
    case kGeneralFailure: return "general failure";
    default: return "DOS error " + std::to_string(code);
  }
}

std::string describe_lookup(const NameLookup& l) {
  using Stop = NameLookup::Stop;
  switch (l.stop) {
    case Stop::None: return l.host_path;
    case Stop::BadName: return "the name holds a NUL byte";
    case Stop::NoCurrentDirectory: return "the current directory cannot be read";
    // "DOSDRIVE_" is nine characters, so substr(9) of "DOSDRIVE_C" leaves "C". The variable must
    // be at least that long, or substr throws.
    case Stop::DriveNotMapped: return "drive " + l.variable.substr(9) + ": not mapped, " + l.variable + " is not set";
    case Stop::DriveNotFound: return l.variable + "=" + l.directory + " is not a directory";
    case Stop::NoCurrentDrive: return "no DOSDRIVE_X holds the current directory " + l.directory;
    case Stop::DirectoryNotFound: return "directory " + l.component + " not found under " + l.directory;
    case Stop::NotADirectory: return l.component + " under " + l.directory + " is not a directory";
    case Stop::ListingFailed: return "the listing of " + l.directory + " failed while looking for " + l.component;
    case Stop::NameTooLong:
      // look_up_place leaves the directory empty when the whole host path is too long; the
      // component then holds the full DOS name.
      return l.directory.empty() ? "the host path of " + l.component + " is too long"
                                 : "name " + l.component + " too long under " + l.directory;
  }
  return {};
}

// Control bytes become \x and two hex digits, so 0x1B gives \x1B. Backslashes and bytes from 0x80
// up pass unchanged.
std::string printable(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test without
    // this cast.
    unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string describe_failure(std::string_view program, std::string_view operation,
                             std::string_view dos_name, ErrorCode code, std::string_view detail,
                             std::string_view cause) {
  std::string line(program);
  NameLookup where;
  // The name is looked up anew here, so the message tells where it leads now, not when the
  // operation failed.
  if (!dos_name.empty()) where = look_up_name(dos_name);
  // This form leaves out operation, detail and cause.
  if (code == kLockViolation && !dos_name.empty()) {
    // The lock of a run: which directory is busy, and that this run left it alone.
    line += ": another run is under way in ";
    line += where.stop == NameLookup::Stop::None ? directory_of(where.host_path) : describe_lookup(where);
    line += " (";
    line += dos_name;
    line += " is locked); nothing was changed";
    return printable(line) + '\n';
  }
  line += ": cannot ";
  line += operation;
  if (!dos_name.empty()) {
    line += ' ';
    line += dos_name;
    line += " (";
    line += describe_lookup(where);
    line += ')';
  }
  // Joined without a blank, so detail has to bring its own.
  line += detail;
  line += ": ";
  if (cause.empty()) line += describe_error(code);
  else line += cause;
  // The newline is added after printable, which would turn it into \x0A.
  return printable(line) + '\n';
}

void report_failure(std::string_view program, std::string_view operation, std::string_view dos_name,
                    ErrorCode code, std::string_view detail, std::string_view cause) {
  host::write_standard_error(describe_failure(program, operation, dos_name, code, detail, cause));
}

}  // namespace platform

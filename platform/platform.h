// Our stand-in for the DOS services the programs were written against:
// file handles with DOS error codes, DOS names on the host, the command
// tail, running a command through COMSPEC, the console display and the
// break request. Every host call goes through the table in syscalls.h of
// the host's layer (posix/ or win32/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

using Handle = uint16_t;
using ErrorCode = uint16_t;

// DOS error codes, the only failure numbers the layer ever reports.
enum : ErrorCode {
  kOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kNotSameDevice = 17,
  kLockViolation = 33,
  kDiskWrite = 101,
  kWriteProtected = 150,
  kGeneralFailure = 162,
};

// The standard handles; handles 3 and 4 are reserved as on DOS.
constexpr Handle kStdin = 0, kStdout = 1, kStderr = 2;

// Temporary: created or emptied like Create, but never through a link: a
// symbolic link, a file with further hard links or anything but a regular
// file at the name fails with 5 and is left as it is. Being a file to be
// flushed before it replaces another, its write-out to disk is started as
// it grows (on POSIX hosts; Windows leaves it to the flush).
// Record: opened for reading and writing, created when missing, never
// emptied, never through a link (as Temporary); its writes are never held
// back, so write_at and flush_data see them at once.
enum class OpenMode { Read, ReadWrite, Create, Temporary, Record };
enum class Whence { Begin, Current, End };

// What a break request (SIGINT) does: held for the program to act on at a
// safe point (break_pending), or ending the process at once as the host does.
enum class BreakHandling { Deferred, EndsProcess };

// Sets up the process: break handling, SIGPIPE/SIGXFSZ ignored (failures
// come back as error codes; on Windows no critical-error box), the fault
// plan from PLATFORM_FAULT.
void start_process(BreakHandling breaks = BreakHandling::Deferred);

// Maps a host error (errno; on Windows a Win32 error code) to its DOS
// error code.
ErrorCode dos_error(int host_errno);

// --- DOS names -------------------------------------------------------------
// Resolves a DOS name to a host path: drive letters through DOSDRIVE_X,
// "\" and "/" as separators, "." and ".." kept inside the drive, each
// component found in its host directory by the rules of name_rules.h (as
// DOSBox finds it, aliases such as NEWUPL~1 included). A last component that
// means no entry keeps the given spelling. A directory that cannot be listed
// takes each name as spelled.
//
// As DOSBox does, the layer reads each directory once and keeps what it read
// for the rest of the process: each drive's host directory, the current
// directory, and the entries of every directory looked into (up to 16 MiB of
// them, about a million names in 8.3 form; past that the directories used
// longest ago are read again when needed). A name in 8.3 form without "~"
// in a large directory is first asked of the host in each of its letter
// cases: exactly one present is the one DOSBox finds, none is a new name,
// and only several make the layer read the listing. What the process itself creates, erases, renames or replaces is
// kept up to date. What other programs change in a directory meanwhile is
// not seen, with one exception: before it erases, renames or replaces a
// file, or tells which file a name stands for (file_id), the layer checks
// the name against the host once more, and reads the directory afresh when
// the file it means is gone, when the name was new, or when it was asked by
// an alias. The same holds on every host.
ErrorCode resolve_name(std::string_view dos_name, std::string* host_path);
// The DOS name with its last component spelled as the host spells the
// existing file; unchanged when nothing matches.
ErrorCode host_spelling(std::string_view dos_name, std::string* spelled);
// Forgets every directory read, and the current directory: for tests that
// change them behind the layer's back within one process.
void forget_names();

// Where a DOS name leads: its host path, or where the lookup stopped.
struct NameLookup {
  enum class Stop {
    None,                // resolved: host_path
    BadName,             // the name holds a NUL byte
    NoCurrentDirectory,  // the current directory cannot be read
    DriveNotMapped,      // `variable` (DOSDRIVE_X) is not set
    DriveNotFound,       // `variable` names `directory`, which is no directory
    NoCurrentDrive,      // a name from the root, and no drive holds `directory`, the current one
    DirectoryNotFound,   // no directory `component` under `directory`
    NotADirectory,       // `component` under `directory` is not a directory
    NameTooLong,         // `component` is too long for the host, or the whole host path
    ListingFailed,       // reading `directory` to find `component` failed
  };
  Stop stop = Stop::None;
  ErrorCode code = kOk;   // what resolve_name returns: 3 for a name that leads nowhere
  std::string host_path;  // resolved: the host path
  std::string variable;   // DOSDRIVE_X for the drive stops
  std::string component;  // the DOS component that did not resolve
  std::string directory;  // the host directory concerned
};
// Looks up a DOS name as resolve_name does, telling where it stopped.
NameLookup look_up_name(std::string_view dos_name);
// The lookup in words, for a message: the host path, or what did not
// resolve ("directory NEWUPL~1 not found under /srv/dos/c/FILES").
std::string describe_lookup(const NameLookup& lookup);
// The cause of a DOS error code in words ("file not found", "disk full").
std::string describe_error(ErrorCode code);
// The text as one line on standard error shows it: each byte 0x00 to 0x1F
// and 0x7F as \xNN (two upper-case hexadecimal digits), every other byte
// as it is, so that a name holding a line end cannot break the line.
std::string printable(std::string_view text);
// One line for standard error about a failed operation on a DOS name:
// "PROGRAM: cannot OPERATION NAME (WHERE)DETAIL: CAUSE\n", WHERE being
// describe_lookup of the name as it resolves now; without a name, only
// "PROGRAM: cannot OPERATION: CAUSE\n". DETAIL follows as it stands
// (" with C:\A\Files.$$$"); CAUSE is `cause`, or describe_error(code).
// A lock that another run holds (33, lock_run) is told instead as
// "PROGRAM: another run is under way in DIRECTORY (NAME is locked); nothing
// was changed\n", DIRECTORY the host directory of the name. The line is
// printable() but for its line end.
std::string describe_failure(std::string_view program, std::string_view operation,
                             std::string_view dos_name, ErrorCode code,
                             std::string_view detail = {}, std::string_view cause = {});
// Writes that line on standard error; its own failure is not reported.
void report_failure(std::string_view program, std::string_view operation,
                    std::string_view dos_name, ErrorCode code, std::string_view detail = {},
                    std::string_view cause = {});

// --- Files -------------------------------------------------------------------
// Opens an existing file (Read, ReadWrite) or creates/empties one (Create).
ErrorCode open_file(std::string_view dos_name, OpenMode mode, Handle* handle);
// Reads up to `count` bytes; *got is 0 at the end of the file.
ErrorCode read_file(Handle handle, void* buf, uint32_t count, uint32_t* got);
// Writes `count` bytes; on a full disk *written tells how many went out.
ErrorCode write_file(Handle handle, const void* buf, uint32_t count, uint32_t* written);
// Moves the file position; *pos receives the new one.
ErrorCode seek_file(Handle handle, int64_t offset, Whence whence, uint64_t* pos);
// Cuts the file at its current position.
ErrorCode truncate_file(Handle handle);
// Flushes the file's data to stable storage.
ErrorCode flush_file(Handle handle);
// Hands the host what the layer holds back for the file (no flush to
// stable storage): a process killed after it has lost none of it.
ErrorCode write_through(Handle handle);
// Flushes the file's data, but not its times, to stable storage: for a
// record overwritten in place, what a later read needs and no more
// (Windows flushes the file whole).
ErrorCode flush_data(Handle handle);
// Writes `count` bytes at `offset` without moving the file position (a
// file opened as Record); a short write is a full disk (101).
ErrorCode write_at(Handle handle, uint64_t offset, const void* buf, uint32_t count);
// Gives the handle back. The standard handles are never closed.
ErrorCode close_file(Handle handle);
// True when the handle is a character device (terminal, /dev/null, ...).
bool is_device(Handle handle);
// Which file a name or a handle stands for: the device and inode, with the
// size and modification time it had when it was looked at.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modified_ns = 0;
  bool same_file(const FileId& other) const { return device == other.device && inode == other.inode; }
  bool operator==(const FileId&) const = default;
};
// The file an open handle stands for, as it was when it was opened (no host
// call, but for a file that the open made: its size is 0 and its time the
// one it has when first asked).
FileId file_id(Handle handle);
// The file a DOS name stands for now, through links, checked against the
// host as before an erase: 2 when there is none, 3 when its directory does
// not resolve.
ErrorCode file_id(std::string_view dos_name, FileId* id);
// Deletes a file; read-only files and directories fail with 5.
ErrorCode erase_file(std::string_view dos_name);
// Renames a file; fails with 5 when the new name exists, changing nothing.
ErrorCode rename_file(std::string_view from, std::string_view to);
// The size of a file, and the block size of its file system (0: not known).
struct FileSize {
  uint64_t bytes = 0;
  uint32_t block = 0;
};
// Fails with 5 when `to` exists and may not be replaced: a read-only file
// or a directory (through a symbolic link too). A missing `to` may be.
// `*size`, when given, gets the size of the file that `to` names, if any
// (not on Windows, which has no write-behind to size).
ErrorCode check_replaceable(std::string_view to, FileSize* size = nullptr);
// The file written through `handle` is expected to reach about `size`:
// the write-behind reserves the disk space for that much at once (nothing
// on Windows).
void expect_size(Handle handle, const FileSize& size);
// The size that the file had when `handle` was opened.
FileSize size_of_open_file(Handle handle);
// Moves the file `from` over `to` in one step: a stop leaves either the old
// file or the new one under `to`, never neither. The new file first takes
// the old one's permission bits, and its owner and group where the process
// may set them (a refused owner is no failure). When `to` is a symbolic
// link, the file it names is replaced in that file's own directory and the
// link stays. The directories are flushed after the move. Refused with 5,
// before anything changes, when check_replaceable refuses `to`; a file on
// another file system than `from` gives 17. On Windows the mode is the
// file's attributes (archive, hidden, system), the owner and the access
// list stay those the new file was made with, a link that names no file is
// refused with 3, and the move is written through instead of the
// directories flushed.
ErrorCode replace_file(std::string_view from, std::string_view to);

// Flushes to stable storage the directory that holds the file of
// `dos_name`, so that the entry of a file created there outlives a power
// cut (a file system that cannot flush a directory needs no flush).
ErrorCode flush_directory(std::string_view dos_name);

// --- One run at a time -------------------------------------------------------
// Takes the lock of a run on the file that `dos_name` names, a file that
// the program opens with `mode` (Read, Create, Temporary or Record): one
// run of a program at a time changes the files guarded by it. The file is
// opened for the lock alone, never emptied; created empty when missing but
// for Read (2 then); a link at the name is followed for Read and Create,
// and refused with 5 for the others, as their open refuses it (a hard link
// too). The lock is exclusive, taken without waiting, and held until
// release_run_locks or the end of the process, however it ends (the OS
// drops it; nothing is left to clean up). When, once locked, the name no
// longer stands for the locked file (a run that just ended erased or
// replaced it), the file of the name is opened and locked afresh. 33 when
// another process holds the lock: nothing is created or changed then (but
// a file that another run created and holds). On a file system that has no
// locks, and for a name that is no regular file, kOk without a lock.
ErrorCode lock_run(std::string_view dos_name, OpenMode mode);
// Drops every lock that lock_run took, once the program's last change is
// made: on Windows, where a file held open cannot be replaced, the next
// run may then replace the file that the lock was on (a temporary that
// took its file's place). Tests within one process use it too.
void release_run_locks();

// --- The overlay of a dry run -------------------------------------------------
// With PLATFORM_OVERLAY naming a scratch folder (a directory of its own)
// at process start, every change this process makes to a file (a write, a
// create, an erase, a rename, a replacement) goes to that folder instead,
// and every read and directory listing sees the files as the changes made
// so far through that folder have left them, in this process and in the
// processes before it. The files themselves stay as they were.
// True while it is on.
bool overlay_on();
// Opens for reading the file that a DOS name stands for as the files
// themselves hold it, past the overlay's changes (2 when the run made it).
ErrorCode open_original(std::string_view dos_name, Handle* handle);

// --- Program -----------------------------------------------------------------
// The command tail: the arguments joined with one blank each, cut to 127.
// On Windows the command line as typed, from its first non-blank after the
// program's name, quotes and all, in code page 437, cut to 127.
std::string command_tail(int argc, char** argv);

// The interpreter that run_command uses: the value of COMSPEC, empty when
// it is not set.
std::string interpreter();

enum class RunResult { Ran, NoInterpreter, NoMemory, CannotStart };
// Runs `command` through the interpreter named by COMSPEC as
// `$COMSPEC -c "command"` (on Windows `%COMSPEC% /c "command"`) in the
// current directory and waits for it.
RunResult run_command(std::string_view command, int* exit_status);

// The console display: a handle on the controlling terminal (on Windows
// CONOUT$), else on standard error. Never standard output.
Handle console_handle();
// Throws away keys typed ahead on the terminal.
void discard_typeahead();

// True once a break request (SIGINT; Ctrl-C or Ctrl-Break on Windows) has arrived.
bool break_pending();
void clear_break();

// The number of processors the process may run on (its affinity mask; on
// Windows the process's affinity mask), at least 1.
unsigned usable_processors();

[[noreturn]] void exit_process(int status);

}  // namespace platform

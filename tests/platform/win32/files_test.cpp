// The Win32 layer's file services: Win32 errors as DOS codes, read-only
// attributes checked by the layer itself, temporary files never through a
// link, replaced files that keep their attributes and move written
// through, and what the call table and the fault plan make of the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "tests/platform/file_fixture.h"
#include "tests/support/test_support.h"

using platform::ErrorCode;
using platform::Handle;
using platform::OpenMode;
using testing_support::exists;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

class Win32Files : public FileFixture {
 protected:
  void TearDown() override {
    platform::sys() = platform::host_sys();
    FileFixture::TearDown();
  }
  std::wstring wide_path(const std::string& name) { return platform::wide(path(name)); }
  DWORD attributes(const std::string& name) { return GetFileAttributesW(wide_path(name).c_str()); }
  void set_attributes(const std::string& name, DWORD a) { ASSERT_TRUE(SetFileAttributesW(wide_path(name).c_str(), a)); }
};

TEST_F(Win32Files, Win32ErrorsAsDosCodes) {
  struct Case {
    DWORD win32;
    ErrorCode dos;
  } cases[] = {
      {ERROR_SUCCESS, 0},           {ERROR_FILE_NOT_FOUND, 2},      {ERROR_PATH_NOT_FOUND, 3},
      {ERROR_TOO_MANY_OPEN_FILES, 4}, {ERROR_ACCESS_DENIED, 5},     {ERROR_INVALID_HANDLE, 6},
      {ERROR_NOT_SAME_DEVICE, 17},  {ERROR_ALREADY_EXISTS, 5},      {ERROR_FILE_EXISTS, 5},
      {ERROR_SHARING_VIOLATION, 5}, {ERROR_LOCK_VIOLATION, 5},      {ERROR_DISK_FULL, 101},
      {ERROR_HANDLE_DISK_FULL, 101}, {platform::kErrorDiskQuotaExceeded, 101},
      {ERROR_WRITE_PROTECT, 150},   {ERROR_NOT_READY, 152},         {ERROR_CRC, 154},
      {ERROR_GEN_FAILURE, 162},     {ERROR_INVALID_NAME, 3},        {ERROR_FILENAME_EXCED_RANGE, 3},
      {ERROR_INVALID_DRIVE, 3},     {ERROR_BAD_NETPATH, 3},         {ERROR_INVALID_PARAMETER, 162},
      {ERROR_NOT_ENOUGH_MEMORY, 162},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::dos_error(static_cast<int>(c.win32)), c.dos) << c.win32;
}

// The fault plan names failures by POSIX errno; on Windows each is the
// Win32 error that stands for it, and reaches the program as the same DOS
// code as on POSIX.
TEST_F(Win32Files, PlannedFailuresAreTheirWin32Errors) {
  struct Case {
    int host_errno;
    DWORD win32;
    ErrorCode dos;
  } cases[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND, 2},      {ENOTDIR, ERROR_PATH_NOT_FOUND, 3},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES, 4}, {EACCES, ERROR_ACCESS_DENIED, 5},
      {EEXIST, ERROR_ALREADY_EXISTS, 5},      {EXDEV, ERROR_NOT_SAME_DEVICE, 17},
      {ENOSPC, ERROR_DISK_FULL, 101},         {EDQUOT, platform::kErrorDiskQuotaExceeded, 101},
      {EROFS, ERROR_WRITE_PROTECT, 150},      {EIO, ERROR_GEN_FAILURE, 162},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::win32_error_of(c.host_errno), c.win32) << c.host_errno;
    EXPECT_EQ(platform::dos_error(static_cast<int>(c.win32)), c.dos) << c.host_errno;
  }
}

// Wine as root, and a host that lets the owner do anything, do not refuse
// to write a read-only file: the layer does, before it asks the host. A
// folder's read-only attribute means nothing to Windows, nor to the layer.
TEST_F(Win32Files, TheReadOnlyAttributeIsCheckedByTheLayer) {
  write_bytes(path("ro.txt"), "keep");
  write_bytes(path("new.tmp"), "new");
  set_attributes("ro.txt", FILE_ATTRIBUTE_READONLY);
  Handle h;
  for (OpenMode m : {OpenMode::Create, OpenMode::ReadWrite, OpenMode::Temporary, OpenMode::Record})
    EXPECT_EQ(platform::open_file("RO.TXT", m, &h), platform::kAccessDenied);
  EXPECT_EQ(platform::erase_file("ro.txt"), platform::kAccessDenied);
  EXPECT_EQ(platform::check_replaceable("ro.txt"), platform::kAccessDenied);
  EXPECT_EQ(platform::replace_file("new.tmp", "ro.txt"), platform::kAccessDenied);
  EXPECT_EQ(read_bytes(path("ro.txt")), "keep");
  EXPECT_EQ(read_bytes(path("new.tmp")), "new");
  EXPECT_TRUE(attributes("ro.txt") & FILE_ATTRIBUTE_READONLY);

  testing_support::make_dirs(path("folder"));
  platform::forget_names();  // made behind the layer's back, after it read the directory
  set_attributes("folder", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY);
  ASSERT_EQ(platform::open_file("FOLDER\\IN.TXT", OpenMode::Create, &h), 0);
  EXPECT_EQ(platform::close_file(h), 0);
  set_attributes("folder", FILE_ATTRIBUTE_DIRECTORY);
}

// A temporary name that holds a hard link, a directory or a reparse point
// (a symbolic link, a junction) is refused with 5 and left as it is; the
// link itself is opened, never what it names.
TEST_F(Win32Files, TemporaryFilesNeverGoThroughALink) {
  write_bytes(path("outside.txt"), "not ours");
  ASSERT_TRUE(testing_support::make_hard_link(path("outside.txt"), path("hard.$$$")));
  testing_support::make_dirs(path("dir.$$$"));
  Handle h;
  for (OpenMode mode : {OpenMode::Temporary, OpenMode::Record})
    for (const char* name : {"hard.$$$", "DIR.$$$"})
      EXPECT_EQ(platform::open_file(name, mode, &h), platform::kAccessDenied) << name;
  EXPECT_EQ(read_bytes(path("outside.txt")), "not ours");

  // Wine makes no symbolic links: the host says there is one.
  write_bytes(path("sym.$$$"), "stands for a link");
  static std::wstring g_link;
  std::string host;
  ASSERT_EQ(platform::resolve_name("SYM.$$$", &host), 0);
  g_link = platform::wide_path(host);
  platform::sys().GetFileAttributesW = [](LPCWSTR p) -> DWORD {
    DWORD a = platform::host_sys().GetFileAttributesW(p);
    return g_link == p ? a | FILE_ATTRIBUTE_REPARSE_POINT : a;
  };
  static int g_opened;
  g_opened = 0;
  platform::sys().CreateFileW = [](LPCWSTR p, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                   DWORD flags, HANDLE t) -> HANDLE {
    if (g_link == p) ++g_opened;
    return platform::host_sys().CreateFileW(p, access, share, sa, disp, flags, t);
  };
  EXPECT_EQ(platform::open_file("SYM.$$$", OpenMode::Temporary, &h), platform::kAccessDenied);
  EXPECT_EQ(g_opened, 0) << "refused before it was opened";
  platform::sys() = platform::host_sys();
  EXPECT_EQ(read_bytes(path("sym.$$$")), "stands for a link");

  // A link put there between the look and the open: the open does not
  // follow it, and what it opened is seen to be a link.
  static DWORD g_reparse;
  platform::sys().GetFileInformationByHandle = [](HANDLE f, LPBY_HANDLE_FILE_INFORMATION info) -> BOOL {
    BOOL ok = platform::host_sys().GetFileInformationByHandle(f, info);
    info->dwFileAttributes |= g_reparse;
    return ok;
  };
  g_reparse = FILE_ATTRIBUTE_REPARSE_POINT;
  g_opened = 0;
  platform::sys().CreateFileW = [](LPCWSTR p, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                   DWORD flags, HANDLE t) -> HANDLE {
    if (g_link == p && (flags & FILE_FLAG_OPEN_REPARSE_POINT)) ++g_opened;
    return platform::host_sys().CreateFileW(p, access, share, sa, disp, flags, t);
  };
  EXPECT_EQ(platform::open_file("SYM.$$$", OpenMode::Temporary, &h), platform::kAccessDenied);
  EXPECT_EQ(g_opened, 1);
  platform::sys() = platform::host_sys();
  EXPECT_EQ(read_bytes(path("sym.$$$")), "stands for a link");

}

// The new file takes the old one's attributes, Windows's counterpart of the
// mode, and moves over it with MoveFileExW, written through; a rename never
// replaces.
TEST_F(Win32Files, ReplacedFilesKeepTheirAttributesAndMoveWrittenThrough) {
  write_bytes(path("LIST.TXT"), "old");
  set_attributes("LIST.TXT", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  write_bytes(path("new.tmp"), "new");
  set_attributes("new.tmp", FILE_ATTRIBUTE_NORMAL);
  static std::vector<DWORD> g_moves;
  g_moves.clear();
  platform::sys().MoveFileExW = [](LPCWSTR from, LPCWSTR to, DWORD flags) -> BOOL {
    g_moves.push_back(flags);
    return platform::host_sys().MoveFileExW(from, to, flags);
  };
  ASSERT_EQ(platform::replace_file("new.tmp", "list.txt"), 0);
  EXPECT_EQ(read_bytes(path("LIST.TXT")), "new");
  EXPECT_FALSE(exists(path("new.tmp")));
  EXPECT_EQ(attributes("LIST.TXT") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  write_bytes(path("other.txt"), "other");
  ASSERT_EQ(platform::rename_file("other.txt", "moved.txt"), 0);
  EXPECT_EQ(g_moves, (std::vector<DWORD>{MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, 0}));

  // A failure to give the new file the attributes stops before the move.
  write_bytes(path("new.tmp"), "newer");
  platform::arm_fault({platform::Op::Chmod, 1, EIO});
  platform::reset_op_counts();
  EXPECT_EQ(platform::replace_file("new.tmp", "list.txt"), platform::kGeneralFailure);
  EXPECT_EQ(read_bytes(path("LIST.TXT")), "new");
  EXPECT_EQ(read_bytes(path("new.tmp")), "newer");
}

// A file that is a symbolic link is replaced where the link points and the
// link stays; a link to nothing is refused with 3, nothing moved. Wine makes
// no symbolic links: the call table plays one at LINK.TXT, naming
// elsewhere\real.txt or nothing.
TEST_F(Win32Files, LinksAreReplacedWhereTheyPoint) {
  testing_support::make_dirs(path("elsewhere"));
  write_bytes(path("elsewhere/real.txt"), "real");
  write_bytes(path("link.txt"), "the link itself");
  std::string link, real;
  ASSERT_EQ(platform::resolve_name("LINK.TXT", &link), 0);
  ASSERT_EQ(platform::resolve_name("elsewhere\\real.txt", &real), 0);
  static std::wstring g_link, g_real;
  static bool g_dangling;
  g_link = platform::wide_path(link);
  g_real = platform::wide_path(real);
  platform::sys().GetFileAttributesW = [](LPCWSTR p) -> DWORD {
    DWORD a = platform::host_sys().GetFileAttributesW(p);
    return g_link == p ? a | FILE_ATTRIBUTE_REPARSE_POINT : a;
  };
  platform::sys().CreateFileW = [](LPCWSTR p, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                   DWORD flags, HANDLE t) -> HANDLE {
    if (g_link == p && !(flags & FILE_FLAG_OPEN_REPARSE_POINT)) {  // followed
      if (g_dangling) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
      }
      p = g_real.c_str();
    }
    return platform::host_sys().CreateFileW(p, access, share, sa, disp, flags, t);
  };
  for (bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nothing" : "a link to a file");
    g_dangling = dangling;
    write_bytes(path("new.tmp"), "new");
    EXPECT_EQ(platform::replace_file("new.tmp", "link.txt"), dangling ? platform::kPathNotFound : 0);
    EXPECT_EQ(read_bytes(path("link.txt")), "the link itself");
    EXPECT_EQ(read_bytes(path("elsewhere/real.txt")), "new");
    EXPECT_EQ(exists(path("new.tmp")), dangling);
  }
}

// A write that the host cuts short and then refuses for a full disk: the
// bytes that went out are told, the code is 101.
TEST_F(Win32Files, AFullDiskFromTheHost) {
  for (DWORD full : {static_cast<DWORD>(ERROR_DISK_FULL), static_cast<DWORD>(ERROR_HANDLE_DISK_FULL)}) {
    SCOPED_TRACE(full);
    static DWORD g_full;
    g_full = full;
    Handle h;
    ASSERT_EQ(platform::open_file("full.dat", OpenMode::Create, &h), 0);
    platform::sys().WriteFile = [](HANDLE f, LPCVOID buf, DWORD n, LPDWORD written, LPOVERLAPPED o) -> BOOL {
      if (n < 100) {
        *written = 0;
        SetLastError(g_full);
        return FALSE;
      }
      return platform::host_sys().WriteFile(f, buf, n / 2, written, o);
    };
    std::string block(128, 'z');
    uint32_t n = 0;
    EXPECT_EQ(platform::write_file(h, block.data(), 128, &n), platform::kDiskWrite);
    EXPECT_EQ(n, 64u);
    platform::sys() = platform::host_sys();
    platform::close_file(h);
    EXPECT_EQ(read_bytes(path("full.dat")), std::string(64, 'z'));
  }
}

// The plan's "fsize:N": every disk file stops at N bytes as under a
// file-size limit; pipes and the console are not limited.
TEST_F(Win32Files, ThePlannedFileSizeLimit) {
  platform::limit_file_sizes(100);
  Handle a, b;
  ASSERT_EQ(platform::open_file("a.dat", OpenMode::Create, &a), 0);
  ASSERT_EQ(platform::open_file("b.dat", OpenMode::Create, &b), 0);
  std::string block(128, 'y');
  uint32_t n = 0;
  EXPECT_EQ(platform::write_file(a, block.data(), 60, &n), 0);
  EXPECT_EQ(platform::write_file(a, block.data(), 60, &n), platform::kDiskWrite);
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(platform::write_file(a, block.data(), 1, &n), platform::kDiskWrite);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(platform::write_file(b, block.data(), 128, &n), platform::kDiskWrite);
  EXPECT_EQ(n, 100u);
  platform::close_file(a);
  platform::close_file(b);
  platform::sys() = platform::host_sys();
  EXPECT_EQ(read_bytes(path("a.dat")), std::string(100, 'y'));
  EXPECT_EQ(read_bytes(path("b.dat")), std::string(100, 'y'));
}

// Twenty handles as DOS has them, 0 to 4 standard; a standard handle is
// never given back to the host.
TEST_F(Win32Files, TooManyOpenFiles) {
  write_bytes(path("f.txt"), "x");
  std::vector<Handle> open;
  Handle h;
  ErrorCode err;
  while ((err = platform::open_file("f.txt", OpenMode::Read, &h)) == 0 && open.size() < 100) open.push_back(h);
  EXPECT_EQ(err, platform::kTooManyOpenFiles);
  EXPECT_EQ(open.size(), 15u);
  for (Handle o : open) EXPECT_EQ(platform::close_file(o), 0);
  EXPECT_EQ(platform::close_file(1), 0);
  DWORD flags;
  EXPECT_TRUE(GetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), &flags));
}

// A close that fails still gives the handle back: nothing keeps the file
// open for a later move or erase.
TEST_F(Win32Files, AFailedCloseGivesTheHandleBack) {
  Handle h;
  ASSERT_EQ(platform::open_file("c.txt", OpenMode::Create, &h), 0);
  platform::reset_op_counts();
  platform::arm_fault({platform::Op::Close, 1, EIO});
  EXPECT_EQ(platform::close_file(h), platform::kGeneralFailure);
  HANDLE alone = CreateFileW(wide_path("c.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
  EXPECT_NE(alone, INVALID_HANDLE_VALUE) << "the file is still open";
  CloseHandle(alone);
}

// Flushing reaches the host for disk files only: a pipe or the console
// holds nothing back.
TEST_F(Win32Files, FlushesReachTheHostForDiskFiles) {
  static int g_flushes;
  g_flushes = 0;
  platform::sys().FlushFileBuffers = [](HANDLE f) -> BOOL {
    ++g_flushes;
    return platform::host_sys().FlushFileBuffers(f);
  };
  Handle h;
  ASSERT_EQ(platform::open_file("f.txt", OpenMode::Create, &h), 0);
  EXPECT_EQ(platform::flush_file(h), 0);
  EXPECT_EQ(g_flushes, 1);
  platform::close_file(h);
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_DISK) {
    EXPECT_EQ(platform::flush_file(platform::kStdout), 0);
    EXPECT_EQ(g_flushes, 1);
  }
}

// Between the open and the lock, the run that held the lock ended and
// moved its file from the name: the lock is then taken on the file that
// the name stands for, never on one gone from it; also when nothing stands
// there any more. A name that changes at every attempt is another run's
// doing: 33. (Files are moved here, not erased: Wine keeps an erased file
// that a handle still holds under its name until that handle is closed,
// which Windows does not.)
TEST_F(Win32Files, TheLockOfARunFollowsItsNameWhenItsFileIsTakenAway) {
  static std::wstring name, moved;
  static int calls, changes;
  std::string host;
  ASSERT_EQ(platform::resolve_name("run.$$$", &host), 0);
  name = platform::wide_path(host);
  moved = name.substr(0, name.size() - 7) + L"moved";
  platform::sys().LockFileEx = [](HANDLE f, DWORD flags, DWORD reserved, DWORD low, DWORD high,
                                  LPOVERLAPPED at) -> BOOL {
    if (++calls <= changes) {
      MoveFileExW(name.c_str(), (moved + std::to_wstring(calls) + L".$$$").c_str(), 0);
      if (calls % 2) CloseHandle(CreateFileW(name.c_str(), GENERIC_WRITE, platform::kShareAll, nullptr, CREATE_NEW, 0, nullptr));
    }
    return platform::host_sys().LockFileEx(f, flags, reserved, low, high, at);
  };
  struct Case {
    int changes;
    ErrorCode result;
  } cases[] = {{1, 0}, {2, 0}, {1000, platform::kLockViolation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.changes);
    DeleteFileW(name.c_str());
    for (int k = 1; k <= 1000; ++k) DeleteFileW((moved + std::to_wstring(k) + L".$$$").c_str());
    write_bytes(path("run.$$$"), "old");
    platform::forget_names();
    calls = 0;
    changes = c.changes;
    EXPECT_EQ(platform::lock_run("run.$$$", OpenMode::Temporary), c.result);
    if (c.result == 0) {
      EXPECT_EQ(calls, c.changes + 1);
      changes = 0;
      EXPECT_EQ(platform::lock_run("run.$$$", OpenMode::Temporary), platform::kLockViolation);
      EXPECT_EQ(platform::lock_run("moved1.$$$", OpenMode::Temporary), 0) << "the file moved away is not held";
    }
    platform::release_run_locks();
  }
}

// A file that its holder erased while it still holds it open stays until
// the holder ends, and Windows refuses to open it meanwhile, its
// attributes too: that holder's run is still under way (33). An open
// refused by permissions alone leaves the attributes readable: 5.
TEST_F(Win32Files, AnErasureThatWaitsForItsHolderIsARunUnderWay) {
  write_bytes(path("korvadin.log"), "x");
  static std::wstring held;
  static bool attributes_refused;
  std::string host;
  ASSERT_EQ(platform::resolve_name("korvadin.log", &host), 0);
  held = platform::wide_path(host);
  platform::sys().CreateFileW = [](LPCWSTR p, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disp,
                                   DWORD flags, HANDLE t) -> HANDLE {
    if (held == p) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    return platform::host_sys().CreateFileW(p, access, share, sa, disp, flags, t);
  };
  platform::sys().GetFileAttributesW = [](LPCWSTR p) -> DWORD {
    if (held == p && attributes_refused) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_FILE_ATTRIBUTES;
    }
    return platform::host_sys().GetFileAttributesW(p);
  };
  for (bool refused : {true, false}) {
    attributes_refused = refused;
    EXPECT_EQ(platform::lock_run("KORVADIN.LOG", OpenMode::Create),
              refused ? platform::kLockViolation : platform::kAccessDenied);
    platform::release_run_locks();
  }
}

}  // namespace

// DOS names on Windows: drives mapped to Windows paths, "\" between the
// host's components, names in code page 437 against host names in UTF-16,
// the host spelling kept, long paths, and listings that fail through the
// Win32 call table.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "platform/win32/syscalls.h"
#include "tests/support/test_support.h"

using testing_support::make_dirs;
using testing_support::set_env;
using testing_support::TempDir;
using testing_support::unset_env;
using testing_support::write_bytes;

namespace {

// The canonical host form of a path: what the layer resolves names to.
std::string canonical(const std::string& path) {
  HANDLE h = CreateFileW(platform::wide(path).c_str(), 0, platform::kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  std::string out;
  EXPECT_TRUE(h != INVALID_HANDLE_VALUE && platform::final_path(h, &out)) << path;
  CloseHandle(h);
  return out;
}

// Drive C is <tmp>\c with c\FILES\GAMES; the current directory is C:\FILES.
class Win32Names : public ::testing::Test {
 protected:
  void SetUp() override {
    make_dirs(dir_ / "c/FILES/GAMES");
    write_bytes(dir_ / "c/FILES/GAMES/Files.bbs", "x");
    write_bytes(dir_ / "c/top.txt", "x");
    root_ = canonical(dir_ / "c");
    set_env("DOSDRIVE_C", dir_ / "c");
    ASSERT_TRUE(cwd_.enter(dir_ / "c/FILES"));
  }
  void TearDown() override {
    platform::sys() = platform::host_sys();
    unset_env("DOSDRIVE_C");
  }
  std::string resolved(const std::string& dos) {
    std::string host;
    EXPECT_EQ(platform::resolve_name(dos, &host), 0) << dos;
    return host;
  }

  TempDir dir_;
  testing_support::CurrentDirectory cwd_;
  std::string root_;  // C:'s host directory, canonical
};

TEST_F(Win32Names, DrivesAndComponentsInTheHostsForm) {
  const std::string games = root_ + "\\FILES\\GAMES\\Files.bbs";
  EXPECT_EQ(resolved("GAMES\\FILES.BBS"), games);
  EXPECT_EQ(resolved("C:\\files\\games\\files.bbs"), games);
  EXPECT_EQ(resolved("c:/FILES/GAMES/FILES.BBS"), games);
  EXPECT_EQ(resolved("..\\..\\..\\TOP.TXT"), root_ + "\\top.txt");
  EXPECT_EQ(resolved("\\NEW.TXT"), root_ + "\\NEW.TXT");
  // The drive's directory given with "/" and in another letter case.
  std::string other_case = dir_ / "C";
  for (char& c : other_case) c = c == '/' ? '\\' : c;
  set_env("DOSDRIVE_E", other_case);
  EXPECT_EQ(resolved("E:\\FILES\\GAMES\\FILES.BBS"), games);
  unset_env("DOSDRIVE_E");
  std::string host;
  EXPECT_EQ(platform::resolve_name("F:\\X.TXT", &host), platform::kPathNotFound);
  EXPECT_EQ(platform::resolve_name("NODIR\\X.TXT", &host), platform::kPathNotFound);
  EXPECT_EQ(platform::describe_lookup(platform::look_up_name("C:\\FILES\\NEWUPL~1\\FILES.BBS")),
            "directory NEWUPL~1 not found under " + root_ + "\\FILES");
}

// DOS names are bytes of code page 437, host names UTF-16: "CAF\x82.TXT"
// is the host's "Café.txt"; a new name is made in the host's letters; a
// host name with a letter that code page lacks shows it as "_".
TEST_F(Win32Names, CodePage437NamesAgainstUtf16HostNames) {
  const std::string games = root_ + "\\FILES\\GAMES\\";
  write_bytes(dir_ / "c/FILES/GAMES/Caf\xC3\xA9.txt", "cafe");      // UTF-8 of the test's own paths
  write_bytes(dir_ / "c/FILES/GAMES/\xC5\x81\xC3\xB3" "dz.txt", "lodz");  // Łódz
  EXPECT_EQ(resolved("GAMES\\CAF\x82.TXT"), games + "Caf\xC3\xA9.txt");
  std::string spelled;
  ASSERT_EQ(platform::host_spelling("GAMES\\CAF\x82.TXT", &spelled), 0);
  EXPECT_EQ(spelled, "GAMES\\Caf\x82.txt");
  EXPECT_EQ(resolved("GAMES\\_\xA2" "DZ.TXT"), games + "\xC5\x81\xC3\xB3" "dz.txt");
  ASSERT_EQ(platform::host_spelling("GAMES\\_\xA2" "DZ.TXT", &spelled), 0);
  EXPECT_EQ(spelled, "GAMES\\_\xA2" "DZ.TXT") << "no DOS spelling of the host name: the name as given";

  platform::Handle h;
  ASSERT_EQ(platform::open_file("GAMES\\NEW\x82.TXT", platform::OpenMode::Create, &h), 0);
  platform::close_file(h);
  EXPECT_TRUE(testing_support::exists(dir_ / "c/FILES/GAMES/NEW\xC3\xA9.TXT"));
}

// Windows finds names without regard to case itself; the layer's rules
// choose the entry, and a file written again keeps the spelling it had.
TEST_F(Win32Names, TheHostSpellingIsKept) {
  write_bytes(dir_ / "c/FILES/ReadMe.Txt", "old");
  EXPECT_EQ(resolved("README.TXT"), root_ + "\\FILES\\ReadMe.Txt");
  platform::Handle h;
  ASSERT_EQ(platform::open_file("readme.txt", platform::OpenMode::Create, &h), 0);
  platform::close_file(h);
  WIN32_FIND_DATAW found;
  HANDLE f = FindFirstFileW(platform::wide(dir_ / "c/FILES/README.TXT").c_str(), &found);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  FindClose(f);
  EXPECT_EQ(platform::utf8(found.cFileName), "ReadMe.Txt");
}

// Host paths of MAX_PATH and more are reached through the "\\?\" prefix.
TEST_F(Win32Names, PathsLongerThanMaxPath) {
  std::string dos = "C:";
  std::string host = root_;
  for (int i = 0; i < 5; ++i) {
    std::string part = "long_directory_name_" + std::string(40, static_cast<char>('a' + i));
    dos += "\\" + part;
    host += "\\" + part;
    ASSERT_TRUE(CreateDirectoryW(platform::wide_path(host).c_str(), nullptr)) << host.size();
  }
  ASSERT_GT(host.size(), static_cast<size_t>(MAX_PATH));
  platform::Handle h;
  ASSERT_EQ(platform::open_file(dos + "\\deep.txt", platform::OpenMode::Create, &h), 0);
  uint32_t n;
  ASSERT_EQ(platform::write_file(h, "deep", 4, &n), 0);
  platform::close_file(h);
  ASSERT_EQ(platform::open_file(dos + "\\DEEP.TXT", platform::OpenMode::Read, &h), 0);
  char buf[8];
  ASSERT_EQ(platform::read_file(h, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(buf, n), "deep");
  platform::close_file(h);
  EXPECT_EQ(resolved(dos + "\\DEEP.TXT"), host + "\\deep.txt");
}

// A listing that fails part way stops the lookup; a directory that cannot
// be listed at all takes the name as spelled; a current directory that
// cannot be read stops every lookup from it.
TEST_F(Win32Names, ListingsAndTheCurrentDirectoryThatFail) {
  platform::sys().FindNextFileW = [](HANDLE, LPWIN32_FIND_DATAW) -> BOOL {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  };
  platform::NameLookup lookup = platform::look_up_name("C:\\FILES\\GAMES\\NEW.TXT");
  EXPECT_EQ(lookup.stop, platform::NameLookup::Stop::ListingFailed);
  EXPECT_EQ(lookup.code, platform::kGeneralFailure);
  platform::sys() = platform::host_sys();

  platform::sys().FindFirstFileExW = [](LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID,
                                        DWORD) -> HANDLE {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  };
  EXPECT_EQ(resolved("C:\\FILES\\GAMES\\Files.bbs"), root_ + "\\FILES\\GAMES\\Files.bbs");
  std::string host;
  EXPECT_EQ(platform::resolve_name("C:\\FILES\\NODIR\\X.TXT", &host), platform::kPathNotFound);
  platform::sys() = platform::host_sys();

  platform::sys().GetCurrentDirectoryW = [](DWORD, LPWSTR) -> DWORD {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  };
  EXPECT_EQ(platform::look_up_name("X.TXT").stop, platform::NameLookup::Stop::NoCurrentDirectory);
}

}  // namespace

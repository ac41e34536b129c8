/*
 * Reads a file through width-limited fields, then writes mixed items to another, both in a
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/text_file.h"
#include "tests/support/test_support.h"

using namespace common;
using testing_support::TempDir;

TEST(TextFileSmoke, FieldsCutALineByWidths) {
  TempDir dir;
  testing_support::write_bytes(dir / "m.txt", "123 NAME.ZIP     Desc\r\nab\r\n");
  // The names bound below are relative, so this must precede the opens.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TextFile f;
  bind_name(f, "M.TXT");
  open_read(f);
  BoundedString<4> a;
  BoundedString<13> b;
  BoundedString<65> c;
  read_line(f, a, b, c);
  EXPECT_EQ(a.view(), "123 ");
  EXPECT_EQ(b.view(), "NAME.ZIP     ");
  EXPECT_EQ(c.view(), "Desc");
  // The CR follows two characters, so b starts at it and stays empty.
  read_line(f, a, b, c);
  EXPECT_EQ(a.view(), "ab");
  EXPECT_EQ(b.view(), "");
  EXPECT_TRUE(at_end(f));
  close(f);
  TextFile w;
  bind_name(w, "out.txt");
  open_create(w);
  // Here a still holds "ab" from the second read.
  write_line(w, "x", 'y', 42, a);
  close(w);
  EXPECT_EQ(testing_support::read_bytes(dir / "OUT.TXT" == dir / "OUT.TXT" ? dir / "out.txt" : ""), "xy42ab\r\n");
}

// The colour screen as a web page: the conversion (tools/screen_page.h) on
// screens built byte by byte, and the helper bbsstats-page on the screens
// that the built mervion writes, lists with HTML in their descriptions
// among them. The page's text must be the plain screen's, converted to
// UTF-8 by iconv, and nothing of a list may become markup.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tools/screen_page.h"

namespace {

using testing_support::directory_entries;
using testing_support::dos_lines;
using testing_support::master_record;
using testing_support::Outcome;
using testing_support::program;
using testing_support::read_bytes;
using testing_support::run;
using testing_support::RunOptions;
using testing_support::TempDir;
using testing_support::write_bytes;

// The bytes converted by iconv, the host's own converter.
std::string iconv_utf8(const std::string& cp437) {
  RunOptions options;
  options.input = cp437;
  Outcome o = run({"/usr/bin/iconv", "-f", "CP437", "-t", "UTF-8"}, options);
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out;
}

// What a page's <pre> holds, between its opening line feed and its end.
std::string body_of(const std::string& page) {
  const std::string open = "<body>\n<pre>\n", close = "</pre>\n</body>\n</html>\n";
  size_t from = page.find(open);
  EXPECT_NE(from, std::string::npos) << page;
  EXPECT_GE(page.size(), close.size());
  EXPECT_EQ(page.substr(page.size() - close.size()), close);
  if (from == std::string::npos || page.size() < from + open.size() + close.size()) return {};
  return page.substr(from + open.size(), page.size() - close.size() - from - open.size());
}

std::string body_of_screen(const std::string& screen) { return body_of(screen_page::page_of(screen)); }

// The text of a page's <pre> as a browser reads it: the tags gone, the
// character references turned back into their characters.
std::string text_of(const std::string& body) {
  std::string text;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '<') {
      i = body.find('>', i);
      continue;
    }
    if (c != '&') {
      text += c;
      continue;
    }
    size_t end = body.find(';', i);
    std::string ref = body.substr(i + 1, end - i - 1);
    i = end;
    if (ref == "lt") text += '<';
    else if (ref == "gt") text += '>';
    else if (ref == "amp") text += '&';
    else if (ref == "quot") text += '"';
    else if (ref[0] == '#' && ref[1] != 'x') text += static_cast<char>(std::stoi(ref.substr(1)));
    else ADD_FAILURE() << "unexpected reference &" << ref << ";";
  }
  return text;
}

// The plain screen as the page's text must show it: in UTF-8, without the
// form feed that begins it, the 0x01 that ends it and the CRs of its
// line ends.
std::string plain_text(const std::string& plain_screen) {
  std::string s = plain_screen;
  if (!s.empty() && s.front() == '\x0C') s.erase(0, 1);
  if (!s.empty() && s.back() == '\x01') s.pop_back();
  std::string text;
  for (char c : iconv_utf8(s))
    if (c != '\r') text += c;
  return text;
}

// Every tag of a page's <pre> is a span of one of the page's own classes.
void expect_only_spans(const std::string& body) {
  static const std::regex kTag("<[^>]*>");
  static const std::regex kSpan("<span class=\"f([0-9]|1[0-5])( b[1-7])?\">|</span>");
  for (std::sregex_iterator it(body.begin(), body.end(), kTag), end; it != end; ++it)
    EXPECT_TRUE(std::regex_match(it->str(), kSpan)) << it->str() << " in the page";
}

TEST(ScreenPage, EveryCodePage437CharacterAsIconvConvertsIt) {
  std::string all;
  for (int b = 0x20; b < 0x100; ++b)
    if (b != 0x7F) all += static_cast<char>(b);
  std::string ours;
  for (char c : all) ours += screen_page::cp437_utf8(static_cast<unsigned char>(c));
  EXPECT_EQ(ours, iconv_utf8(all));
}

// Each case: the screen's bytes and the <pre> of its page.
TEST(ScreenPage, ColoursAttributesAndControlsByTheRules) {
  struct Case {
    const char* what;
    std::string screen, body;
  } cases[] = {
      {"bold is the bright colour, a span a colour", "\x1B[1;32mTop\x1B[1;36m\xB3 \xDA\xC4\xBF",
       "<span class=\"f10\">Top</span><span class=\"f14\">\u2502 \u250C\u2500\u2510</span>"},
      {"the same colours again keep the span", "\x1B[1;36mA\x1B[1;36m\x1B[36;1mB", "<span class=\"f14\">AB</span>"},
      {"never reset: the span ends with the page", "\x1B[1;33m Press <return>\x01",
       "<span class=\"f11\"> Press &lt;return&gt;</span>"},
      {"0 and no parameter are the defaults", "\x1B[1;31mA\x1B[0mB\x1B[1;31mC\x1B[mD",
       "<span class=\"f9\">A</span>B<span class=\"f9\">C</span>D"},
      {"22 normal, 39 the default foreground", "\x1B[1;33mA\x1B[22mB\x1B[39mC\x1B[1;35mD\x1B[39mE",
       "<span class=\"f11\">A</span><span class=\"f3\">B</span>C<span class=\"f13\">D</span><span class=\"f15\">E</span>"},
      {"backgrounds, 49 the default", "\x1B[44;37mA\x1B[1;41mB\x1B[49mC",
       "<span class=\"f7 b4\">A</span><span class=\"f15 b1\">B</span><span class=\"f15\">C</span>"},
      {"other parameters change nothing", "\x1B[5;32;7mA\x1B[1000;38mB", "<span class=\"f2\">AB</span>"},
      {"other sequences are left out", "A\x1B[2JB\x1B[10;5HC\x1B[?25lD", "ABCD"},
      {"an ESC that starts no sequence is a character", "A\x1Bx", "A&#27;x"},
      {"a sequence cut by a control ends there", "A\x1B[1;3\r\nB", "A\nB"},
      {"a sequence at the end is left out", "A\x1B[1;3", "A"},
      {"the form feed only at the start", "\x0C" "A\x0C" "B", "A&#12;B"},
      {"CR LF is a line feed; a lone CR is kept", "A\r\nB\rC\r\n\r\n", "A\nB&#13;C\n\n"},
      {"0x01 only at the end", "A\x01" "B\x01\x01", "A&#1;B&#1;"},
      {"HTML's characters are references", "<b>&amp;\"'</b>", "&lt;b&gt;&amp;amp;&quot;&#39;&lt;/b&gt;"},
      {"controls are references; tabs stay", "a\tb\x07" "c\x7F" "d", "a\tb&#7;c&#127;d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(body_of_screen(c.screen), c.body);
  }
}

// A screen in pieces, split anywhere (inside a sequence, a CR LF, a
// character), gives the page of the whole.
TEST(ScreenPage, PiecesOfAnySizeGiveThePageOfTheWhole) {
  const std::string screen = "\x0C\x1B[1;32mTop 2 of <A&B>\r\n\r\n\x1B[1;36m\xDA\xC4\xBF\r\n\x1B[1;31m009 \x1B[1;35m"
                             "Caf\x82 \"q\"\x1B[1;36m\xB3\r\n\r\x1B[1;33m   Press <return> to continue\x01";
  const std::string whole = screen_page::page_of(screen);
  for (size_t size : {1, 2, 3, 5, 7, 64}) {
    SCOPED_TRACE(size);
    std::string page;
    screen_page::write_head(screen_page::page_title(screen), page);
    screen_page::PageState state;
    for (size_t at = 0; at < screen.size(); at += size)
      screen_page::convert_bytes(state, std::string_view(screen).substr(at, size), page);
    screen_page::write_tail(state, page);
    EXPECT_EQ(page, whole);
  }
}

// The title is the screen's first line as text; the head holds no script
// and names nothing from elsewhere.
TEST(ScreenPage, TitleAndHead) {
  const std::string page = screen_page::page_of("\x0C\x1B[1;32mTop 10 of files from A<b>&\x01'\tB\r\n\x1B[1;36mrest");
  EXPECT_NE(page.find("<title>Top 10 of files from A&lt;b&gt;&amp;&#39; B</title>"), std::string::npos) << page;
  EXPECT_EQ(page.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u);
  EXPECT_NE(page.find("width: 80ch;"), std::string::npos);
  EXPECT_NE(page.find("white-space: break-spaces; word-break: break-all;"), std::string::npos);
  EXPECT_NE(page.find("monospace"), std::string::npos);
  for (const char* outside : {"<script", "src=", "href", "url(", "@import", "<link", "http", "//"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  EXPECT_EQ(screen_page::page_title(""), "");
}

// --- The helper, on the screens of the built mervion ---------------------------

class PageHelper : public ::testing::Test {
 protected:
  TempDir dir;

  // mervion's screens of `records`, then bbsstats-page's page of the colour one.
  Outcome page_of_records(const std::vector<std::string>& records, int rows) {
    write_bytes(dir / "mainlist.qox", dos_lines(records));
    RunOptions options;
    options.cwd = dir.path();
    Outcome screens = run({program("mervion"), std::to_string(rows), "Harbour_<Lights>_&_\"Co\""}, options);
    EXPECT_EQ(screens.status, 0) << screens.err;
    return run({program("../libexec/bbsstats/bbsstats-page")}, options);
  }
};

// Descriptions that hold HTML: the page shows them as text, and its text
// is the plain screen's.
TEST_F(PageHelper, ListEntriesNeverBecomeMarkup) {
  const std::vector<std::string> records = {
      master_record(109, "GOLF.ZIP", "<script>alert(\"x\")</script> & <b>bold</b>"),
      master_record(42, "<IMG>.ZIP", "<img src=x onerror=alert(1)> &amp; &#60; 'q' Caf\x82 \xB1 slope"),
      master_record(7, "A&B.TXT", "</pre><p>out of the box</p>"),
  };
  Outcome o = page_of_records(records, 4);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::string body = body_of(o.out);
  expect_only_spans(body);
  EXPECT_EQ(text_of(body), plain_text(read_bytes(dir / "MERVION.ASC")));
  EXPECT_NE(o.out.find("<title>Top 4 of files downloaded from Harbour &lt;Lights&gt; &amp; &quot;Co&quot;</title>"),
            std::string::npos);
  EXPECT_EQ(o.out.find("<script"), std::string::npos);
  EXPECT_EQ(o.out.find("<img"), std::string::npos);
}

// A screen of thousands of rows, read and written in blocks: the same
// text, and the colours of the rules on every row; and the same screen's
// bytes for its picture.
TEST_F(PageHelper, LargeScreenInBlocks) {
  std::vector<std::string> records;
  for (int i = 0; i < 3000; ++i)
    records.push_back(master_record(900 - i / 4, "F" + std::to_string(i) + ".ZIP", "File number " + std::to_string(i)));
  Outcome o = page_of_records(records, 3000);
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_GT(o.out.size(), 3u * 64 * 1024);
  std::string body = body_of(o.out);
  expect_only_spans(body);
  EXPECT_EQ(text_of(body), plain_text(read_bytes(dir / "MERVION.ASC")));
  EXPECT_EQ(o.out, screen_page::page_of(read_bytes(dir / "MERVION.ANS")));
  // Each row: the separators cyan (the span of the last one goes on over
  // the line end), the count red, the name green, the description magenta.
  const std::string row = "\n\u2502 </span><span class=\"f9\">651 </span><span class=\"f14\">\u2502 "
                          "</span><span class=\"f10\">F999.ZIP     </span><span class=\"f14\">\u2502</span>"
                          "<span class=\"f13\">File number 999</span><span class=\"f14\">";
  EXPECT_NE(body.find(row), std::string::npos);

  // For the picture: the screen's own bytes, without the form feed that
  // begins it and the 0x01 that ends it.
  RunOptions options;
  options.cwd = dir.path();
  Outcome ansi = run({program("../libexec/bbsstats/bbsstats-page"), "--ansi"}, options);
  ASSERT_EQ(ansi.status, 0) << ansi.err;
  const std::string screen = read_bytes(dir / "MERVION.ANS");
  ASSERT_EQ(screen.front(), '\x0C');
  ASSERT_EQ(screen.back(), '\x01');
  EXPECT_EQ(ansi.out, screen.substr(1, screen.size() - 2));
}

TEST_F(PageHelper, MissingScreenIsAFailureOnStandardError) {
  RunOptions options;
  options.cwd = dir.path();
  Outcome o = run({program("../libexec/bbsstats/bbsstats-page")}, options);
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "bbsstats-page: cannot open MERVION.ANS (" + dir / "MERVION.ANS" + "): file not found\n");
}

// --- bbsstats-run --html and --png ----------------------------------------------

// The sample board's nightly run, the page and the picture of its top list
// put in a folder of their own.
class NightlyRunPage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy(std::string(BBS_SOURCE_DIR) + "/examples/drive_c", drive, std::filesystem::copy_options::recursive);
    testing_support::make_dirs(web);
  }
  Outcome run_script(const std::vector<std::string>& more) {
    std::vector<std::string> argv = {program("bbsstats-run"), "--drive", "C=" + drive, "--dir", drive + "/bbs",
                                     "--level", "50", "--system-name", "Harbour Lights BBS"};
    argv.insert(argv.end(), more.begin(), more.end());
    RunOptions options;
    options.unset = {"DOSDRIVE_C"};
    return run(argv, options);
  }
  TempDir board;
  std::string drive = board / "drive_c", web = board / "web";
};

// After a complete run the page is the colour screen's, in place of the
// one before (its mode kept), and nothing else is left beside it; after a
// run that fails, the page of the last complete run stays.
TEST_F(NightlyRunPage, PageAfterACompleteRunOnly) {
  const std::string page = web + "/top.html";
  write_bytes(page, "the page before");
  ASSERT_EQ(chmod(page.c_str(), 0640), 0);
  Outcome o = run_script({"--html", page});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_bytes(page), screen_page::page_of(read_bytes(drive + "/bbs/MERVION.ANS")));
  struct stat st;
  ASSERT_EQ(stat(page.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(directory_entries(web), std::vector<std::string>{"top.html"});

  const std::string published = read_bytes(page);
  ASSERT_EQ(chmod((drive + "/files/games/files.bbs").c_str(), 0444), 0);
  write_bytes(drive + "/bbs/system.log", read_bytes(drive + "/bbs/system.log") +
                                             dos_lines({"28-Mar-94 09:01  Download:  C:\\FILES\\GAMES\\GOLFPRO.ZIP"}));
  o = run_script({"--html", page});
  EXPECT_EQ(o.status, 5);
  EXPECT_EQ(read_bytes(page), published);
  EXPECT_EQ(directory_entries(web), std::vector<std::string>{"top.html"});

  // A place without its directory is a wrong command line, refused before
  // anything runs.
  o = run_script({"--html", board / "nowhere/top.html"});
  EXPECT_EQ(o.status, 64);
  EXPECT_NE(o.err.find("no directory for " + board / "nowhere/top.html"), std::string::npos) << o.err;
}

// The picture is ansilove's of the colour screen, a new file with the
// umask's mode.
TEST_F(NightlyRunPage, PictureWithAnsilove) {
  if (run({"/bin/sh", "-c", "command -v ansilove"}).status != 0)
    GTEST_SKIP() << "ansilove is not installed (tools/install-deps.sh ansilove)";
  const std::string picture = web + "/top.png";
  Outcome o = run_script({"--png", picture});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(read_bytes(picture).substr(0, 8), "\x89PNG\r\n\x1A\n");
  EXPECT_EQ(directory_entries(web), std::vector<std::string>{"top.png"});
  struct stat st;
  ASSERT_EQ(stat(picture.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0644u, 0u) << std::oct << st.st_mode;
}

}  // namespace

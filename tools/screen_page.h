// The colour top-list screen (MERVION.ANS) as one HTML page: UTF-8, each
// code page 437 character as its Unicode equivalent, the ANSI colours as
// styles, in a monospace block of 80 columns (a longer line going on in the
// next, as on the screen), with no script and nothing loaded from
// elsewhere.
//
// What the screen holds and what the page makes of it:
// - the form feed that begins the screen and the 0x01 (the BBS's pause
//   code) that ends it are BBS controls, not text: left out;
// - CR LF ends a line: a line feed of the page;
// - ESC [ params m (select graphic rendition) sets the colours: 0 (or
//   none) the defaults, 1 bright, 22 normal, 30-37 the foreground, 39 its
//   default, 40-47 the background, 49 its default; other parameters change
//   nothing. Bold is the bright colour, as DOS's ANSI driver shows it, not
//   a heavier font. Any other ESC [ sequence is left out;
// - every other byte is its code page 437 character; the characters that
//   HTML gives a meaning (< > & " ') and every control character but the
//   line feed and the tab are written as character references, so no
//   text of a screen (a description from a file list) becomes markup.
// The page's text, as a browser shows it, is the plain screen's
// (MERVION.ASC) in UTF-8, without its form feed, its 0x01 and its CRs.
//
// The conversion streams: convert_bytes takes the screen in pieces of any
// size and appends the page's text to `out`; the state between pieces is
// a few bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace screen_page {

// The colours in force: 0-7 as in the SGR codes (black, red, green,
// brown, blue, magenta, cyan, light grey), the foreground bright or not.
struct Colours {
  uint8_t foreground = 7;
  uint8_t background = 0;
  bool bright = false;
  bool operator==(const Colours&) const = default;
};

struct PageState {
  Colours colours;        // set by the sequences read so far
  Colours open;           // those of the span open in the page
  bool span_open = false;
  bool at_start = true;   // nothing read yet: a form feed here is left out
  bool cr_held = false;   // a CR read, its line feed not yet
  bool pause_held = false;  // a 0x01 read: left out when nothing follows it
  // An escape sequence being read: 0 none, 1 after ESC, 2 after ESC [.
  uint8_t escape = 0;
  std::string parameters;  // of the ESC [ sequence being read (at most 32 bytes kept)
};

// The UTF-8 of the code page 437 character `byte` (ASCII for 0x00-0x7F).
std::string_view cp437_utf8(unsigned char byte);

// The page's title, from the start of the screen: its first line, the
// form feed, escape sequences and control characters left out, as UTF-8
// with HTML's characters escaped.
std::string page_title(std::string_view screen_start);

// The page up to the first character of the screen.
void write_head(std::string_view title, std::string& out);
// The page's text for the next `bytes` of the screen.
void convert_bytes(PageState& state, std::string_view bytes, std::string& out);
// The end of the page, once the whole screen has been converted.
void write_tail(PageState& state, std::string& out);

// The page of a whole screen.
std::string page_of(std::string_view screen);

}  // namespace screen_page

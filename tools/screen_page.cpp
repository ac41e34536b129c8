#include "tools/screen_page.h"

#include <array>
#include <cstdio>

namespace screen_page {

namespace {

// Code page 437 from 0x80 on, as Unicode code points.
constexpr std::array<char16_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The UTF-8 of every byte, built once: up to 3 bytes each and their count.
struct Utf8Table {
  char bytes[256][3];
  uint8_t length[256];
  constexpr Utf8Table() : bytes(), length() {
    for (int b = 0; b < 256; ++b) {
      char16_t c = b < 0x80 ? static_cast<char16_t>(b) : kHigh[b - 0x80];
      if (c < 0x80) {
        bytes[b][0] = static_cast<char>(c);
        length[b] = 1;
      } else if (c < 0x800) {
        bytes[b][0] = static_cast<char>(0xC0 | (c >> 6));
        bytes[b][1] = static_cast<char>(0x80 | (c & 0x3F));
        length[b] = 2;
      } else {
        bytes[b][0] = static_cast<char>(0xE0 | (c >> 12));
        bytes[b][1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        bytes[b][2] = static_cast<char>(0x80 | (c & 0x3F));
        length[b] = 3;
      }
    }
  }
};
constexpr Utf8Table kUtf8;

constexpr unsigned char kFormFeed = 0x0C, kPause = 0x01, kEscape = 0x1B, kCR = 0x0D, kLF = 0x0A, kTab = 0x09;
constexpr size_t kMostParameters = 32;

// The DOS text-mode palette: the eight colours, then their bright forms.
constexpr const char* kPalette[16] = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};

// One character of text: escaped where HTML gives it a meaning or where it
// is a control character (kept as a character reference).
void put_character(unsigned char byte, std::string& out) {
  switch (byte) {
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    case '&': out += "&amp;"; return;
    case '"': out += "&quot;"; return;
    case '\'': out += "&#39;"; return;
    default: break;
  }
  if (byte == kLF || byte == kTab || (byte >= 0x20 && byte != 0x7F)) {
    out.append(kUtf8.bytes[byte], kUtf8.length[byte]);
  } else if (byte == 0) {
    out += "&#xFFFD;";  // HTML has no NUL character
  } else {
    char ref[8];
    std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(byte));
    out += ref;
  }
}

bool plain(const Colours& c) { return c == Colours{}; }

// A character in the colours in force: the span around it changed first
// when they differ from the open one's.
void put_text(PageState& s, unsigned char byte, std::string& out) {
  if (s.span_open && s.open == s.colours) {
    put_character(byte, out);
    return;
  }
  if (s.span_open) out += "</span>";
  s.span_open = false;
  if (!plain(s.colours)) {
    out += "<span class=\"f";
    out += std::to_string(s.colours.foreground + (s.colours.bright ? 8 : 0));
    if (s.colours.background != 0) out += " b" + std::to_string(s.colours.background);
    out += "\">";
    s.open = s.colours;
    s.span_open = true;
  }
  put_character(byte, out);
}

// The parameters of an SGR sequence, in order.
void select_rendition(Colours& c, std::string_view parameters) {
  size_t i = 0;
  do {
    size_t end = parameters.find(';', i);
    if (end == std::string_view::npos) end = parameters.size();
    std::string_view p = parameters.substr(i, end - i);
    int n = 0;
    bool number = p.size() <= 3;
    for (char d : p) {
      if (d < '0' || d > '9') number = false;
      else n = n * 10 + (d - '0');
    }
    if (number) {
      if (n == 0) c = Colours{};
      else if (n == 1) c.bright = true;
      else if (n == 22) c.bright = false;
      else if (n >= 30 && n <= 37) c.foreground = static_cast<uint8_t>(n - 30);
      else if (n == 39) c.foreground = Colours{}.foreground;
      else if (n >= 40 && n <= 47) c.background = static_cast<uint8_t>(n - 40);
      else if (n == 49) c.background = Colours{}.background;
    }
    i = end + 1;
  } while (i <= parameters.size());
}

// One byte of the screen, after the held CR and 0x01 are settled.
void take(PageState& s, unsigned char byte, std::string& out) {
  if (s.escape == 1) {
    if (byte == '[') {
      s.escape = 2;
      s.parameters.clear();
      return;
    }
    s.escape = 0;
    put_text(s, kEscape, out);  // a lone ESC is a character
  } else if (s.escape == 2) {
    if (byte >= 0x40 && byte <= 0x7E) {  // the final byte
      if (byte == 'm') select_rendition(s.colours, s.parameters);
      s.escape = 0;
    } else if (byte >= 0x20 && byte <= 0x3F) {
      if (s.parameters.size() < kMostParameters) s.parameters += static_cast<char>(byte);
    } else {
      s.escape = 0;  // not a sequence after all: it is left out up to here
      take(s, byte, out);
    }
    return;
  }
  if (byte == kEscape) {
    s.escape = 1;
  } else if (byte == kCR) {
    s.cr_held = true;
  } else if (byte == kPause) {
    s.pause_held = true;
  } else {
    put_text(s, byte, out);
  }
}

}  // namespace

std::string_view cp437_utf8(unsigned char byte) { return {kUtf8.bytes[byte], kUtf8.length[byte]}; }

std::string page_title(std::string_view screen_start) {
  PageState s;
  std::string text;
  size_t end = screen_start.find_first_of("\r\n");
  convert_bytes(s, screen_start.substr(0, end), text);
  // The title is text alone: the spans go, and so do the references of
  // control characters (those of HTML's own characters stay).
  std::string title;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      i = text.find('>', i);
      continue;
    }
    if (text.compare(i, 2, "&#") == 0 && text.compare(i, 5, "&#39;") != 0) {
      i = text.find(';', i);
      continue;
    }
    title += text[i] == '\t' ? ' ' : text[i];
  }
  return title;
}

void write_head(std::string_view title, std::string& out) {
  out +=
      "<!DOCTYPE html>\n"
      "<html lang=\"en\">\n"
      "<head>\n"
      "<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>";
  out += title;
  out +=
      "</title>\n"
      "<style>\n"
      "body { margin: 0; padding: 1em; background: #000000; }\n"
      // An 80-column screen: each character a column, spaces as well, and a
      // line of more goes on in the next one, as the screen wraps it.
      "pre { margin: 0; width: 80ch; white-space: break-spaces; word-break: break-all; overflow-wrap: anywhere;\n"
      "      color: #aaaaaa; background: #000000;\n"
      "      font-family: \"DejaVu Sans Mono\", \"Liberation Mono\", Consolas, \"Courier New\", monospace;\n"
      "      font-size: 16px; line-height: normal; }\n";
  for (int i = 0; i < 16; ++i) out += ".f" + std::to_string(i) + " { color: " + kPalette[i] + "; }\n";
  for (int i = 1; i < 8; ++i) out += ".b" + std::to_string(i) + " { background: " + kPalette[i] + "; }\n";
  out +=
      "</style>\n"
      "</head>\n"
      "<body>\n"
      // The line feed after <pre> is not text: a first empty line stays one.
      "<pre>\n";
}

void convert_bytes(PageState& s, std::string_view bytes, std::string& out) {
  for (char c : bytes) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (s.at_start) {
      s.at_start = false;
      if (byte == kFormFeed) continue;
    }
    if (s.cr_held) {
      s.cr_held = false;
      if (byte == kLF) {
        put_text(s, kLF, out);
        continue;
      }
      put_text(s, kCR, out);
    }
    if (s.pause_held) {
      s.pause_held = false;
      put_text(s, kPause, out);
    }
    take(s, byte, out);
  }
}

void write_tail(PageState& s, std::string& out) {
  if (s.cr_held) put_text(s, kCR, out);
  s.cr_held = false;
  if (s.escape == 1) put_text(s, kEscape, out);
  s.escape = 0;
  s.pause_held = false;  // the pause code that ends the screen
  if (s.span_open) out += "</span>";
  s.span_open = false;
  out += "</pre>\n</body>\n</html>\n";
}

std::string page_of(std::string_view screen) {
  std::string out;
  write_head(page_title(screen), out);
  PageState state;
  convert_bytes(state, screen, out);
  write_tail(state, out);
  return out;
}

}  // namespace screen_page

#include "platform/name_rules.h"

#include <algorithm>

namespace platform {

namespace {

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c; }

bool dot_or_dot_dot(std::string_view name) { return name == "." || name == ".."; }

// The key under which the highest number of aliases "start~N" with N of
// `digits` digits is kept.
std::string alias_key(std::string_view start, size_t digits) {
  std::string key(1, static_cast<char>('0' + digits));
  key += start;
  return key;
}

constexpr size_t kMostDigits = 7;  // "~" and the number fill 8 characters at the most

// The characters of a hashed name, five bits each.
constexpr std::string_view kHashCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

// Characters that a hashed name shows as "_".
bool shown_as_underscore(unsigned char c) {
  return c >= 0x80 || std::string_view("*?<>|\"+=,;[] ~.").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

char upper_case(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_but_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_case(a[i]) != upper_case(b[i])) return false;
  return true;
}

bool in_short_form(std::string_view name) {
  if (name.empty() || name.find(' ') != std::string_view::npos) return false;
  size_t dot = name.find('.');
  size_t base = dot == std::string_view::npos ? name.size() : dot;
  size_t ext = dot == std::string_view::npos ? 0 : name.size() - dot - 1;
  return base <= 8 && ext <= 3;
}

std::string next_short_name(ShortNames& names, std::string_view host_name) {
  if (dot_or_dot_dot(host_name)) return std::string(host_name);
  std::string t;
  t.reserve(host_name.size());
  bool alias = false;
  for (char c : host_name) {
    if (c == ' ') alias = true;
    else t += upper_case(c);
  }
  size_t dot = t.find('.');
  if (dot != std::string::npos && t.size() - dot - 1 > 3) {
    alias = true;
    t.erase(0, std::min(t.find_first_not_of('.'), t.size()));
    dot = t.find('.');
  }
  size_t base = dot == std::string::npos ? t.size() : dot;
  alias = alias || base > 8 || names.given.count(t) > 0;
  if (!alias) {
    names.given.insert(t);
    return t;
  }

  // The number: one more than the highest given to an alias of the same
  // start, the start being as long as that alias's number leaves room for.
  uint32_t number = 1;
  for (size_t digits = 1; digits <= kMostDigits; ++digits) {
    auto it = names.highest.find(alias_key(t.substr(0, std::min(base, kMostDigits - digits)), digits));
    if (it != names.highest.end() && it->second >= number) number = it->second + 1;
  }
  std::string digits = std::to_string(number);
  std::string start = t.substr(0, std::min(base, kMostDigits - std::min(digits.size(), kMostDigits)));
  uint32_t& highest = names.highest[alias_key(start, digits.size())];
  highest = std::max(highest, number);
  std::string alias_name = start + "~" + digits;
  if (dot != std::string::npos) alias_name += t.substr(t.rfind('.'), 4);
  names.given.insert(alias_name);
  return alias_name;
}

std::vector<std::string> short_names_of(const std::vector<std::string>& listing) {
  ShortNames names;
  std::vector<std::string> out;
  out.reserve(listing.size());
  for (const std::string& entry : listing) out.push_back(next_short_name(names, entry));
  return out;
}

std::string hashed_short_name(std::string_view host_name) {
  if (host_name.empty()) return {};
  const auto* b = reinterpret_cast<const unsigned char*>(host_name.data());
  size_t n = host_name.size();
  uint16_t hash = 0xBEEF;
  for (size_t i = 0; i + 1 < n; ++i)
    hash = static_cast<uint16_t>((hash << 3) ^ (hash >> 5) ^ lower(b[i]) ^ (lower(b[i + 1]) << 8));
  hash = static_cast<uint16_t>((hash << 3) ^ (hash >> 5) ^ lower(b[n - 1]));

  // The extension starts at the last dot that is neither the first nor the
  // last character.
  size_t ext = n;
  for (size_t i = 1; i + 1 < n; ++i)
    if (b[i] == '.') ext = i;
  std::string out;
  for (size_t i = 0; i < 4 && i < ext; ++i) out += shown_as_underscore(b[i]) ? '_' : upper_case(static_cast<char>(b[i]));
  out.resize(5, '~');
  out += kHashCharacters[(hash >> 10) & 0x1F];
  out += kHashCharacters[(hash >> 5) & 0x1F];
  out += kHashCharacters[hash & 0x1F];
  if (ext < n) {
    out += '.';
    for (size_t i = ext + 1; i < ext + 4 && i < n; ++i)
      out += shown_as_underscore(b[i]) ? '_' : upper_case(static_cast<char>(b[i]));
  }
  return out;
}

EntryChoice start_choice(std::string_view asked) {
  EntryChoice c;
  c.asked = std::string(asked);
  for (char ch : asked) c.upper += upper_case(ch);
  c.short_form = in_short_form(asked);
  c.alias_form = c.short_form && asked.find('~') != std::string_view::npos;
  size_t base = std::min(c.upper.find('.'), c.upper.size());
  c.hashed_form = c.alias_form && base == 8 && c.upper[4] == '~' &&
                  std::all_of(c.upper.begin() + 5, c.upper.begin() + 8,
                              [](char ch) { return kHashCharacters.find(ch) != std::string_view::npos; });
  return c;
}

bool offer_entry(EntryChoice& c, std::string_view host_name) {
  size_t here = c.offered++;
  if (dot_or_dot_dot(host_name)) return false;
  if (c.alias_form) {
    // Aliases depend on every entry listed before: each gets its short name.
    if (next_short_name(c.names, host_name) == c.upper ||
        (c.hashed_form && hashed_short_name(host_name) == c.upper)) {
      c.chosen = here;
      return true;
    }
    return false;
  }
  if (c.short_form) {
    // Without a "~" the name can only be an entry's own name in upper case,
    // and the first entry so spelled has it: no other short name is needed.
    if (same_but_case(host_name, c.upper)) {
      c.chosen = here;
      return true;
    }
    return false;
  }
  if (host_name == c.asked) {
    c.chosen = here;
    return true;
  }
  if (c.chosen == SIZE_MAX && same_but_case(host_name, c.asked)) c.chosen = here;
  return false;
}

size_t choose_entry(const std::vector<std::string>& listing, std::string_view asked) {
  EntryChoice c = start_choice(asked);
  for (const std::string& entry : listing)
    if (offer_entry(c, entry)) break;
  return c.chosen;
}

}  // namespace platform

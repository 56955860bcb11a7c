/*
 * Walks a string from front to back, one character at a time, and builds a copy in which whatever
 * a terminal might act on is spelled out in hex. printable settles ASCII by the first byte, asks
 * utf8_length about anything from 0x80 up, and lets escape write the replacements.
 */
#include "terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace vistrel_locate {

namespace {

void escape(std::uint8_t byte, std::string& out) {
  // Exactly the backslash, the x, two hex digits and the closing NUL.
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

// Length of the valid UTF-8 sequence at `at` (overlong forms, surrogates and code points
// past U+10FFFF refused), 0 when there is none.
std::size_t utf8_length(const std::string& s, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  // Has to precede the loop, which reads by index: a sequence cut off by the end of the string
  // counts as invalid.
  if (at + length > s.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
      (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
    return 0;
  }
  return length;
}

}  // namespace

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      escape(byte, out);
      ++i;
    } else if (byte < 0x80) {
      out += text[i++];
    } else if (const std::size_t length = utf8_length(text, i); length == 0) {
      // Only one byte is consumed, so what follows a broken sequence is examined afresh: E2 41
      // becomes \xe2 and then A.
      escape(byte, out);
      ++i;
    } else if (length == 2 && byte == 0xC2 && static_cast<std::uint8_t>(text[i + 1]) < 0xA0) {
      // U+0080 ... U+009F: the C1 controls, which some terminals obey.
      escape(byte, out);
      escape(static_cast<std::uint8_t>(text[i + 1]), out);
      i += 2;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace vistrel_locate

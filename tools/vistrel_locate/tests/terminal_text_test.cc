/*
 * Checks that printable() spells control bytes and malformed UTF-8 as visible \xNN text, one
 * escape per byte, and leaves other text unchanged.
 */
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "terminal_text.h"

using namespace vistrel_locate;

TEST(TerminalText, EscapesWhatATerminalWouldObey) {
  // A hex escape takes in every hex digit after it, so literals are split before "31m"; the NUL
  // case passes its length, 3, or the string would end at "a".
  const std::pair<std::string, std::string> cases[] = {
      {"photos/a b.jpg", "photos/a b.jpg"},
      {"a\x1b[31mred.jpg", "a\\x1b[31mred.jpg"},             // colour
      {"a\x1b]0;title\x07.jpg", "a\\x1b]0;title\\x07.jpg"},  // window title
      {std::string("a\0b", 3), "a\\x00b"},
      {"line\nbreak\r\t.jpg", "line\\x0abreak\\x0d\\x09.jpg"},
      {"del\x7f.jpg", "del\\x7f.jpg"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},  // UTF-8 kept
      {"csi\xc2\x9b"
       "31m.jpg",
       "csi\\xc2\\x9b31m.jpg"},  // C1 control as UTF-8
      {"raw\x9b"
       "31m.jpg",
       "raw\\x9b31m.jpg"},                      // C1 control as a raw byte
      {"latin1 \xe9.jpg", "latin1 \\xe9.jpg"},  // not UTF-8
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(printable(text), shown);
}

#include "veskar/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf, RoundTripsEveryPlane) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE";  // a, e-acute, euro sign, a game pad
  const std::u16string wide = veskar::utf8_to_utf16(text);
  EXPECT_EQ(wide, (std::u16string{u'a', 0xE9, 0x20AC, 0xD83C, 0xDFAE}));
  EXPECT_EQ(veskar::utf16_to_utf8(wide), text);
}

TEST(Utf, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  } cases[] = {
      {"\xC3", u"\uFFFD"},          // truncated sequence
      {"\xC0\xAF", u"\uFFFD"},      // overlong form
      {"\xED\xA0\x80", u"\uFFFD"},  // encoded surrogate
      {"\xFF"
       "a",
       u"\uFFFDa"},  // invalid lead byte, next byte kept
  };
  for (const auto &c : cases) EXPECT_EQ(veskar::utf8_to_utf16(c.utf8), c.expected) << c.utf8.size();
  EXPECT_EQ(veskar::utf16_to_utf8(std::u16string{0xD800, u'x'}), "\xEF\xBF\xBDx");
}

}  // namespace

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "app/subtitle/html_entities.h"
#include "app/subtitle/subtitle.h"

namespace dabori {
namespace {

struct ReferenceCase {
  const char* input;
  const char* expected;
};

void expect_decoded(std::initializer_list<ReferenceCase> cases) {
  for (const ReferenceCase& c : cases) EXPECT_EQ(decode_html_references(c.input), c.expected) << c.input;
}

TEST(DecodeReferences, Named) {
  expect_decoded({
      {"New &amp; fresh", "New & fresh"},
      {"&AMP;&quot;&apos;", "&\"'"},
      {"&hellip;&lang;&rang;", "\u2026\u27E8\u27E9"},
      {"&NotEqualTilde;", "\u2242\u0338"},           // two code points
      {"a&nbsp;b", "a\u00A0b"},
      {"가&amp;나", "가&나"},
  });
}

// The legacy names need no ";", and the longest name the text begins with wins.
TEST(DecodeReferences, LegacyAndLongestMatch) {
  expect_decoded({
      {"&amp", "&"},
      {"&lt b &gt", "< b >"},
      {"Tom&ampJerry", "Tom&Jerry"},
      {"&copy2024", "\u00A92024"},
      {"&notit;", "\u00ACit;"},
      {"&notin;", "\u2209"},
      {"&notin", "\u00ACin"},       // "notin" exists only with ";"
      {"&hellip", "&hellip"},       // not a legacy name
  });
}

TEST(DecodeReferences, NotReferences) {
  expect_decoded({
      {"&foo;", "&foo;"},
      {"&Amp;", "&Amp;"},           // names are case-sensitive
      {"R&D", "R&D"},
      {"a & b", "a & b"},
      {"&", "&"},
      {"&;", "&;"},
      {"&&amp;", "&&"},
      {"&#;", "&#;"},
      {"&#x;", "&#x;"},
      {"&#xg", "&#xg"},
      {"&#", "&#"},
  });
}

TEST(DecodeReferences, Numeric) {
  expect_decoded({
      {"&#65;&#66", "AB"},
      {"&#x41;&#X42;&#x43", "ABC"},
      {"&#0065;", "A"},
      {"&#xAC00;&#44033;", "가각"},
      {"&#x1F600;", "\U0001F600"},
      {"&#38;amp;", "&amp;"},       // decoded once only
      {"&#65x", "Ax"},
  });
}

// The standard's replacements: U+FFFD for null, surrogates and numbers past Unicode;
// windows-1252 for C1 controls, whose five unassigned bytes stay as they are.
TEST(DecodeReferences, InvalidCodePoints) {
  expect_decoded({
      {"&#0;", "\uFFFD"},
      {"&#xD800;", "\uFFFD"},
      {"&#xDFFF;", "\uFFFD"},
      {"&#x110000;", "\uFFFD"},
      {"&#99999999999999999999999;", "\uFFFD"},
      {"&#xFFFFFFFFFFFFFFFFFF;", "\uFFFD"},
      {"&#x10FFFF;", "\U0010FFFF"},
      {"&#x80;", "\u20AC"},
      {"&#150;&#151;", "\u2013\u2014"},
      {"&#x9F;", "\u0178"},
      {"&#x81;", "\u0081"},
      {"&#x9D;", "\u009D"},
      {"&#xA0;", "\u00A0"},
      {"&#xFFFF;", "\uFFFF"},
      {"&#1;", "\x01"},
  });
}

// The look-up is a binary search: it needs the generated table in bytewise order.
TEST(NamedReferenceTable, IsSortedAndHoldsBothForms) {
  ASSERT_GT(NAMED_REFERENCE_COUNT, 2000u);
  for (std::size_t i = 1; i < NAMED_REFERENCE_COUNT; ++i)
    ASSERT_LT(NAMED_REFERENCES[i - 1].name, NAMED_REFERENCES[i].name) << NAMED_REFERENCES[i].name;
  EXPECT_EQ(decode_html_references("&Aacute;&Aacute"), "\u00C1\u00C1");
}

}  // namespace
}  // namespace dabori

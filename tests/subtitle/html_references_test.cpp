#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/subtitle/html_entities.h"
#include "app/subtitle/subtitle.h"

namespace dabori {
namespace {

struct ReferenceCase {
  const char* input;
  const char* expected;
};

class DecodeReferences : public testing::TestWithParam<ReferenceCase> {};

TEST_P(DecodeReferences, AsAnHtmlParserInText) {
  EXPECT_EQ(decode_html_references(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Named, DecodeReferences, testing::Values(
    ReferenceCase{"New &amp; fresh", "New & fresh"},
    ReferenceCase{"&AMP;&quot;&apos;", "&\"'"},
    ReferenceCase{"&hellip;&lang;&rang;", "\u2026\u27E8\u27E9"},
    ReferenceCase{"&NotEqualTilde;", "\u2242\u0338"},           // two code points
    ReferenceCase{"a&nbsp;b", "a\u00A0b"},
    ReferenceCase{"가&amp;나", "가&나"}));

// The legacy names need no ";", and the longest name the text begins with wins.
INSTANTIATE_TEST_SUITE_P(LegacyAndLongestMatch, DecodeReferences, testing::Values(
    ReferenceCase{"&amp", "&"},
    ReferenceCase{"&lt b &gt", "< b >"},
    ReferenceCase{"Tom&ampJerry", "Tom&Jerry"},
    ReferenceCase{"&copy2024", "\u00A92024"},
    ReferenceCase{"&notit;", "\u00ACit;"},
    ReferenceCase{"&notin;", "\u2209"},
    ReferenceCase{"&notin", "\u00ACin"},       // "notin" exists only with ";"
    ReferenceCase{"&hellip", "&hellip"}));     // not a legacy name

INSTANTIATE_TEST_SUITE_P(NotReferences, DecodeReferences, testing::Values(
    ReferenceCase{"&foo;", "&foo;"},
    ReferenceCase{"&Amp;", "&Amp;"},           // names are case-sensitive
    ReferenceCase{"R&D", "R&D"},
    ReferenceCase{"a & b", "a & b"},
    ReferenceCase{"&", "&"},
    ReferenceCase{"&;", "&;"},
    ReferenceCase{"&&amp;", "&&"},
    ReferenceCase{"&#;", "&#;"},
    ReferenceCase{"&#x;", "&#x;"},
    ReferenceCase{"&#xg", "&#xg"},
    ReferenceCase{"&#", "&#"}));

INSTANTIATE_TEST_SUITE_P(Numeric, DecodeReferences, testing::Values(
    ReferenceCase{"&#65;&#66", "AB"},
    ReferenceCase{"&#x41;&#X42;&#x43", "ABC"},
    ReferenceCase{"&#0065;", "A"},
    ReferenceCase{"&#xAC00;&#44033;", "가각"},
    ReferenceCase{"&#x1F600;", "\U0001F600"},
    ReferenceCase{"&#38;amp;", "&amp;"},       // decoded once only
    ReferenceCase{"&#65x", "Ax"}));

// The standard's replacements: U+FFFD for null, surrogates and numbers past Unicode;
// windows-1252 for C1 controls, whose five unassigned bytes stay as they are.
INSTANTIATE_TEST_SUITE_P(InvalidCodePoints, DecodeReferences, testing::Values(
    ReferenceCase{"&#0;", "\uFFFD"},
    ReferenceCase{"&#xD800;", "\uFFFD"},
    ReferenceCase{"&#xDFFF;", "\uFFFD"},
    ReferenceCase{"&#x110000;", "\uFFFD"},
    ReferenceCase{"&#99999999999999999999999;", "\uFFFD"},
    ReferenceCase{"&#xFFFFFFFFFFFFFFFFFF;", "\uFFFD"},
    ReferenceCase{"&#x10FFFF;", "\U0010FFFF"},
    ReferenceCase{"&#x80;", "\u20AC"},
    ReferenceCase{"&#150;&#151;", "\u2013\u2014"},
    ReferenceCase{"&#x9F;", "\u0178"},
    ReferenceCase{"&#x81;", "\u0081"},
    ReferenceCase{"&#x9D;", "\u009D"},
    ReferenceCase{"&#xA0;", "\u00A0"},
    ReferenceCase{"&#xFFFF;", "\uFFFF"},
    ReferenceCase{"&#1;", "\x01"}));

// The look-up is a binary search: it needs the generated table in bytewise order.
TEST(NamedReferenceTable, IsSortedAndHoldsBothForms) {
  ASSERT_GT(NAMED_REFERENCE_COUNT, 2000u);
  for (std::size_t i = 1; i < NAMED_REFERENCE_COUNT; ++i)
    ASSERT_LT(std::strcmp(NAMED_REFERENCES[i - 1].name, NAMED_REFERENCES[i].name), 0) << NAMED_REFERENCES[i].name;
  EXPECT_EQ(decode_html_references("&Aacute;&Aacute"), "\u00C1\u00C1");
}

}  // namespace
}  // namespace dabori

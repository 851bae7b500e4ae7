#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/vt/code_page.h"
#include "platform/vt/key_decoder.h"
#include "support/named_case.h"

namespace platform::vt {

// The steps by name in the failure messages.
void PrintTo(Utf8Decoder::Step step, std::ostream* out) {
  constexpr const char* names[] = {"ascii", "pending", "complete", "malformed", "stray", "broken"};
  *out << names[static_cast<int>(step)];
}

}  // namespace platform::vt

namespace {

using platform::vt::Utf8Decoder;
using Step = Utf8Decoder::Step;

constexpr Step pending = Step::pending;
constexpr Step complete = Step::complete;
constexpr Step malformed = Step::malformed;
constexpr Step stray = Step::stray;

// One byte string as UTF-8 from outside: the decoder's step for each byte,
// and the code page text that the arguments make of it. A typed key follows
// from the code page text: each byte of the upper half is one; a "?" is none.
struct FormCase : test_support::NamedCase {
  std::string bytes;
  std::vector<Step> steps;
  std::string code_page;
};

const std::vector<FormCase> form_cases = {
    // The shortest forms are characters, so that the cases below that are
    // none fail for their form and not for what they stand for.
    {"CedillaShortest", "\xc3\xa7", {pending, complete}, "\x87"},
    {"LightShadeShortest", "\xe2\x96\x91", {pending, pending, complete}, "\xb0"},
    {"SmallestThreeByte", "\xe0\xa0\x80", {pending, pending, complete}, "?"},
    {"SmallestFourByte", "\xf0\x90\x80\x80", {pending, pending, pending, complete}, "?"},
    {"LastBeforeSurrogates", "\xed\x9f\xbf", {pending, pending, complete}, "?"},
    {"FirstAfterSurrogates", "\xee\x80\x80", {pending, pending, complete}, "?"},
    {"LastCodePoint", "\xf4\x8f\xbf\xbf", {pending, pending, pending, complete}, "?"},
    // Overlong forms: a character in more bytes than it needs. The two-byte
    // ones have lead bytes that start nothing, so each byte counts alone.
    {"OverlongTwoByteLetter", "\xc1\xa7", {stray, stray}, "??"},
    {"OverlongTwoByteNul", "\xc0\x80", {stray, stray}, "??"},
    {"OverlongThreeByteLetter", "\xe0\x80\xa7", {pending, pending, malformed}, "?"},
    {"OverlongThreeByteCedilla", "\xe0\x83\xa7", {pending, pending, malformed}, "?"},
    {"OverlongThreeByteLargest", "\xe0\x9f\xbf", {pending, pending, malformed}, "?"},
    {"OverlongFourByteLetter", "\xf0\x80\x80\xa7", {pending, pending, pending, malformed}, "?"},
    {"OverlongFourByteCedilla", "\xf0\x80\x83\xa7", {pending, pending, pending, malformed}, "?"},
    {"OverlongFourByteLightShade", "\xf0\x82\x96\x91", {pending, pending, pending, malformed}, "?"},
    {"OverlongFourByteLargest", "\xf0\x8f\xbf\xbf", {pending, pending, pending, malformed}, "?"},
    // Surrogates are halves of UTF-16 pairs, never characters of their own.
    {"FirstSurrogate", "\xed\xa0\x80", {pending, pending, malformed}, "?"},
    {"LastHighSurrogate", "\xed\xaf\xbf", {pending, pending, malformed}, "?"},
    {"FirstLowSurrogate", "\xed\xb0\x80", {pending, pending, malformed}, "?"},
    {"LastSurrogate", "\xed\xbf\xbf", {pending, pending, malformed}, "?"},
    {"SurrogatePair",
     "\xed\xa0\xbd\xed\xb8\x80",
     {pending, pending, malformed, pending, pending, malformed},
     "??"},
    // Above U+10FFFF: a lead byte that could start it, and those that cannot.
    {"AboveLastCodePoint", "\xf4\x90\x80\x80", {pending, pending, pending, malformed}, "?"},
    {"LargestAfterF4", "\xf4\xbf\xbf\xbf", {pending, pending, pending, malformed}, "?"},
    {"LeadF5", "\xf5\x80\x80\x80", {stray, stray, stray, stray}, "????"},
    {"LeadF7", "\xf7\xbf\xbf\xbf", {stray, stray, stray, stray}, "????"},
    {"FiveByteForm", "\xf8\x88\x80\x80\x80", {stray, stray, stray, stray, stray}, "?????"},
};

class Utf8FormTest : public testing::TestWithParam<FormCase> {};

TEST_P(Utf8FormTest, DecoderStepsThroughEachByte) {
  const FormCase& c = GetParam();
  Utf8Decoder decoder;
  std::vector<Step> steps;
  for (const char byte : c.bytes) steps.push_back(decoder.feed(static_cast<std::uint8_t>(byte)));
  EXPECT_EQ(steps, c.steps);
  EXPECT_FALSE(decoder.pending());
}

TEST_P(Utf8FormTest, ArgumentsInTheCodePage) {
  // ASCII on both sides: nothing of the neighbours is taken with the form.
  const FormCase& c = GetParam();
  EXPECT_EQ(platform::vt::code_page_from_utf8("1" + c.bytes + "2"), "1" + c.code_page + "2");
}

TEST_P(Utf8FormTest, TypedKeysInTheCodePage) {
  // Typed one byte at a time, as a terminal's keys are read.
  const FormCase& c = GetParam();
  const std::string typed = "1" + c.bytes + "2";
  platform::vt::KeyDecoder decoder;
  std::vector<platform::InputEvent> events;
  for (const char byte : typed) {
    const auto value = static_cast<std::uint8_t>(byte);
    decoder.feed(std::span(&value, 1), events);
  }
  decoder.finish(events);
  std::string characters;
  for (const platform::InputEvent& event : events) {
    if (event.type == platform::InputEvent::Type::key && event.key_down) {
      characters.push_back(static_cast<char>(event.character));
    }
  }
  std::string expected = "1";
  for (const char byte : c.code_page) {
    if (static_cast<std::uint8_t>(byte) >= 0x80) expected.push_back(byte);
  }
  expected.push_back('2');
  EXPECT_EQ(characters, expected);
}

INSTANTIATE_TEST_SUITE_P(Forms, Utf8FormTest, testing::ValuesIn(form_cases),
                         testing::PrintToStringParamName());

}  // namespace

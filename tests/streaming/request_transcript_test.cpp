// One request's transcript over its results: revisions replace, restarts keep.
#include "speech/request_transcript.h"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using speech::PlatformResult;
using speech::TranscriptSegment;

// A result whose words are given as {word, start, end} in seconds; its text is
// the words joined, unless given.
PlatformResult words(std::vector<std::tuple<std::string, double, double>> timed, std::string text = "") {
  PlatformResult result;
  std::vector<std::string> texts;
  for (auto& [word, start, end] : timed) {
    // Segments keep a start and a duration, so {"b", .5, 1} becomes start .5 and duration .5; the
    // transcript's last word end is start plus duration again.
    result.segments.push_back(TranscriptSegment{word, start, end - start});
    texts.push_back(word);
  }
  // An empty text argument falls back to the joined words, so only a non-empty text can give
  // formatting the words lack, as in FormattingKeptOnRestart.
  result.formattedString = text.empty() ? speech::joinTexts(texts) : text;
  return result;
}

// A result with a formatted string but no timed segments, used both for empty results and for text
// that has no word times.
PlatformResult textOnly(std::string text) {
  PlatformResult result;
  result.formattedString = std::move(text);
  return result;
}

struct Case {
  const char* name;
  std::vector<PlatformResult> results;
  std::string text;
  // Expected end of the last timed word; nullopt where no result carried segments, as in
  // TextWithoutTimesReplaced and Nothing.
  std::optional<double> lastWordEnd;
};

// clang-format off
const Case kCases[] = {
    {"GrowingRevision", {words({{"a", 0, .5}}), words({{"a", 0, .5}, {"b", .5, 1}})}, "a b", 1.0},
    {"RecentWordsRewritten",
     {words({{"I", 0, .2}, {"scream", .2, .8}}), words({{"Ice", 0, .4}, {"cream", .4, .8}})}, "Ice cream", .8},
    {"WordsMergedKeepTheirStart",
     {words({{"to", 0, .2}, {"day", .2, .5}, {"is", .5, .7}}), words({{"today", 0, .5}, {"is", .5, .7}})},
     "today is", .7},
    {"RestartAfterPause",
     {words({{"hello", 0, .5}, {"world", .5, 1}}), words({{"again", 1.5, 2}})}, "hello world again", 2.0},
    {"RestartTouchingLastWord", {words({{"a", 0, 1}}), words({{"b", 1, 2}})}, "a b", 2.0},
    {"RestartDuringSpeechKeepsWordsBeforeIt",
     {words({{"a", 0, 1}, {"b", 1, 2}, {"c", 2, 3}}), words({{"d", 2.8, 3.5}})}, "a b d", 3.5},
    {"FormattingKeptOnRestart",
     {words({{"Hello,", 0, .5}, {"world.", .5, 1}}, "Hello, world."), words({{"Again.", 2, 2.5}})},
     "Hello, world. Again.", 2.5},
    {"TwoRestarts", {words({{"a", 0, 1}}), words({{"b", 2, 3}}), words({{"c", 4, 5}})}, "a b c", 5.0},
    {"EmptyResultKeepsText", {words({{"a", 0, 1}, {"b", 1, 2}}), textOnly("")}, "a b", 2.0},
    {"EmptyResultThenRestart", {words({{"a", 0, 1}}), textOnly(""), words({{"c", 3, 4}})}, "a c", 4.0},
    {"EmptyResultThenRevision", {words({{"a", 0, 1}}), textOnly(""), words({{"a", 0, 1}, {"b", 1, 2}})}, "a b", 2.0},
    {"TextWithoutTimesReplaced", {textOnly("abc"), textOnly("abd")}, "abd", std::nullopt},
    {"Nothing", {}, "", std::nullopt},
};
// clang-format on

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RequestTranscriptCase : public testing::TestWithParam<Case> {};

TEST_P(RequestTranscriptCase, Text) {
  speech::RequestTranscript transcript;
  // Results are taken in the listed order, because each one is judged against what came before: in
  // RestartAfterPause the second result starts at 1.5 s, after the first ended at 1, and both are
  // kept.
  for (const PlatformResult& result : GetParam().results) transcript.take(result);
  EXPECT_EQ(transcript.text(), GetParam().text);
  EXPECT_EQ(transcript.lastWordEnd(), GetParam().lastWordEnd);
}

// The generator reports each instance by its case name, so every name in kCases must be unique and
// a valid test name.
INSTANTIATE_TEST_SUITE_P(Cases, RequestTranscriptCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Empty pieces add no separator: {"", "a", "", "b c", ""} gives "a b c", with no leading or
// trailing space.
TEST(JoinTexts, OneSpaceBetweenNonEmptyPieces) {
  EXPECT_EQ(speech::joinTexts({}), "");
  EXPECT_EQ(speech::joinTexts({""}), "");
  EXPECT_EQ(speech::joinTexts({"", "a", "", "b c", ""}), "a b c");
  EXPECT_EQ(speech::joinTexts({"Hello.", "World"}), "Hello. World");
}

}  // namespace

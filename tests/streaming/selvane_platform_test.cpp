// Dictations of three minutes through selvane-scripted playing the platform's
// requests (a limit on each request's audio, a transcript that starts again):
// the result handler must still see one dictation, with every second's word
// once and in order, and the requests must hear every sample.
#include <signal.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "files.h"
#include "process.h"

namespace {

using nlohmann::json;
using test_support::Clock;

constexpr size_t kSeconds = 180;
constexpr size_t kRate = 16000;

enum class Audio {
  kBursts,  // speech-like: bursts of 0.4 to 3 s with pauses of 0.1 to 1.2 s of faint noise
  kSteady,  // no pause at all
};

std::vector<int16_t> dictation(Audio kind) {
  std::vector<int16_t> samples;
  uint32_t state = 2026;
  const auto next = [&state](uint32_t range) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % range;
  };
  const auto noise = [&](size_t count, int amplitude) {
    for (size_t i = 0; i < count && samples.size() < kSeconds * kRate; ++i) {
      samples.push_back(static_cast<int16_t>(static_cast<int>(next(2 * amplitude + 1)) - amplitude));
    }
  };
  while (samples.size() < kSeconds * kRate) {
    if (kind == Audio::kSteady) {
      noise(kSeconds * kRate, 8000);
    } else {
      noise(kRate * 4 / 10 + next(kRate * 26 / 10), 8000);
      noise(kRate / 10 + next(kRate * 11 / 10), 30);
    }
  }
  return samples;
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  size_t from = 0;
  while (from < text.size()) {
    const size_t space = text.find(' ', from);
    words.push_back(text.substr(from, space == std::string::npos ? std::string::npos : space - from));
    from = space == std::string::npos ? text.size() : space + 1;
  }
  return words;
}

// Whether the words of text begin the words of whole.
bool beginsWith(const std::string& whole, const std::string& text) {
  const std::vector<std::string> all = wordsOf(whole), some = wordsOf(text);
  return some.size() <= all.size() && std::equal(some.begin(), some.end(), all.begin());
}

std::string allWords() {
  std::string words;
  for (size_t n = 0; n < kSeconds; ++n) words += (n == 0 ? "s" : " s") + std::to_string(n);
  return words;
}

struct Case {
  const char* name;
  json platform;
  Audio audio;
  bool recordsInput;  // every request hears all it is given (no request reaches the limit)
};

// clang-format off
const Case kCases[] = {
    {"Bursts", {{"limitSeconds", 60}}, Audio::kBursts, true},
    {"NoPause", {{"limitSeconds", 60}}, Audio::kSteady, true},
    {"BurstsWithResets", {{"limitSeconds", 60}, {"resetEverySeconds", 7}}, Audio::kBursts, true},
    {"NoPauseWithResets", {{"limitSeconds", 60}, {"resetEverySeconds", 4.5}}, Audio::kSteady, true},
    {"ShortLimitEndsWithFinal", {{"limitSeconds", 20}}, Audio::kBursts, false},
    {"ShortLimitEndsWith1110", {{"limitSeconds", 25}, {"limitEnds", 1110}, {"resetEverySeconds", 6}},
     Audio::kBursts, false},
    {"ShortLimitEndsWith216NoPause", {{"limitSeconds", 15.5}, {"limitEnds", 216}}, Audio::kSteady, false},
    // Between the search for a pause and the latest cut: the limit comes while the
    // audio after 40 s is held back, or while the cut hands it over.
    {"LimitWhileCutIsSought", {{"limitSeconds", 45}, {"resetEverySeconds", 3}}, Audio::kSteady, false},
    {"LimitWhileCutIsSoughtBursts", {{"limitSeconds", 43}, {"limitEnds", 1110}}, Audio::kBursts, false},
};
// clang-format on

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct Dictation {
  int status = -1;
  std::vector<json> events;
  std::string diagnostics;
  std::vector<float> recorded;
};

// Runs selvane-scripted on the audio, written as fast as it is taken, with the
// events read meanwhile.
Dictation runDictation(const std::vector<std::string>& script, const std::vector<int16_t>& audio) {
  test_support::TempDir dir;
  const std::string record = dir.file("heard.f32");
  {
    std::ofstream out(dir.file("script.jsonl"));
    out << json{{"recordAudio", record}}.dump() << "\n";
    for (const auto& line : script) out << line << "\n";
  }
  test_support::Child child =
      test_support::spawn(SELVANE_SCRIPTED, {}, {"SELVANE_SCRIPT=" + dir.file("script.jsonl")});
  Dictation run;
  if (child.pid <= 0) return run;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  std::thread host([&] {
    test_support::writeAll(child.stdinFd,
                           std::string(reinterpret_cast<const char*>(audio.data()), audio.size() * 2));
    close(child.stdinFd);
  });
  std::map<int, std::string> output;
  const bool ended = test_support::readToEnd({child.stdoutFd, child.stderrFd}, output, deadline);
  run.status = test_support::waitForExit(child.pid, deadline);
  host.join();
  EXPECT_TRUE(ended) << "the process did not end";
  for (const auto& line : test_support::splitLines(output[child.stdoutFd])) {
    run.events.push_back(json::parse(line, nullptr, false));
  }
  run.diagnostics = output[child.stderrFd];
  const std::string bytes = test_support::readFile(record);
  run.recorded.resize(bytes.size() / sizeof(float));
  if (!run.recorded.empty()) std::memcpy(run.recorded.data(), bytes.data(), run.recorded.size() * sizeof(float));
  return run;
}

class SelvanePlatform : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_P(SelvanePlatform, EveryWordOnceInOrder) {
  const Case& c = GetParam();
  const std::vector<int16_t> audio = dictation(c.audio);
  const Dictation run = runDictation({json{{"platform", c.platform}}.dump()}, audio);

  EXPECT_EQ(run.status, 0) << run.diagnostics;
  ASSERT_FALSE(run.events.empty());
  size_t finals = 0;
  for (const json& event : run.events) {
    ASSERT_TRUE(event.is_object() && event.contains("isFinal")) << event;
    if (event["isFinal"].get<bool>()) ++finals;
  }
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(run.events.back(), (json{{"text", allWords()}, {"isFinal", true}}));
  // Partial results only ever grow: no word is taken back or lost on the way.
  std::string previous;
  for (size_t i = 0; i + 1 < run.events.size(); ++i) {
    const std::string text = run.events[i]["text"].get<std::string>();
    EXPECT_TRUE(beginsWith(text, previous)) << "'" << text << "' after '" << previous << "'";
    previous = text;
  }
  EXPECT_EQ(run.diagnostics,
            "[maribek] Authorization granted\n"
            "[maribek] Recognizer ready (supportsOnDeviceRecognition: true)\n"
            "[maribek] Recognition task started\n"
            "[maribek] Input EOF, ending audio\n"
            "[maribek] Final result received, exiting\n");

  if (c.recordsInput) {
    ASSERT_EQ(run.recorded.size(), audio.size());
    size_t differing = 0;
    for (size_t k = 0; k < audio.size(); ++k) {
      if (run.recorded[k] != static_cast<float>(audio[k]) / 32768.0f) ++differing;
    }
    EXPECT_EQ(differing, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SelvanePlatform, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The quota error 203 in the middle of a dictation ends the run as any error
// does, with the words so far as the fallback final.
TEST(SelvanePlatformErrors, QuotaErrorEndsRunWithWholeTextSoFar) {
  signal(SIGPIPE, SIG_IGN);
  const std::vector<int16_t> audio = dictation(Audio::kBursts);
  const Dictation run = runDictation(
      {json{{"platform", {{"limitSeconds", 30}}}}.dump(),
       json{{"at", "samples:" + std::to_string(100 * kRate)},
            {"error", {{"code", 203}, {"description", "Quota limit reached"}}}}
           .dump()},
      audio);
  EXPECT_EQ(run.status, 1);
  ASSERT_GE(run.events.size(), 3u);
  const json& error = run.events[run.events.size() - 2];
  EXPECT_EQ(error, (json{{"error", "recognition_error: Quota limit reached"}}));
  const json& final = run.events.back();
  ASSERT_TRUE(final.contains("text"));
  EXPECT_TRUE(final["isFinal"].get<bool>());
  const std::string text = final["text"].get<std::string>();
  EXPECT_EQ(text, run.events[run.events.size() - 3]["text"].get<std::string>()) << "the last partial";
  EXPECT_TRUE(beginsWith(allWords(), text)) << "not the words from s0 on, in order: " << text;
  EXPECT_FALSE(text.empty());
  EXPECT_NE(run.diagnostics.find("[maribek] Recognition error: Quota limit reached\n"), std::string::npos);
}

}  // namespace

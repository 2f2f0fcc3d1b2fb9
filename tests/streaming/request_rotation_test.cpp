// The request rotation against a fake platform: which audio each request is
// given, when it is ended, and what the result handler sees as the platform's
// requests report, end on their own, start their transcripts again or fail.
#include "speech/request_rotation.h"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using speech::kSamplesPerSecond;
using speech::PlatformResult;
using speech::RecognitionError;
using speech::TranscriptSegment;

uint64_t at(double seconds) { return static_cast<uint64_t>(seconds * kSamplesPerSecond + 0.5); }

struct FakeRequest {
  uint64_t firstSample = 0;
  uint64_t given = 0;  // samples appended
  bool ended = false;        // by the rotation
  bool endedOnItsOwn = false;  // the platform's limit, not yet reported
  speech::PlatformResultHandler handler;
};

// A rotation over a fake platform, with the main queue run by hand.
class Harness {
 public:
  // Audio in stretches of the given seconds, loud (speech) or silent.
  void speak(double seconds) { append(seconds, 0.3f); }
  void pause(double seconds) { append(seconds, 0.0f); }

  void append(double seconds, float amplitude) {
    std::vector<float> samples(at(seconds));
    for (float& s : samples) {
      noise_ = noise_ * 1664525u + 1013904223u;
      s = amplitude * (static_cast<float>(noise_ >> 8) / 8388608.0f - 1.0f);
    }
    dictation_.insert(dictation_.end(), samples.begin(), samples.end());
    // In pieces of a tenth of a second, as reads deliver them.
    for (size_t from = 0; from < samples.size(); from += 1600) {
      rotation_.appendAudio(samples.data() + from, std::min<size_t>(1600, samples.size() - from));
    }
    runMainQueue();
  }

  void endAudio() {
    rotation_.endAudio();
    runMainQueue();
  }

  // A result of request i with the words {word, start, end} in its own audio.
  void result(size_t i, std::vector<std::tuple<std::string, double, double>> words, bool isFinal = false) {
    PlatformResult result;
    std::vector<std::string> texts;
    for (auto& [word, start, end] : words) {
      result.segments.push_back(TranscriptSegment{word, start, end - start});
      texts.push_back(word);
    }
    result.formattedString = speech::joinTexts(texts);
    result.isFinal = isFinal;
    ASSERT_LT(i, requests_.size());
    requests_[i]->handler(&result, nullptr);
    runMainQueue();
  }

  void error(size_t i, long code, bool cancelled = false) {
    RecognitionError error{code, "error " + std::to_string(code), cancelled};
    ASSERT_LT(i, requests_.size());
    requests_[i]->handler(nullptr, &error);
    runMainQueue();
  }

  void start() { ASSERT_TRUE(rotation_.start()); }

  void runMainQueue() {
    while (!mainQueue_.empty()) {
      auto work = std::move(mainQueue_.front());
      mainQueue_.erase(mainQueue_.begin());
      work();
    }
  }

  // What the result handler was called with, in order.
  std::vector<std::string> calls_;
  std::vector<std::shared_ptr<FakeRequest>> requests_;  // in the order they were started
  bool platformFails_ = false;

  speech::RequestRotation rotation_{
      [this](uint64_t firstSample, speech::PlatformResultHandler handler) -> std::optional<speech::PlatformRequest> {
        if (platformFails_) return std::nullopt;
        auto request = std::make_shared<FakeRequest>();
        request->firstSample = firstSample;
        request->handler = std::move(handler);
        requests_.push_back(request);
        speech::PlatformRequest platform;
        platform.appendAudio = [this, request](const float* samples, size_t count) {
          EXPECT_FALSE(request->ended) << "audio after endAudio";
          const uint64_t from = request->firstSample + request->given;
          // Every sample is the dictation's own at its place.
          ASSERT_LE(from + count, dictation_.size());
          EXPECT_EQ(std::memcmp(samples, dictation_.data() + from, count * sizeof(float)), 0) << "at " << from;
          request->given += count;
        };
        platform.endAudio = [request] {
          EXPECT_FALSE(request->ended) << "endAudio twice";
          request->ended = true;
        };
        platform.hasEnded = [request] { return request->endedOnItsOwn; };
        return platform;
      },
      [this](const speech::RecognitionResult* result, const RecognitionError* error) {
        if (result != nullptr) calls_.push_back((result->isFinal ? "final: " : "partial: ") + result->formattedString);
        if (error != nullptr) calls_.push_back("error " + std::to_string(error->code));
      },
      [this](std::function<void()> work) { mainQueue_.push_back(std::move(work)); }};

  std::vector<float> dictation_;
  std::vector<std::function<void()>> mainQueue_;
  uint32_t noise_ = 1;
};

using Calls = std::vector<std::string>;

TEST(RequestRotation, ShortDictationIsOneRequest) {
  Harness h;
  h.start();
  h.speak(3);
  h.result(0, {{"hello", 0, 1}});
  h.result(0, {{"hello", 0, 1}, {"world", 1, 2}});
  h.endAudio();
  ASSERT_EQ(h.requests_.size(), 1u);
  EXPECT_TRUE(h.requests_[0]->ended);
  EXPECT_EQ(h.requests_[0]->given, at(3));
  h.result(0, {{"Hello", 0, 1}, {"world.", 1, 2}}, true);
  EXPECT_EQ(h.calls_, (Calls{"partial: hello", "partial: hello world", "final: Hello world."}));
}

TEST(RequestRotation, EmptyDictation) {
  Harness h;
  h.start();
  h.endAudio();
  ASSERT_EQ(h.requests_.size(), 1u);
  EXPECT_TRUE(h.requests_[0]->ended);
  h.result(0, {}, true);
  EXPECT_EQ(h.calls_, (Calls{"final: "}));
}

TEST(RequestRotation, CutAtPauseAfter40sHandsOverEverySampleOnce) {
  Harness h;
  h.start();
  h.speak(42);
  EXPECT_EQ(h.requests_[0]->given, at(40)) << "audio after 40 s waits for the cut";
  h.pause(0.5);
  ASSERT_EQ(h.requests_.size(), 2u);
  EXPECT_TRUE(h.requests_[0]->ended);
  EXPECT_EQ(h.requests_[0]->given, at(42.15));
  EXPECT_EQ(h.requests_[1]->firstSample, at(42.15));
  h.speak(20);
  EXPECT_EQ(h.requests_[1]->given, at(62.5) - at(42.15));
  h.result(1, {{"later", 1, 2}});
  h.result(0, {{"first", 0, 1}}, true);
  h.endAudio();
  EXPECT_TRUE(h.requests_[1]->ended);
  EXPECT_EQ(h.requests_[1]->given, at(62.5) - at(42.15));
  h.result(1, {{"later", 1, 2}, {"on", 2, 3}}, true);
  EXPECT_EQ(h.calls_, (Calls{"partial: later", "partial: first later", "final: first later on"}));
}

TEST(RequestRotation, CutAtQuietestPointBy50sWithoutPause) {
  Harness h;
  h.start();
  h.speak(45);
  h.append(0.1, 0.1f);  // the quietest 100 ms, and still no pause
  h.speak(5);
  ASSERT_EQ(h.requests_.size(), 2u);
  EXPECT_EQ(h.requests_[0]->given, at(45.05));
  EXPECT_EQ(h.requests_[1]->firstSample, at(45.05));
  EXPECT_EQ(h.requests_[1]->given, at(50.1) - at(45.05));
}

// The platform ends the live request on its own (its limit, a final or 1110 after
// a pause, a cancellation): the next request begins after the last word it
// recognized, with the audio kept since, and the text it had stays.
TEST(RequestRotation, PlatformEndsTaskOnItsOwn) {
  const std::vector<std::tuple<const char*, std::function<void(Harness&)>, Calls>> ends{
      {"final", [](Harness& h) { h.result(0, {{"A", 0, 5}, {"B", 5, 20}}, true); },
       {"partial: a b", "partial: A B", "partial: A B c", "final: A B c d"}},
      {"1110", [](Harness& h) { h.error(0, 1110); }, {"partial: a b", "partial: a b c", "final: a b c d"}},
      {"216", [](Harness& h) { h.error(0, 216, true); }, {"partial: a b", "partial: a b c", "final: a b c d"}},
      {"301", [](Harness& h) { h.error(0, 301, true); }, {"partial: a b", "partial: a b c", "final: a b c d"}},
      {"cancelled", [](Harness& h) { h.error(0, 42, true); }, {"partial: a b", "partial: a b c", "final: a b c d"}},
  };
  for (const auto& [name, end, calls] : ends) {
    SCOPED_TRACE(name);
    Harness h;
    h.start();
    h.speak(30);
    h.result(0, {{"a", 0, 5}, {"b", 5, 20}});
    end(h);
    ASSERT_EQ(h.requests_.size(), 2u);
    EXPECT_FALSE(h.requests_[0]->ended) << "the platform ended it; the rotation has nothing to end";
    EXPECT_EQ(h.requests_[1]->firstSample, at(20));
    EXPECT_EQ(h.requests_[1]->given, at(10));
    h.speak(5);
    EXPECT_EQ(h.requests_[1]->given, at(15));
    h.result(1, {{"c", 0, 3}});
    h.endAudio();
    EXPECT_TRUE(h.requests_[1]->ended);
    h.result(1, {{"c", 0, 3}, {"d", 12, 14}}, true);
    EXPECT_EQ(h.calls_, calls);
  }
}

// With no word to go by, the next request hears the ended one's audio again,
// once; when that too ends with nothing recognized, the stretch is taken as
// silence and the next request waits for new audio.
TEST(RequestRotation, EndWithoutWordsReplaysOnceThenMovesOn) {
  Harness h;
  h.start();
  h.speak(10);
  h.error(0, 1110);
  ASSERT_EQ(h.requests_.size(), 2u);
  EXPECT_EQ(h.requests_[1]->firstSample, 0u);
  EXPECT_EQ(h.requests_[1]->given, at(10));
  h.error(1, 1110);
  EXPECT_EQ(h.requests_.size(), 2u) << "no request until new audio comes";
  h.speak(2);
  ASSERT_EQ(h.requests_.size(), 3u);
  EXPECT_EQ(h.requests_[2]->firstSample, at(10));
  EXPECT_EQ(h.requests_[2]->given, at(2));
  h.endAudio();
  h.result(2, {{"x", 0, 1}}, true);
  EXPECT_EQ(h.calls_, (Calls{"final: x"}));
}

TEST(RequestRotation, TranscriptRestartInsideRequestKeepsEarlierWords) {
  Harness h;
  h.start();
  h.speak(10);
  h.result(0, {{"one", 0, 1}, {"two", 1, 2}});
  h.result(0, {{"three", 4, 5}});  // after a pause the platform started again
  h.endAudio();
  h.result(0, {{"three", 4, 5}, {"four", 5, 6}}, true);
  EXPECT_EQ(h.calls_, (Calls{"partial: one two", "partial: one two three", "final: one two three four"}));
}

TEST(RequestRotation, ErrorEndsDictationWithWholeTextAlreadyPartial) {
  Harness h;
  h.start();
  h.speak(42);
  h.pause(0.5);
  h.result(0, {{"a", 0, 1}}, true);
  h.result(1, {{"b", 0, 1}});
  h.error(1, 203);
  h.result(1, {{"b", 0, 1}, {"c", 1, 2}});  // nothing after the error
  h.endAudio();
  EXPECT_EQ(h.calls_, (Calls{"partial: a", "partial: a b", "error 203"}));
}

TEST(RequestRotation, WhatAFinishedRequestReportsLater) {
  const std::vector<std::tuple<long, bool, bool>> errors{
      // code, cancelled, ends the dictation
      {1110, false, false},
      {301, true, false},
      {216, true, false},
      {203, false, true},
  };
  for (const auto& [code, cancelled, endsRun] : errors) {
    SCOPED_TRACE(code);
    Harness h;
    h.start();
    h.speak(42);
    h.pause(0.5);
    h.result(0, {{"a", 0, 1}}, true);
    h.error(0, code, cancelled);
    h.endAudio();
    h.result(1, {}, true);
    const Calls expected = endsRun ? Calls{"partial: a", "error " + std::to_string(code)} : Calls{"partial: a", "final: a"};
    EXPECT_EQ(h.calls_, expected);
  }
}

TEST(RequestRotation, ErrorThatEndsARequestAfterTheRotationEndedIt) {
  Harness h;
  h.start();
  h.speak(3);
  h.result(0, {{"a", 0, 1}});
  h.endAudio();
  h.error(0, 1110);  // silence at the end: the last partial is the request's text
  EXPECT_EQ(h.calls_, (Calls{"partial: a", "final: a"}));
}

// A task that the platform has ended on its own (a limit shorter than the cut)
// is not cut: the audio waits until its end has come, and the next request
// begins after its last word.
TEST(RequestRotation, TaskEndedOnItsOwnIsNotCut) {
  Harness h;
  h.start();
  h.speak(42);
  h.requests_[0]->endedOnItsOwn = true;
  h.pause(0.5);
  ASSERT_EQ(h.requests_.size(), 1u);
  EXPECT_FALSE(h.requests_[0]->ended);
  EXPECT_EQ(h.requests_[0]->given, at(40));
  h.result(0, {{"first", 0, 20}}, true);
  ASSERT_EQ(h.requests_.size(), 2u);
  EXPECT_EQ(h.requests_[1]->firstSample, at(20));
  EXPECT_EQ(h.requests_[1]->given, at(22.5));
  h.endAudio();
  h.result(1, {{"second", 0, 22}}, true);
  EXPECT_EQ(h.calls_, (Calls{"partial: first", "final: first second"}));
}

TEST(RequestRotation, TaskEndedOnItsOwnAtEndOfInput) {
  Harness h;
  h.start();
  h.speak(10);
  h.requests_[0]->endedOnItsOwn = true;
  h.endAudio();
  EXPECT_FALSE(h.requests_[0]->ended);
  h.error(0, 1110);
  EXPECT_EQ(h.calls_, Calls{});
  ASSERT_EQ(h.requests_.size(), 2u);
  EXPECT_EQ(h.requests_[1]->firstSample, 0u) << "no word: all of it again";
  EXPECT_EQ(h.requests_[1]->given, at(10));
  EXPECT_TRUE(h.requests_[1]->ended);
  h.result(1, {{"all", 0, 10}}, true);
  EXPECT_EQ(h.calls_, (Calls{"final: all"}));
}

TEST(RequestRotation, FinalWaitsForEveryRequest) {
  Harness h;
  h.start();
  h.speak(42);
  h.pause(0.5);
  h.endAudio();
  h.result(1, {}, true);
  EXPECT_EQ(h.calls_, Calls{});
  h.result(0, {{"only", 0, 1}}, true);
  EXPECT_EQ(h.calls_, (Calls{"final: only"}));
}

TEST(RequestRotation, FirstTaskThatCannotBeCreatedIsStartupsToReport) {
  Harness h;
  h.platformFails_ = true;
  EXPECT_FALSE(h.rotation_.start());
  h.runMainQueue();
  EXPECT_EQ(h.calls_, Calls{});
}

TEST(RequestRotation, TaskThatCannotBeCreatedEndsTheRun) {
  Harness h;
  h.start();
  h.speak(42);
  h.result(0, {{"a", 0, 1}});
  h.platformFails_ = true;
  h.pause(0.5);
  h.speak(1);
  EXPECT_EQ(h.calls_, (Calls{"partial: a", "error 0"}));
}

}  // namespace

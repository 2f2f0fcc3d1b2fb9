// Where a request is cut: the first pause of 0.3 s after 40 s of its audio, or
// the quietest 100 ms between 40 s and 50 s.
#include "speech/request_cut.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using speech::kSamplesPerSecond;

// A stretch of audio: seconds long, at an amplitude (0: digital silence).
struct Stretch {
  double seconds;
  float amplitude;
};

constexpr float kSpeech = 0.3f;

std::vector<float> audioOf(const std::vector<Stretch>& stretches) {
  std::vector<float> samples;
  uint32_t noise = 12345;
  for (const Stretch& stretch : stretches) {
    const auto count = static_cast<size_t>(stretch.seconds * kSamplesPerSecond + 0.5);
    for (size_t i = 0; i < count; ++i) {
      noise = noise * 1664525u + 1013904223u;
      samples.push_back(stretch.amplitude * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f));
    }
  }
  return samples;
}

uint64_t at(double seconds) { return static_cast<uint64_t>(seconds * kSamplesPerSecond + 0.5); }

struct Case {
  const char* name;
  std::vector<Stretch> audio;
  double requestStart;
  std::optional<double> cut;  // none: the rule waits for more audio
  double within = 0.0;        // seconds either side of cut
};

// clang-format off
const Case kCases[] = {
    {"PauseAfter40s", {{42, kSpeech}, {0.5, 0}, {10, kSpeech}}, 0, 42.15},
    {"PauseBefore40sIgnored", {{35, kSpeech}, {1, 0}, {8, kSpeech}, {0.4, 0}, {10, kSpeech}}, 0, 44.15},
    {"PauseStraddling40sCountsFrom40s", {{39.9, kSpeech}, {0.5, 0}, {10, kSpeech}}, 0, 40.15},
    {"PauseTooShort", {{41, kSpeech}, {0.25, 0}, {5, kSpeech}}, 0, std::nullopt},
    {"PauseOfLowNoise", {{42, kSpeech}, {0.5, 0.003f}, {10, kSpeech}}, 0, 42.15},
    {"NoPauseBy50sQuietestPoint", {{46, kSpeech}, {0.1, kSpeech / 3}, {6, kSpeech}}, 0, 46.05},
    {"NoPauseYet", {{49, kSpeech}}, 0, std::nullopt},
    // Its quietest 100 ms is wherever the noise dips.
    {"SteadyLevelHasNoQuietFrame", {{52, kSpeech}}, 0, 45.0, 5.0},
    {"CountedFromRequestStart", {{52, kSpeech}, {0.5, 0}, {2, kSpeech}}, 10, 52.15},
    {"PauseBeforeRequestsOwn40sIgnored", {{45, kSpeech}, {0.5, 0}, {10, kSpeech}}, 10, std::nullopt},
    {"SilenceIsOnePause", {{45, 0}}, 0, 40.15},
};
// clang-format on

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RequestCutCase : public testing::TestWithParam<Case> {};

TEST_P(RequestCutCase, Cut) {
  const std::vector<float> samples = audioOf(GetParam().audio);
  speech::AudioLevels levels;
  // In uneven pieces, as reads deliver them.
  for (size_t from = 0; from < samples.size(); from += 1237) {
    levels.add(samples.data() + from, std::min<size_t>(1237, samples.size() - from));
  }
  const std::optional<uint64_t> cut = speech::findCut(levels, at(GetParam().requestStart), samples.size());
  if (!GetParam().cut) {
    EXPECT_EQ(cut, std::nullopt);
  } else {
    ASSERT_TRUE(cut.has_value());
    EXPECT_GE(*cut, at(*GetParam().cut - GetParam().within));
    EXPECT_LE(*cut, at(*GetParam().cut + GetParam().within));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RequestCutCase, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "speech/request_cut.h"

#include <algorithm>
#include <cmath>

namespace speech {
namespace {

constexpr int kLowestDb = -120;
constexpr uint64_t kQuietestWindowFrames = 10;  // 100 ms: a gap between words, not one quiet frame

int levelDb(float power) {
  const double db = 10.0 * std::log10(static_cast<double>(power) + 1e-12);
  return std::clamp(static_cast<int>(std::floor(db)), kLowestDb, 0);
}

}  // namespace

void AudioLevels::add(const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    pending_.push_back(samples[i]);
    if (pending_.size() < kFrameSamples) continue;
    double sum = 0.0;
    for (float s : pending_) sum += static_cast<double>(s) * s;
    const auto power = static_cast<float>(sum / kFrameSamples);
    power_.push_back(power);
    ++histogram_[static_cast<size_t>(levelDb(power) - kLowestDb)];
    ++counted_;
    pending_.clear();
  }
}

void AudioLevels::forgetBefore(uint64_t sample) {
  const uint64_t frame = sample / kFrameSamples;
  while (firstFrame_ < frame && !power_.empty()) {
    power_.pop_front();
    ++firstFrame_;
  }
}

double AudioLevels::power(uint64_t frame) const {
  if (frame < firstFrame_ || frame >= frames()) return 0.0;
  return power_[frame - firstFrame_];
}

// Quiet is relative to this dictation: at least 10 dB above its quietest tenth
// (the room, the line's noise) would be a voice, and so would anything within
// 20 dB of its loudest tenth (speech). A frame is quiet below both. Audio of one
// level all through, with no quieter part, then has no quiet frame at all; below
// -90 dB (digital silence and the last bit of a sample) is quiet in any dictation.
int AudioLevels::quietThresholdDb() const {
  constexpr int kAlwaysQuietDb = -90;
  if (counted_ == 0) return kAlwaysQuietDb;
  const auto percentile = [this](uint64_t tenths) {
    const uint64_t rank = counted_ * tenths / 10;
    uint64_t seen = 0;
    for (size_t bin = 0; bin < histogram_.size(); ++bin) {
      seen += histogram_[bin];
      if (seen > rank) return static_cast<int>(bin) + kLowestDb;
    }
    return 0;
  };
  return std::max(kAlwaysQuietDb, std::min(percentile(1) + 10, percentile(9) - 20));
}

bool AudioLevels::isQuiet(uint64_t frame) const {
  return levelDb(static_cast<float>(power(frame))) <= quietThresholdDb();
}

// A request is cut before the platform's limit on one request's audio (about a
// minute, with reports of 45 s), and where no word is cut in two:
//  - at the first pause of at least 0.3 s once the request has 40 s of audio, in
//    the middle of the pause: a pause that long lies between words or phrases,
//    and 40 s leaves room below the limit for one more phrase;
//  - at 50 s with no such pause (reading without a breath, music, steady noise),
//    at the quietest 100 ms between 40 s and 50 s, the likeliest gap between words.
// The audio from 40 s on is held back from the request until the cut is known, so
// that no sample goes to two requests and none is skipped.
std::optional<uint64_t> findCut(const AudioLevels& levels, uint64_t requestStart, uint64_t available) {
  const uint64_t searchFrom = (requestStart + kSearchPauseFrom + kFrameSamples - 1) / kFrameSamples;
  const uint64_t latest = requestStart + kLatestCut;
  const uint64_t searchTo = std::min(levels.frames(), std::min(available, latest) / kFrameSamples);
  const uint64_t pauseFrames = kShortestPause / kFrameSamples;
  uint64_t run = 0;
  for (uint64_t frame = searchFrom; frame < searchTo; ++frame) {
    run = levels.isQuiet(frame) ? run + 1 : 0;
    if (run == pauseFrames) return (frame + 1 - pauseFrames / 2) * kFrameSamples;
  }
  if (available < latest || searchTo < searchFrom + kQuietestWindowFrames) return std::nullopt;

  uint64_t best = searchFrom;
  double bestPower = -1.0;
  for (uint64_t first = searchFrom; first + kQuietestWindowFrames <= searchTo; ++first) {
    double sum = 0.0;
    for (uint64_t frame = first; frame < first + kQuietestWindowFrames; ++frame) sum += levels.power(frame);
    if (bestPower < 0.0 || sum < bestPower) {
      bestPower = sum;
      best = first;
    }
  }
  return (best + kQuietestWindowFrames / 2) * kFrameSamples;
}

}  // namespace speech

// Where a platform recognition request is cut: the loudness of the dictation in
// frames of 10 ms, which frames are quiet, and the rule that picks the cut.
//
// Positions are sample indices in the whole dictation (16 000 a second).
// Not thread-safe: the request rotation calls it under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace speech {

constexpr uint64_t kSamplesPerSecond = 16000;
constexpr uint64_t kFrameSamples = 160;  // 10 ms

// The cut rule's times, in samples of a request's audio.
constexpr uint64_t kSearchPauseFrom = 40 * kSamplesPerSecond;
constexpr uint64_t kLatestCut = 50 * kSamplesPerSecond;
constexpr uint64_t kShortestPause = kSamplesPerSecond * 3 / 10;

class AudioLevels {
 public:
  // The next samples of the dictation, straight after those given before.
  void add(const float* samples, size_t count);
  // Frames before this sample's frame are no longer asked about.
  void forgetBefore(uint64_t sample);

  // Whole frames seen so far (a frame's last few samples may still be missing).
  uint64_t frames() const { return firstFrame_ + power_.size(); }
  bool isQuiet(uint64_t frame) const;
  double power(uint64_t frame) const;

 private:
  int quietThresholdDb() const;

  uint64_t firstFrame_ = 0;
  std::deque<float> power_;  // mean square of each frame from firstFrame_
  std::vector<float> pending_;  // the start of the next frame
  // Frames of the whole dictation by level, 1 dB a bin from -120 dB to 0 dB.
  std::vector<uint64_t> histogram_ = std::vector<uint64_t>(121, 0);
  uint64_t counted_ = 0;
};

// Where to cut the request whose audio began at requestStart, with the audio up
// to available on hand; none while the rule waits for more. See request_cut.cpp.
std::optional<uint64_t> findCut(const AudioLevels& levels, uint64_t requestStart, uint64_t available);

}  // namespace speech

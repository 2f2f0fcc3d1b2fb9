/*
 * Converts test audio between int16 samples and little-endian PCM bytes, cuts byte strings into
 * fixed-size pieces, and loads raw float samples from a file through readFile.
 */
#include "audio.h"

#include <cstring>

#include "files.h"

namespace test_support {

std::vector<int16_t> rampSamples(size_t count) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i) {
    // The cast to uint16_t keeps bits 7 to 22 of the wrapped product, and the cast to int16_t then
    // reinterprets them as signed.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(i * 2654435761u >> 7));
  }
  return samples;
}

std::string pcmBytes(const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(2 * samples.size());
  for (int16_t s : samples) {
    // Low byte first, then high byte; going through uint16_t keeps a negative sample's bits for
    // the shift.
    bytes += static_cast<char>(static_cast<uint16_t>(s) & 0xFF);
    bytes += static_cast<char>(static_cast<uint16_t>(s) >> 8);
  }
  return bytes;
}

std::vector<int16_t> int16Samples(const std::string& pcm) {
  std::vector<int16_t> samples(pcm.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // Each byte is widened as uint8_t before the OR, so a byte with its top bit set does not
    // sign-extend into its neighbour.
    samples[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(pcm[2 * i]) |
                                                            static_cast<uint8_t>(pcm[2 * i + 1]) << 8));
  }
  return samples;
}

std::vector<std::string> piecesOf(const std::string& bytes, size_t size) {
  std::vector<std::string> pieces;
  for (size_t at = 0; at < bytes.size(); at += size) pieces.push_back(bytes.substr(at, size));
  return pieces;
}

std::vector<float> readFloatSamples(const std::string& path) {
  const std::string bytes = readFile(path);
  // Integer division drops any trailing partial float, and memcpy is skipped when no whole float
  // is present.
  std::vector<float> samples(bytes.size() / sizeof(float));
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

}  // namespace test_support

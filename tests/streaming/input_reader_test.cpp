// The input reader's audio: how the bytes of each read are paired into samples
// when a read ends in the middle of a sample, and how the samples are converted.
#include "input_reader.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio.h"

namespace {

using test_support::int16Samples;
using test_support::pcmBytes;
using test_support::rampSamples;

// The samples of the buffer, back as the 16-bit values they came from; empty for no buffer.
std::vector<int16_t> samplesIn(const speech::PcmBuffer* buffer) {
  std::vector<int16_t> samples;
  if (buffer == nullptr) return samples;
  const float* channel = buffer->floatChannelData()[0];
  for (uint32_t k = 0; k < buffer->frameLength(); ++k) {
    samples.push_back(static_cast<int16_t>(channel[k] * 32768.0f));
  }
  return samples;
}

struct ReadsRow {
  const char* name;
  std::vector<size_t> reads;  // the size of each read, in bytes
};

// Whatever sizes the reads come in, the samples handed on are those of the whole
// stream, in order: sample k is bytes 2k and 2k+1. A last odd byte is held, then dropped.
TEST(InputReader, PairsTheBytesOfASampleSplitAcrossReads) {
  const ReadsRow rows[] = {
      {"whole samples in every read", {4, 2, 64}},
      {"a sample split after its low byte", {3, 3}},
      {"one byte per read", {1, 1, 1, 1, 1, 1}},
      {"odd, odd, one, one, then a lone last byte", {5, 3, 1, 1, 1}},
      {"a held byte, then an even read", {1, 4, 1}},
      {"a held byte, then a full buffer", {7, 65536, 2}},
      {"a lone byte only", {1}},
  };
  for (const ReadsRow& row : rows) {
    SCOPED_TRACE(row.name);
    size_t total = 0;
    for (size_t size : row.reads) total += size;
    const std::string stream = pcmBytes(rampSamples((total + 1) / 2)).substr(0, total);

    std::optional<uint8_t> held;
    std::vector<int16_t> handedOn;
    size_t at = 0;
    for (size_t size : row.reads) {
      std::vector<uint8_t> chunk(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + size));
      at += size;
      joinHeldByte(chunk, held);
      EXPECT_EQ(chunk.size() % 2, 0u) << "a chunk of half a sample after byte " << at;
      const std::unique_ptr<speech::PcmBuffer> buffer = pcmBufferFromInt16Data(chunk.data(), chunk.size());
      EXPECT_EQ(buffer == nullptr, chunk.empty()) << "after byte " << at;
      const std::vector<int16_t> samples = samplesIn(buffer.get());
      handedOn.insert(handedOn.end(), samples.begin(), samples.end());
    }
    EXPECT_EQ(handedOn, int16Samples(stream));
    ASSERT_EQ(held.has_value(), total % 2 == 1);
    if (held) {
      EXPECT_EQ(*held, static_cast<uint8_t>(stream.back()));
    }
  }
}

TEST(InputReader, ConvertsEachSampleToItsValueOver32768) {
  const std::string bytes("\x00\x80\xFF\x7F\x01\x00\x00\x01\xFF\xFF\x42", 11);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const std::unique_ptr<speech::PcmBuffer> buffer = pcmBufferFromInt16Data(data, bytes.size());
  ASSERT_NE(buffer, nullptr);
  // The odd last byte is no sample.
  ASSERT_EQ(buffer->frameLength(), 5u);
  const float* samples = buffer->floatChannelData()[0];
  EXPECT_EQ(std::vector<float>(samples, samples + 5),
            (std::vector<float>{-1.0f, 0.999969482421875f, 0.000030517578125f, 0.0078125f, -0.000030517578125f}));
  EXPECT_EQ(buffer->format().sampleRate, 16000.0);
  EXPECT_EQ(buffer->format().channelCount, 1u);

  EXPECT_EQ(pcmBufferFromInt16Data(data, 1), nullptr);
  EXPECT_EQ(pcmBufferFromInt16Data(data, 0), nullptr);
}

}  // namespace

// The PCM buffer behind the speech seam, through its portable interface: on
// Linux the plain arrays, on Apple the AVAudioPCMBuffer (whose own properties
// tests/apple checks as well).
#include "speech/pcm_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(PcmBuffer, ClampsTheLengthToTheCapacity) {
  const speech::AudioFormat format{16000.0, 1, false};
  auto buffer = speech::PcmBuffer::make(format, 5);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->frameCapacity(), 5u);
  EXPECT_EQ(buffer->frameLength(), 0u);
  const struct {
    uint32_t set;
    uint32_t length;
  } rows[] = {{3, 3}, {5, 5}, {6, 5}, {0, 0}, {UINT32_MAX, 5}};
  for (const auto& row : rows) {
    buffer->setFrameLength(row.set);
    EXPECT_EQ(buffer->frameLength(), row.length) << "set to " << row.set;
  }
}

TEST(PcmBuffer, HasOneArrayOfTheCapacityPerChannel) {
  for (uint32_t channels : {1u, 2u}) {
    SCOPED_TRACE(channels);
    const speech::AudioFormat format{16000.0, channels, false};
    auto buffer = speech::PcmBuffer::make(format, 4);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->format().channelCount, channels);
    EXPECT_EQ(buffer->format().sampleRate, 16000.0);
    float* const* data = buffer->floatChannelData();
    ASSERT_NE(data, nullptr);
    for (uint32_t c = 0; c < channels; ++c) {
      for (uint32_t k = 0; k < 4; ++k) data[c][k] = static_cast<float>(10 * c + k);
    }
    // Each channel's memory is its own, and the const view is the same memory.
    const speech::PcmBuffer& view = *buffer;
    for (uint32_t c = 0; c < channels; ++c) {
      EXPECT_EQ(view.floatChannelData()[c], data[c]);
      for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(view.floatChannelData()[c][k], static_cast<float>(10 * c + k));
    }
  }
}

TEST(PcmBuffer, CannotBeMadeWithoutChannels) {
  EXPECT_EQ(speech::PcmBuffer::make(speech::AudioFormat{16000.0, 0, false}, 5), nullptr);
}

}  // namespace

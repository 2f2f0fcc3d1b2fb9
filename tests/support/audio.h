// Audio for the tests: the signed 16-bit little-endian PCM that both programs
// read, and the 32-bit float samples that the stand-ins of the speech libraries
// record of what they were given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

// Samples whose every byte differs from its neighbours', so that a lost or
// mispaired byte shows.
std::vector<int16_t> rampSamples(size_t count);

// The PCM bytes of the samples, and back: whole samples only, a last odd byte is left out.
std::string pcmBytes(const std::vector<int16_t>& samples);
std::vector<int16_t> int16Samples(const std::string& pcm);

// The bytes cut into pieces of size bytes, the last one shorter if need be.
std::vector<std::string> piecesOf(const std::string& bytes, size_t size);

// The float samples recorded in the file; empty when it cannot be read.
std::vector<float> readFloatSamples(const std::string& path);

}  // namespace test_support

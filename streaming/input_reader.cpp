#include "input_reader.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "event_writer.h"
#include "fatal_path.h"
#include "state.h"

namespace {

constexpr std::chrono::seconds kEndOfInputTimeout{5};
// Ending the audio takes the last segment's second pass, well under a second
// for its 30 s at most; the bound leaves room for a sanitizer on a busy machine.
constexpr unsigned kEndOfAudioSeconds = 30;

}  // namespace

void joinHeldByte(std::vector<uint8_t>& chunk, std::optional<uint8_t>& held) {
  if (held) {
    chunk.insert(chunk.begin(), *held);
    held.reset();
  }
  if (chunk.size() % 2 != 0) {
    held = chunk.back();
    chunk.pop_back();
  }
}

namespace {

void armEndOfInputTimeout() {
  auto timeout = std::make_shared<dispatch::WorkItem>(timeoutHandler);
  // Stored before it is scheduled, so the result handler can always cancel it.
  storeEofTimeout(timeout);
  dispatch::afterMain(dispatch::Clock::now() + kEndOfInputTimeout, timeout);
}

}  // namespace

std::unique_ptr<speech::PcmBuffer> pcmBufferFromInt16Data(const uint8_t* bytes, size_t size) {
  if (size < 2) return nullptr;
  const auto frames = static_cast<uint32_t>(size / 2);
  std::unique_ptr<speech::PcmBuffer> buffer = speech::PcmBuffer::make(audioFormat, frames);
  if (!buffer) return nullptr;
  buffer->setFrameLength(frames);
  float* const* channels = buffer->floatChannelData();
  if (channels == nullptr) return nullptr;
  float* samples = channels[0];
  for (uint32_t k = 0; k < frames; ++k) {
    const auto s = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8)));
    samples[k] = static_cast<float>(s) * (1.0f / 32768.0f);  // exact: a power of two
  }
  return buffer;
}

void inputReader() {
  coverThisThread();  // the recognizer may decode on this thread
  std::optional<uint8_t> held;
  for (;;) {
    int error = 0;
    std::vector<uint8_t> chunk = inputHandle.availableData(&error);
    if (chunk.empty()) {
      // A failed read ends the input as its end does; only the diagnostic differs.
      if (error != 0) debug(std::string("Input read failed: ") + std::strerror(error));
      break;
    }
    joinHeldByte(chunk, held);
    if (auto buffer = pcmBufferFromInt16Data(chunk.data(), chunk.size())) {
      request.appendAudioPCMBuffer(*buffer);
    }
  }
  debug("Input EOF, ending audio");
  // A recognizer may finish its work here (PocketSphinx decodes the rest of the
  // audio); one that never returns must not hold the run for ever.
  armFatalDeadline(kEndOfAudioSeconds, "The speech decoder did not finish the audio within 30 s");
  request.endAudio();
  disarmFatalDeadline();
  armEndOfInputTimeout();
}

void timeoutHandler() {
  debug("Timeout waiting for final result");
  if (finalReceived) return;
  if (!lastPartialText.empty()) writeResult(lastPartialText, true);
  exitProcess(0);
}

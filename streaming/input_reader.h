// Audio ingestion and the end-of-input timeout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/pcm_buffer.h"

// Runs once on inputQueue: reads inputHandle chunk by chunk, appends one buffer
// per chunk to request, and at the end of the input ends the audio and arms the
// 5-second timeout on the main queue.
void inputReader();

// A read may end in the middle of a sample. Its last byte is held back and becomes
// the low byte of the next chunk's first sample, so that no later sample shifts:
// prepends the held byte, if any, to chunk and holds back chunk's last byte if
// its length is then odd. A byte still held at the end of the input is dropped.
void joinHeldByte(std::vector<uint8_t>& chunk, std::optional<uint8_t>& held);

// One buffer in audioFormat holding the size / 2 whole samples of bytes (signed
// 16-bit little-endian, each s becoming s / 32768), or nullptr when size < 2 or
// no buffer can be made.
std::unique_ptr<speech::PcmBuffer> pcmBufferFromInt16Data(const uint8_t* bytes, size_t size);

// Runs on the main queue when the timeout fires: the fallback final result, then
// exit with status 0.
void timeoutHandler();

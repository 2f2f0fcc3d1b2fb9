// Where a recognizer's library keeps its last error message, for the fatal path:
// when the library crashes or gives up, the reason reported is that message.
// The recognizer names a buffer of its own that only the library's log callback
// writes; the fatal path reads it in a signal handler.
#pragma once

#include <cstddef>

namespace speech {

struct LibraryMessage {
  const char* buffer = nullptr;  // NUL-ended within size bytes
  size_t size = 0;
};

// Set by the recognizer before it first calls its library; main thread.
void keepLibraryMessageIn(const char* buffer, size_t size);
// Async-signal-safe.
LibraryMessage libraryMessage();

}  // namespace speech

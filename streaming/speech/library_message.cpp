/*
 * Keeps the library's message buffer in lock-free atomics, so the fatal path can read it inside a
 * signal handler.
 */
#include "speech/library_message.h"

#include <atomic>

namespace speech {

namespace {
std::atomic<const char*> kept{nullptr};
std::atomic<size_t> keptSize{0};
}  // namespace

void keepLibraryMessageIn(const char* buffer, size_t size) {
  keptSize.store(size);
  kept.store(buffer);
}

LibraryMessage libraryMessage() { return LibraryMessage{kept.load(), keptSize.load()}; }

}  // namespace speech

#include "event_writer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "state.h"

namespace {

// The serialiser leaves the solidus bare; our lines escape it. Keys and values are
// only strings and booleans, so every '/' of the output stands inside a string.
std::string escapeSolidus(const std::string& serialised) {
  std::string out;
  out.reserve(serialised.size());
  for (char c : serialised) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// Diagnostics come from the main queue and the input queue at once. On a standard
// error that takes a line only in part (non-blocking, a socket, a terminal), the
// other thread's line must not land in the middle of it: one line at a time.
// Never destroyed, like the other process-wide values: a thread may hold it when
// the process exits.
std::mutex& diagnosticLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

// The event line being written, for finishEventLineInFlight. The writer publishes
// each step with lock-free atomics; once the fatal path has taken over, writers
// stop before their next write.
struct LineInFlight {
  std::atomic<bool> busy{false};
  std::atomic<const char*> bytes{nullptr};
  std::atomic<size_t> size{0};
  std::atomic<size_t> written{0};
};
LineInFlight inFlight;
std::atomic<bool> takenOver{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<const char*>::is_always_lock_free && std::atomic<size_t>::is_always_lock_free,
              "the fatal path may only touch lock-free atomics");
constexpr int kFinishWaitSteps = 100;
constexpr int kFinishWaitStepMilliseconds = 10;

// Whether the calling thread is inside writeEventLine: the fatal path may have
// interrupted it there.
thread_local bool writingHere = false;

// write() until done, waiting in poll() on a non-blocking channel; gives up on
// an error. Async-signal-safe.
bool writeRest(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void parkForGood() {
  for (;;) pause();
}

// Writes one whole event line, publishing its progress. Once the fatal path has
// taken over, the writer stops and stays (its line must outlive the fatal path's
// use of it); the fatal path ends the process.
void writeEventLine(const char* bytes, size_t size) {
  if (takenOver.load()) parkForGood();
  inFlight.bytes.store(bytes);
  inFlight.size.store(size);
  inFlight.written.store(0);
  writingHere = true;
  inFlight.busy.store(true);
  // Checked after busy is set: the fatal path sets takenOver before it looks at busy.
  const int fd = outputHandle.fileDescriptor();
  size_t written = 0;
  while (written < size && !takenOver.load()) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    // The rest of a line goes out once the reader has made room.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) break;
      continue;
    }
    if (n <= 0) break;  // the reader is gone: nothing more can go out
    written += static_cast<size_t>(n);
    inFlight.written.store(written);
  }
  // A line that was written whole, or that cannot be (the reader is gone), is
  // nothing for the fatal path to finish.
  const bool stopped = written < size && takenOver.load();
  if (!stopped) inFlight.bytes.store(nullptr);
  inFlight.busy.store(false);
  writingHere = false;
  if (takenOver.load()) parkForGood();
}

}  // namespace

std::string eventLine(const nlohmann::json& event) {
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than costing the whole event,
    // so the output is always valid UTF-8.
    return escapeSolidus(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + '\n';
  } catch (...) {
    return {};
  }
}

void writeJSON(const nlohmann::json& event) {
  const std::string line = eventLine(event);
  if (line.empty()) return;  // no line can be made: the event is dropped without a word
  writeEventLine(line.data(), line.size());
}

bool finishEventLineInFlight() {
  takenOver.store(true);
  if (inFlight.busy.load() && !writingHere) {
    // Another thread is inside a write: it stops after it, or at the bound.
    for (int waited = 0; inFlight.busy.load(); ++waited) {
      if (waited == kFinishWaitSteps) return false;
      poll(nullptr, 0, kFinishWaitStepMilliseconds);
    }
  }
  // The writer is this very thread, interrupted between two writes, or it has
  // stopped: the rest of its line goes out from here.
  const char* bytes = inFlight.bytes.load();
  const size_t size = inFlight.size.load();
  size_t written = inFlight.written.load();
  if (bytes == nullptr || written >= size) return true;
  return writeRest(outputHandle.fileDescriptor(), bytes + written, size - written);
}

void writeResult(const std::string& text, bool isFinal) {
  writeJSON(nlohmann::json{{"text", text}, {"isFinal", isFinal}});
}

void writeError(const std::string& message) { writeJSON(nlohmann::json{{"error", message}}); }

void debug(const std::string& message) {
  const std::string line = "[maribek] " + message + "\n";
  std::lock_guard<std::mutex> oneLineAtATime(diagnosticLock());
  FileHandle(STDERR_FILENO).writeAll(line.data(), line.size());
}

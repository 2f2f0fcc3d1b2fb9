#include "event_writer.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>
#include <utility>

#include "dispatch.h"
#include "event_channel.h"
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

// --- The line in flight ---
// It is shared with finishEventLineInFlight, which may run on any thread, in a
// signal handler, at any moment. The state says who may touch it: the main queue
// sets up a line only while the state is kIdle and publishes it with kPending; it
// marks each write with kWriting. The fatal path takes the line over by moving
// kIdle or kPending to kStopped, after which the main queue never writes again.
enum FlightState : int { kIdle, kPending, kWriting, kStopped };
std::atomic<int> flightState{kIdle};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler reads the state");
static_assert(std::atomic<size_t>::is_always_lock_free, "a signal handler reads the count");
const char* flightBytes = nullptr;
size_t flightSize = 0;
std::atomic<size_t> flightWritten{0};
EventChannel eventChannel;  // changed only while kIdle

bool moveState(int from, int to) {
  return flightState.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

// --- What waits, on the main queue only ---
struct WaitingLine {
  std::string bytes;
  bool replaceable;  // a partial result, which a newer one replaces
};

struct Writer {
  std::deque<WaitingLine> waiting;
  std::string inFlight;  // flightBytes points into it
  bool channelOpen = false;
  bool channelFailed = false;  // the reader is gone: lines are dropped
  bool watching = false;       // the dispatch layer will call pump when there is room
};

// Never destroyed, like the other process-wide values.
Writer& writer() {
  static auto* w = new Writer;
  return *w;
}

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

void pump();

void watchForRoom(Writer& w) {
  if (w.watching) return;
  w.watching = true;
  dispatch::whenWritableMain(eventChannel.fd, [] {
    writer().watching = false;
    pump();
  });
}

// The channel is looked at for each line: outputHandle is replaced during start-up
// (named pipes), and the tests replace it between cases.
void openChannelForNextLine(Writer& w) {
  if (w.channelOpen && isChannelFor(eventChannel, outputHandle)) return;
  closeEventChannel(eventChannel);
  eventChannel = openEventChannel(outputHandle);
  w.channelOpen = true;
  w.channelFailed = false;
  w.watching = false;  // a watch on the old channel finds nothing to do
}

// Takes the next waiting line into flight. False when there is none to send.
bool startNextLine(Writer& w) {
  if (w.waiting.empty()) return false;
  openChannelForNextLine(w);
  if (w.channelFailed) {
    w.waiting.clear();
    return false;
  }
  w.inFlight = std::move(w.waiting.front().bytes);
  w.waiting.pop_front();
  flightBytes = w.inFlight.data();
  flightSize = w.inFlight.size();
  flightWritten.store(0, std::memory_order_relaxed);
  return moveState(kIdle, kPending);
}

// Writes as much as the channel takes now, line after line; when it is full, asks
// to be called again once it has room. Main queue only.
void pump() {
  Writer& w = writer();
  for (;;) {
    const int state = flightState.load(std::memory_order_acquire);
    if (state == kStopped) return;
    if (state == kIdle && !startNextLine(w)) return;
    if (!moveState(kPending, kWriting)) return;  // stopped by the fatal path
    const size_t done = flightWritten.load(std::memory_order_relaxed);
    const ssize_t n = writeWithoutWaiting(eventChannel, flightBytes + done, flightSize - done);
    const int error = errno;
    if (n > 0) flightWritten.store(done + static_cast<size_t>(n), std::memory_order_relaxed);
    if (!moveState(kWriting, kPending)) return;
    if (n > 0) {
      if (done + static_cast<size_t>(n) == flightSize && !moveState(kPending, kIdle)) return;
      continue;
    }
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && wouldBlock(error)) {
      watchForRoom(w);
      return;
    }
    // The reader is gone (EPIPE), or the channel failed otherwise: nothing more
    // can reach the host. The run goes on; its lines are dropped.
    w.channelFailed = true;
    w.waiting.clear();
    if (!moveState(kPending, kIdle)) return;
  }
}

void enqueue(std::string line, bool replaceable) {
  Writer& w = writer();
  if (replaceable && !w.waiting.empty() && w.waiting.back().replaceable) {
    w.waiting.back().bytes = std::move(line);
  } else {
    w.waiting.push_back(WaitingLine{std::move(line), replaceable});
  }
  pump();
}

// One compact JSON line, or nothing when the serialiser cannot make one.
bool serialise(const nlohmann::json& event, std::string& line) {
  try {
    // Bytes that are not UTF-8 become U+FFFD rather than costing the whole event,
    // so the output is always valid UTF-8.
    line = escapeSolidus(event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    line += '\n';
    return true;
  } catch (...) {
    return false;  // the event is dropped without a word
  }
}

}  // namespace

std::string eventLine(const nlohmann::json& event) {
  std::string line;
  return serialise(event, line) ? line : std::string();
}

void writeJSON(const nlohmann::json& event) {
  std::string line;
  if (serialise(event, line)) enqueue(std::move(line), false);
}

void writeResult(const std::string& text, bool isFinal) {
  std::string line;
  if (serialise(nlohmann::json{{"text", text}, {"isFinal", isFinal}}, line)) enqueue(std::move(line), !isFinal);
}

void writeError(const std::string& message) { writeJSON(nlohmann::json{{"error", message}}); }

void finishEventLines() {
  Writer& w = writer();
  for (;;) {
    pump();
    const int state = flightState.load(std::memory_order_acquire);
    if (state == kStopped || w.channelFailed) return;
    if (state == kIdle && w.waiting.empty()) return;
    if (!waitForRoom(eventChannel)) return;
  }
}

void finishEventLineInFlight() {
  const int savedErrno = errno;
  // A writer inside write() leaves it within microseconds: the channel never makes
  // it wait. Still inside after the bound, it is most likely this very thread,
  // interrupted there by the signal; the count it last published is then the best
  // guess of what went out.
  constexpr int kWaitSteps = 500;
  const timespec step{0, 1000 * 1000};
  bool ours = false;
  for (int i = 0;; ++i) {
    int state = flightState.load(std::memory_order_acquire);
    if (state == kStopped) break;
    if (state == kWriting && i < kWaitSteps) {
      nanosleep(&step, nullptr);
      continue;
    }
    if (moveState(state, kStopped)) {
      ours = state != kIdle;
      break;
    }
  }
  if (ours) {
    size_t done = flightWritten.load(std::memory_order_relaxed);
    while (done < flightSize) {
      const ssize_t n = writeWithoutWaiting(eventChannel, flightBytes + done, flightSize - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && wouldBlock(errno)) {
        if (!waitForRoom(eventChannel)) break;
      } else {
        break;
      }
    }
  }
  errno = savedErrno;
}

void debug(const std::string& message) {
  const std::string line = "[maribek] " + message + "\n";
  std::lock_guard<std::mutex> oneLineAtATime(diagnosticLock());
  FileHandle(STDERR_FILENO).writeAll(line.data(), line.size());
}

#include "fatal_path.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "event_writer.h"
#include "speech/library_message.h"
#include "state.h"

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
// Signals whose default a host may have changed and that selvane relies on.
constexpr int kDefaultSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD};

enum Stage { kOther, kLoadingModel, kRecognizing };
std::atomic<int> stage{kOther};
std::atomic<bool> handling{false};  // the fatal path is running
std::atomic<const char*> deadlineReason{nullptr};

// The fallback final line: its size, then its bytes, in one block made on the
// main queue. The block being replaced is freed only while no fatal path runs:
// the path sets handling before it loads the pointer, the main queue swaps the
// pointer before it looks at handling, so one of the two sees the other.
struct PreparedLine {
  size_t size;
  char bytes[1];
};
std::atomic<PreparedLine*> fallbackFinal{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<const char*>::is_always_lock_free && std::atomic<PreparedLine*>::is_always_lock_free,
              "the handlers may only touch lock-free atomics");

// A stack overflow leaves no stack for the handler to run on.
constexpr size_t kSignalStackBytes = 64 * 1024;
alignas(16) char mainThreadStack[kSignalStackBytes];

// Text assembled without the heap, cut at its capacity: the fatal path's lines.
struct Text {
  char bytes[1024];
  size_t size = 0;
  const char* c_str() {
    bytes[size < sizeof bytes ? size : sizeof bytes - 1] = '\0';
    return bytes;
  }
};

Text operator+(Text text, const char* more) {
  while (*more != '\0' && text.size + 1 < sizeof text.bytes) text.bytes[text.size++] = *more++;
  return text;
}

Text operator+(Text text, Text more) { return text + more.c_str(); }

// As a JSON string body in selvane's rendering; the text is printable ASCII.
Text escaped(Text text) {
  Text out;
  for (size_t i = 0; i < text.size; ++i) {
    const char c = text.bytes[i];
    if (c == '"' || c == '\\' || c == '/') out = out + "\\";
    const char one[2] = {c, '\0'};
    out = out + one;
  }
  return out;
}

char message[512];

// write() until done, waiting in poll() on a non-blocking channel.
void writeWhole(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{fd, POLLOUT, 0};
      if (poll(&ready, 1, -1) < 0 && errno != EINTR) return;
      continue;
    }
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<size_t>(n);
  }
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "a signal";
  }
}

// The library's last message as printable ASCII, into message.
void copyLibraryMessage() {
  const speech::LibraryMessage kept = speech::libraryMessage();
  size_t n = 0;
  if (kept.buffer != nullptr) {
    for (; n + 1 < sizeof message && n < kept.size && kept.buffer[n] != '\0'; ++n) {
      const auto c = static_cast<unsigned char>(kept.buffer[n]);
      message[n] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : ' ';
    }
  }
  while (n > 0 && message[n - 1] == ' ') --n;
  message[n] = '\0';
}

// What went wrong, in the stage's words. signal is 0 for exit(), -1 for a deadline.
Text reasonFor(int signal, const char* deadline) {
  const char* colon = message[0] != '\0' ? ": " : "";
  if (signal < 0) return Text() + deadline;
  if (stage.load() == kLoadingModel) {
    if (signal == 0) return Text() + (message[0] != '\0' ? message : "the library gave up on a fatal error");
    const char* semicolon = message[0] != '\0' ? "; " : "";
    return Text() + message + semicolon + "the library crashed (" + signalName(signal) + ")";
  }
  if (signal == 0) return Text() + "The speech decoder stopped on a fatal error" + colon + message;
  return Text() + "The speech decoder crashed (" + signalName(signal) + ")" + colon + message;
}

[[noreturn]] void parkForGood() {
  for (;;) pause();
}

[[noreturn]] void endFatally(int signal, const char* deadline) {
  if (handling.exchange(true)) parkForGood();  // another thread is ending the run
  // The bound: SIGALRM now ends the process, from whichever thread takes it.
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
  alarm(kFatalWriteSeconds);

  const int current = stage.load();
  if (current == kOther) _exit(1);
  copyLibraryMessage();
  const Text reason = reasonFor(signal, deadline);
  Text diagnostic;
  Text event;
  if (current == kLoadingModel) {
    diagnostic = Text() + "Speech model could not be loaded: " + reason;
    event = Text() + "{\"error\":\"speech_recognizer_not_available\"}\n";
  } else {
    diagnostic = Text() + "Recognition error: " + reason;
    event = Text() + "{\"error\":\"recognition_error: " + escaped(reason) + "\"}\n";
  }
  diagnostic = Text() + "[maribek] " + diagnostic + "\n";

  writeWhole(STDERR_FILENO, diagnostic.bytes, diagnostic.size);
  finishEventLineInFlight();
  const int channel = outputHandle.fileDescriptor();
  writeWhole(channel, event.bytes, event.size);
  if (current == kRecognizing) {
    if (const PreparedLine* line = fallbackFinal.load()) writeWhole(channel, line->bytes, line->size);
  }
  _exit(1);
}

void onFatalSignal(int signal) { endFatally(signal, nullptr); }

void onExit() { endFatally(0, nullptr); }

void onAlarm(int) {
  if (handling.load()) _exit(1);  // the fatal path's own bound has passed
  if (const char* deadline = deadlineReason.load()) endFatally(-1, deadline);
  // Not ours (a host's stray SIGALRM): nothing happens.
}

void setStage(int next) { stage.store(next); }

void replaceFallbackFinal(PreparedLine* next) {
  PreparedLine* previous = fallbackFinal.exchange(next);
  if (!handling.load()) std::free(previous);
}

}  // namespace

void installFatalPath() {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &action, nullptr);  // the writers go on when a reader has gone
  action.sa_handler = SIG_DFL;
  for (int signal : kDefaultSignals) sigaction(signal, &action, nullptr);

  stack_t stack{};
  stack.ss_sp = mainThreadStack;
  stack.ss_size = sizeof mainThreadStack;
  sigaltstack(&stack, nullptr);

  action.sa_handler = onFatalSignal;
  action.sa_flags = SA_ONSTACK;
  for (int signal : kFatalSignals) sigaddset(&action.sa_mask, signal);
  for (int signal : kFatalSignals) sigaction(signal, &action, nullptr);

  // May interrupt itself: the fatal path's bound must end a fatal path that a
  // deadline started.
  struct sigaction alarmAction {};
  alarmAction.sa_handler = onAlarm;
  alarmAction.sa_flags = SA_ONSTACK | SA_NODEFER;
  sigemptyset(&alarmAction.sa_mask);
  sigaction(SIGALRM, &alarmAction, nullptr);

  // selvane itself ends with _Exit; an exit() comes from a library giving up.
  std::atexit(onExit);
}

void coverThisThread() {
  // A sanitizer's runtime gives each thread a stack of its own and unmaps it
  // itself: that one stays. Otherwise one for the life of the process.
  stack_t stack{};
  if (sigaltstack(nullptr, &stack) == 0 && !(stack.ss_flags & SS_DISABLE)) return;
  char* memory = new (std::nothrow) char[kSignalStackBytes];
  if (memory == nullptr) return;
  stack = stack_t{};
  stack.ss_sp = memory;
  stack.ss_size = kSignalStackBytes;
  sigaltstack(&stack, nullptr);
}

void fatalStageLoadingModel() { setStage(kLoadingModel); }
void fatalStageRecognizing() { setStage(kRecognizing); }

void keepFallbackFinal(const std::string& text) {
  if (text.empty()) return dropFallbackFinal();
  const std::string line = eventLine(nlohmann::json{{"text", text}, {"isFinal", true}});
  if (line.empty()) return dropFallbackFinal();
  auto* prepared = static_cast<PreparedLine*>(std::malloc(sizeof(PreparedLine) + line.size()));
  if (prepared == nullptr) return dropFallbackFinal();
  prepared->size = line.size();
  std::memcpy(prepared->bytes, line.data(), line.size());
  replaceFallbackFinal(prepared);
}

void dropFallbackFinal() { replaceFallbackFinal(nullptr); }

void armFatalDeadline(unsigned seconds, const char* reason) {
  deadlineReason.store(reason);
  alarm(seconds);
}

void disarmFatalDeadline() {
  alarm(0);
  deadlineReason.store(nullptr);
}

// selvane when the PocketSphinx library fails: on a damaged copy of the model
// (seen through a private mount namespace, so the installed model is never
// touched, and selvane is the program a host runs), and while it decodes (through
// a stand-in for the library's decoding call, loaded with LD_PRELOAD).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "files.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::readFile;
using test_support::splitLines;
using test_support::writeFile;

struct Outcome {
  std::string events;
  std::string diagnostics;
  int status = -1;  // the wait status
};

Outcome finishRun(const test_support::Child& child, std::chrono::seconds limit) {
  Outcome run;
  std::map<int, std::string> output;
  const auto deadline = Clock::now() + limit;
  EXPECT_TRUE(test_support::readToEnd({child.stdoutFd, child.stderrFd}, output, deadline));
  run.status = test_support::waitForStatus(child.pid, deadline);
  run.events = output[child.stdoutFd];
  run.diagnostics = output[child.stderrFd];
  return run;
}

std::string describe(int status) {
  if (status == -1) return "no end";
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(WEXITSTATUS(status));
}

// --- damaged models -------------------------------------------------------------

enum class Damage { kEmptied, kTruncated, kRandomBytes };

std::string damaged(const std::string& bytes, Damage damage) {
  switch (damage) {
    case Damage::kEmptied: return "";
    case Damage::kTruncated: return bytes.substr(0, bytes.size() / 2);
    case Damage::kRandomBytes: {
      std::string noise(bytes.size(), '\0');
      uint32_t seed = 12345;  // the same bytes every run
      for (char& c : noise) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
      }
      return noise;
    }
  }
  return bytes;
}

const char* name(Damage damage) {
  switch (damage) {
    case Damage::kEmptied: return "emptied";
    case Damage::kTruncated: return "truncated";
    case Damage::kRandomBytes: return "random bytes";
  }
  return "";
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

bool canMountPrivately() {
  return std::system("unshare -m sh -c 'mount -t tmpfs none /mnt' >/dev/null 2>&1") == 0;
}

class SelvaneDamagedModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!canMountPrivately()) GTEST_SKIP() << "no private mount namespace here (needs root)";
    fs::copy(POCKETSPHINX_MODELDIR, copy_.path(), fs::copy_options::recursive);
  }

  // selvane with the copy in the place of the installed model, in a mount
  // namespace of its own; no audio.
  Outcome runOnCopy() { return finishRun(startOnCopy({}), std::chrono::seconds(120)); }

  test_support::Child startOnCopy(const test_support::Redirects& redirects) {
    test_support::Child child = test_support::spawn(
        "/usr/bin/unshare",
        {"-m", "sh", "-c", "mount --bind \"$0\" \"$1\" && exec \"$2\"", copy_.path(), POCKETSPHINX_MODELDIR,
         SELVANE_PATH},
        {}, redirects);
    close(child.stdinFd);
    return child;
  }

  std::string inCopy(const std::string& file) const { return copy_.path() + "/" + file; }

  test_support::TempDir copy_;
};

TEST_F(SelvaneDamagedModelTest, TheUntouchedCopyGivesTheFinalResult) {
  const Outcome run = runOnCopy();
  EXPECT_EQ(run.events, "{\"isFinal\":true,\"text\":\"\"}\n") << run.diagnostics;
  EXPECT_EQ(describe(run.status), "status 0") << run.diagnostics;
}

// Every file of the model that matters, damaged three ways: one event, the
// reason on standard error, status 1. Before, an emptied mdef or random bytes for
// means ended the run with status 1 and nothing else, a truncated mdef or sendump
// crashed selvane, and a damaged dictionary loaded and recognised next to nothing.
TEST_F(SelvaneDamagedModelTest, EachDamagedModelFileGivesNotAvailableAndStatusOne) {
  const std::vector<std::string> files = {"en-us/en-us/mdef",     "en-us/en-us/means",
                                          "en-us/en-us/variances", "en-us/en-us/sendump",
                                          "en-us/en-us/transition_matrices", "en-us/en-us.lm.bin",
                                          "en-us/cmudict-en-us.dict"};
  for (const std::string& file : files) {
    const std::string original = readFile(inCopy(file));
    ASSERT_FALSE(original.empty()) << file;
    for (Damage damage : {Damage::kEmptied, Damage::kTruncated, Damage::kRandomBytes}) {
      SCOPED_TRACE(file + " " + name(damage));
      // The library's reader of a language model cut short reads past its own
      // buffer of words (strlen in its copy of them), which AddressSanitizer's
      // interceptor reports and ends the process for, before selvane can: the
      // other trees show what a host gets.
      if (kAddressSanitizer && file == "en-us/en-us.lm.bin" && damage == Damage::kTruncated) continue;
      writeFile(inCopy(file), damaged(original, damage));
      const Outcome run = runOnCopy();
      EXPECT_EQ(run.events, "{\"error\":\"speech_recognizer_not_available\"}\n") << run.diagnostics;
      EXPECT_EQ(describe(run.status), "status 1") << run.diagnostics;
      const std::vector<std::string> lines = splitLines(run.diagnostics);
      const std::string prefix = "[maribek] Speech model could not be loaded: ";
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back().rfind(prefix, 0), 0u) << run.diagnostics;
      EXPECT_GT(lines.back().size(), prefix.size()) << "no reason given";
      for (unsigned char c : lines.back()) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << "unprintable byte " << int(c);
    }
    writeFile(inCopy(file), original);
  }
}

// feat.params is read by a parser that takes what it can: cut in half it still
// describes the features, and the model loads.
TEST_F(SelvaneDamagedModelTest, FeatureParametersThatCannotBeReadGiveNotAvailable) {
  for (Damage damage : {Damage::kEmptied, Damage::kRandomBytes}) {
    SCOPED_TRACE(name(damage));
    const std::string file = "en-us/en-us/feat.params";
    const std::string original = readFile(inCopy(file));
    writeFile(inCopy(file), damaged(original, damage));
    const Outcome run = runOnCopy();
    writeFile(inCopy(file), original);
    EXPECT_EQ(run.events, "{\"error\":\"speech_recognizer_not_available\"}\n") << run.diagnostics;
    EXPECT_EQ(describe(run.status), "status 1") << run.diagnostics;
  }
}

// The last four bytes of the mdef hold senone ids that the library reads past
// the end of a file without them. Before, the size check left out the 4-byte
// count before the ids, and a file cut by four bytes passed it.
TEST_F(SelvaneDamagedModelTest, AnMdefCutByFourBytesGivesNotAvailable) {
  const std::string file = "en-us/en-us/mdef";
  const std::string original = readFile(inCopy(file));
  writeFile(inCopy(file), original.substr(0, original.size() - 4));
  const Outcome run = runOnCopy();
  writeFile(inCopy(file), original);
  EXPECT_EQ(run.events, "{\"error\":\"speech_recognizer_not_available\"}\n") << run.diagnostics;
  EXPECT_EQ(describe(run.status), "status 1") << run.diagnostics;
  EXPECT_NE(run.diagnostics.find("[maribek] Speech model could not be loaded: mdef is cut short: its header declares " +
                                 std::to_string(original.size()) + " bytes, the file has " +
                                 std::to_string(original.size() - 4) + "\n"),
            std::string::npos)
      << run.diagnostics;
}

// A standard error that is non-blocking and full when the reason is written: the
// line waits for room like every other diagnostic. Before, the recognizer wrote
// it past the program's writer, and it was dropped on EAGAIN.
TEST_F(SelvaneDamagedModelTest, TheReasonWaitsForRoomOnAFullNonBlockingStandardError) {
  const std::string file = "en-us/en-us/mdef";
  const std::string original = readFile(inCopy(file));
  writeFile(inCopy(file), original.substr(0, original.size() / 2));
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  fcntl(errors[1], F_SETFL, fcntl(errors[1], F_GETFL) | O_NONBLOCK);
  const std::string filler(4096, 'x');
  size_t filled = 0;
  for (ssize_t n; (n = write(errors[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
  ASSERT_GT(filled, 0u);
  test_support::Redirects redirects;
  redirects.stderrFd = errors[1];
  test_support::Child child = startOnCopy(redirects);
  close(errors[1]);
  // Long enough for selvane to reach the line with no room for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  std::map<int, std::string> output;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  EXPECT_TRUE(test_support::readToEnd({child.stdoutFd, errors[0]}, output, deadline));
  const int status = test_support::waitForStatus(child.pid, deadline);
  writeFile(inCopy(file), original);
  EXPECT_EQ(describe(status), "status 1");
  EXPECT_EQ(output[child.stdoutFd], "{\"error\":\"speech_recognizer_not_available\"}\n");
  const std::string diagnostics = output[errors[0]].substr(filled);
  EXPECT_NE(diagnostics.find("[maribek] Speech model could not be loaded: mdef is cut short"), std::string::npos)
      << diagnostics;
  close(child.stderrFd);
}

// --- a fatal error while decoding -------------------------------------------------

std::vector<nlohmann::json> parseEvents(const std::string& text) {
  std::vector<nlohmann::json> events;
  for (const std::string& line : splitLines(text)) events.push_back(nlohmann::json::parse(line, nullptr, false));
  return events;
}

Outcome decodeNoteWithFault(const std::string& fault, int afterBlocks) {
  std::vector<std::string> environment = {"LD_PRELOAD=" FATAL_DECODER_SHIM, "FATAL_DECODER_FAULT=" + fault,
                                          "FATAL_DECODER_AFTER=" + std::to_string(afterBlocks)};
  // AddressSanitizer wants its runtime first among the preloaded libraries.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  // selvane may end before it has read all: the writer then sees EPIPE, not SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  test_support::Child child = test_support::spawn(SELVANE_PATH, {}, environment);
  const std::string note = readFile(TEST_NOTE_PATH);
  std::thread feeder([&] {
    test_support::writeAll(child.stdinFd, note);
    close(child.stdinFd);
  });
  Outcome run = finishRun(child, std::chrono::seconds(120));
  feeder.join();
  return run;
}

// The sanitizers' allocators report a double free themselves and end the process
// their own way; glibc's is the one whose lock the fault leaves taken.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kGlibcHeap = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kGlibcHeap = false;
#else
constexpr bool kGlibcHeap = true;
#endif
#else
constexpr bool kGlibcHeap = true;
#endif

// The library's fatal-error path (exit()), a crash, and a heap corrupted inside
// free() with glibc's lock taken, on the input queue where it decodes: each ends
// the run as a recognition error, whatever the other threads were doing: the
// diagnostic, the error event, the last partial text as the final result,
// status 1. Before, the exit ended the run with status 1 and no line at all and
// the crash killed selvane; later, a corrupted heap hung it for good (after 15
// and 60 blocks) or not, as timing had it.
TEST(SelvaneDecoderFault, AFatalErrorWhileDecodingIsARecognitionError) {
  struct Case {
    const char* fault;
    int afterBlocks;  // of 128 ms; 40 is well into the note's first sentence
    const char* description;
  };
  const Case cases[] = {
      {"exit", 40, "The speech decoder stopped on a fatal error: Test fault after 40 blocks"},
      {"segv", 40, "The speech decoder crashed (SIGSEGV)"},  // the library had said nothing
      {"heap", 15, "The speech decoder crashed (SIGABRT)"},
      {"heap", 45, "The speech decoder crashed (SIGABRT)"},
  };
  ASSERT_GT(readFile(TEST_NOTE_PATH).size(), 46u * 2048 * 2) << "the note is too short for the fault";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fault) + " after " + std::to_string(c.afterBlocks) + " blocks");
    if (std::string(c.fault) == "heap" && !kGlibcHeap) continue;
    const Outcome run = decodeNoteWithFault(c.fault, c.afterBlocks);
    EXPECT_EQ(describe(run.status), "status 1") << run.diagnostics;
    // Partial results, the error event, and the last partial text as the final
    // result when there is one.
    const std::vector<nlohmann::json> events = parseEvents(run.events);
    size_t errorAt = 0;
    while (errorAt < events.size() && events[errorAt].is_object() && !events[errorAt].contains("error")) ++errorAt;
    ASSERT_LT(errorAt, events.size()) << "no error event: " << run.events << run.diagnostics;
    const std::string code = events[errorAt]["error"].get<std::string>();
    EXPECT_EQ(code, std::string("recognition_error: ") + c.description);
    EXPECT_NE(run.diagnostics.find("[maribek] Recognition error: " + code.substr(19) + "\n"), std::string::npos)
        << run.diagnostics;
    std::string lastPartialText;
    for (size_t i = 0; i < errorAt; ++i) {
      ASSERT_TRUE(events[i].contains("isFinal")) << run.events;
      EXPECT_FALSE(events[i]["isFinal"].get<bool>()) << i;
      lastPartialText = events[i]["text"].get<std::string>();
    }
    if (lastPartialText.empty()) {
      EXPECT_EQ(events.size(), errorAt + 1) << run.events;
      continue;
    }
    ASSERT_EQ(events.size(), errorAt + 2) << run.events;
    EXPECT_EQ(events.back()["isFinal"], true);
    EXPECT_EQ(events.back()["text"], lastPartialText);
  }
}

// Ending the audio never returns (a stand-in for the library's ps_end_utt that
// hangs in the decoding of the rest): the run still ends, at selvane's own
// bound of 30 s, as a recognition error.
TEST(SelvaneDecoderFault, AnEndOfAudioThatNeverReturnsEndsTheRunWithinItsBound) {
  const auto start = Clock::now();
  test_support::Child child =
      test_support::spawn(SELVANE_PATH, {},
                          {"LD_PRELOAD=" FATAL_DECODER_SHIM, "FATAL_END=hang", "ASAN_OPTIONS=verify_asan_link_order=0"});
  test_support::writeAll(child.stdinFd, std::string(32000, '\0'));  // a second of silence
  close(child.stdinFd);
  const Outcome run = finishRun(child, std::chrono::seconds(90));
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(90));
  EXPECT_EQ(describe(run.status), "status 1") << run.diagnostics;
  const std::string description = "The speech decoder did not finish the audio within 30 s";
  EXPECT_EQ(run.events, "{\"error\":\"recognition_error: " + description + "\"}\n");
  EXPECT_NE(run.diagnostics.find("[maribek] Recognition error: " + description + "\n"), std::string::npos)
      << run.diagnostics;
}

}  // namespace

// tovrin as a process, against the stand-in for libwhisper in the lib folder
// beside a copy of the binary.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "audio.h"
#include "files.h"
#include "host_channels.h"
#include "process.h"
#include "tovrin_beside_double.h"

namespace fs = std::filesystem;
using test_support::Feed;
using test_support::modelFileNamed;
using test_support::pcmBytes;
using test_support::piecesOf;
using test_support::placeTovrinBesideDouble;
using test_support::rampSamples;
using test_support::readFile;
using test_support::RunOptions;
using test_support::RunResult;
using test_support::splitLines;
using test_support::TempDir;
using test_support::writeFile;

namespace {

// Fixture that puts a copy of the tovrin binary beside the scripted library in a fresh temporary
// folder for each test. Each run reaches the library's control folder through the
// ORLESSA_WHISPER_DOUBLE variable. The library follows control/script, appends what it was called
// with to control/calls and writes the samples it was handed to control/samples.f32.
class TovrinWithDouble : public testing::Test {
 protected:
  // Order matters: the binary and its lib folder go in first, and the control folder has to exist
  // before a test writes its script or the library writes its records. model.bin is written last
  // and is loaded by every run that passes no other path.
  void SetUp() override {
    placeTovrinBesideDouble(folder.path());
    fs::create_directories(control());
    // The stand-in records what it reads through the loader: here the file's own name.
    writeFile(folder.file("model.bin"), modelFileNamed("model.bin"));
  }

  std::string control() const { return folder.file("control"); }

  // Replaces the whole script, so each row of a table test starts from only its own instructions.
  void script(const std::string& text) { writeFile(folder.file("control/script"), text); }

  // Runs in the fixture folder, so relative model paths like model.bin resolve there. The
  // environment holds only the control variable. By default the audio is fed from a file and
  // model.bin is the only argument.
  RunResult run(const std::string& input, std::vector<std::string> args = {"model.bin"},
                Feed feed = Feed::File) {
    RunOptions options;
    options.args = std::move(args);
    options.input = input;
    options.feed = feed;
    options.workingDirectory = folder.path();
    options.environment = {"ORLESSA_WHISPER_DOUBLE=" + control()};
    return test_support::runProcess(folder.file("bin/tovrin"), options);
  }

  // One entry per line of control/calls, in the order the library was called.
  std::vector<std::string> calls() const { return splitLines(readFile(folder.file("control/calls"))); }

  // The floats tovrin handed to the library, read back from what the library recorded.
  std::vector<float> samples() const { return test_support::readFloatSamples(folder.file("control/samples.f32")); }

  // Returns the first call that starts with prefix, since rfind from position 0 only matches
  // there. An empty result means no such call, which the tests use to assert that a function was
  // never reached.
  std::string callStarting(const std::string& prefix) const {
    for (const auto& c : calls()) {
      if (c.rfind(prefix, 0) == 0) return c;
    }
    return "";
  }

  TempDir folder;
};

// One stage of a run: its script, its input, and the exact standard output, exit status and
// standard error expected. freed says whether the context was released.
struct StageRow {
  const char* name;
  const char* script;
  std::string input;
  std::string out;
  int status;
  std::string err;  // the whole of standard error
  bool freed;
};

TEST_F(TovrinWithDouble, EveryStageEndsWithItsEventStatusAndRelease) {
  const std::string audio = pcmBytes(rampSamples(16000));
  const std::string loading = "[tovrin] Loading model: model.bin\n";
  const std::string upToInference = loading +
                                    "[tovrin] Model loaded\n[tovrin] Read 16000 samples (1.0s)\n"
                                    "[tovrin] Running inference...\n";
  // Each row ends at a different stage. Only the two load failures have freed false: the run stops
  // before any context exists to release. The success row's 13 is the byte count of the joined
  // text "Hello  world.", from which the bracketed [noise] has gone.
  const StageRow rows[] = {
      {"load fails", "load fail\n", audio, "{\"error\":\"model_load_failed\"}\n", 1, loading, false},
      {"model file missing", "", audio, "{\"error\":\"model_load_failed\"}\n", 1,
       "[tovrin] Loading model: missing.bin\n", false},
      {"model without tensors", "load empty\n", audio, "{\"error\":\"model_load_failed\"}\n", 1,
       loading +
           "whisper_model_load: WARN no tensors loaded from model file - assuming empty model for testing\n",
       true},
      {"no audio", "", "", "{\"error\":\"no_audio_data\"}\n", 1, loading + "[tovrin] Model loaded\n", true},
      {"inference returns 3", "full 3\n", audio, "{\"error\":\"inference_failed\"}\n", 1, upToInference,
       true},
      {"inference returns -1", "full -1\n", audio, "{\"error\":\"inference_failed\"}\n", 1, upToInference,
       true},
      {"inference throws", "full throw\n", audio, "{\"error\":\"inference_failed\"}\n", 1, upToInference,
       true},
      {"success", "segment  Hello [noise]\nsegment  world.\n", audio,
       "{\"text\":\"Hello  world.\",\"isFinal\":true}\n", 0, upToInference + "[tovrin] Result: 13 chars\n",
       true},
  };
  for (const StageRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Removed so that a row that never reaches the library cannot see the previous row's calls.
    fs::remove(control() + "/calls");
    script(row.script);
    // Only the missing-model row mentions missing.bin in its expected standard error, so that text
    // picks the path to pass. No file of that name is ever written.
    const bool missing = row.err.find("missing.bin") != std::string::npos;
    const RunResult r = run(row.input, {missing ? "missing.bin" : "model.bin"});
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.err);
    // The event line was whole on standard output when the context was freed.
    const std::string freed = "whisper_free stdout_bytes=" + std::to_string(row.out.size());
    if (row.freed) {
      EXPECT_EQ(calls().back(), freed);
    } else {
      EXPECT_EQ(callStarting("whisper_free"), "");
      // When the load fails, tovrin must not read standard input at all.
      EXPECT_EQ(r.inputConsumed, 0) << "audio was read although the model did not load";
      if (missing) {
        // A missing file is refused before the library is asked to initialise anything.
        EXPECT_EQ(callStarting("whisper_init"), "");
      }
    }
  }
}

// Whatever way the library fails, the run ends with the event of its stage and
// one line; after the final result, a fault while releasing leaves it alone.
TEST_F(TovrinWithDouble, EveryFaultOfTheLibraryEndsInTheEventOfItsStage) {
  // Each fault is tried at each of the three stages, 21 runs in all. The script names a stage and
  // a fault, then a segment, so a fault at free follows a successful transcription.
  const std::string faults[] = {"throw", "abort", "ggml-abort", "SIGSEGV", "SIGBUS", "SIGFPE", "SIGILL"};
  const struct {
    const char* stage;
    std::string out;
    int status;
  } stages[] = {
      {"load", "{\"error\":\"model_load_failed\"}\n", 1},
      {"full", "{\"error\":\"inference_failed\"}\n", 1},
      {"free", "{\"text\":\"fine\",\"isFinal\":true}\n", 0},
  };
  // A fault at free comes after the result event is out, so the run still exits 0 with "fine".
  // Faults at load or full give that stage's error event and status 1.
  for (const auto& stage : stages) {
    for (const std::string& fault : faults) {
      SCOPED_TRACE(std::string(stage.stage) + " " + fault);
      script(std::string(stage.stage) + " " + fault + "\nsegment fine\n");
      const RunResult r = run(pcmBytes(rampSamples(100)));
      EXPECT_EQ(r.status, stage.status) << r.err;
      EXPECT_EQ(r.out, stage.out);
      // Only the two abort kinds are checked for this diagnostic. For the other faults only status
      // and output are checked.
      if (fault == "abort" || fault == "ggml-abort") {
        EXPECT_NE(r.err.find("failure inside the library"), std::string::npos) << r.err;
      }
    }
  }
}

// An error event is already out when the release fails.
TEST_F(TovrinWithDouble, AFaultWhileReleasingAfterAnErrorAddsNoLine) {
  // Inference fails with 3 and the release then crashes. Standard output must still hold just the
  // one error line, and the status stays 1.
  script("full 3\nfree SIGSEGV\n");
  const RunResult r = run(pcmBytes(rampSamples(100)));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "{\"error\":\"inference_failed\"}\n");
}

// The empty-model check takes the library's own warning, not its words anywhere.
TEST_F(TovrinWithDouble, LoadsAModelWhoseLogLineHoldsTheWordsOfTheEmptyModelWarning) {
  // The script's "empty-words" load only needs to differ from the "load empty" of the stage table.
  // This run must load and transcribe normally.
  script("load empty-words\nsegment fine\n");
  const RunResult r = run(pcmBytes(rampSamples(100)));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"text\":\"fine\",\"isFinal\":true}\n");
}

TEST_F(TovrinWithDouble, CallsTheLibraryInOrderWithTheSevenFieldsSet) {
  script("segment  one\nsegment  two\n");
  const RunResult r = run(pcmBytes(rampSamples(5000)));
  ASSERT_EQ(r.status, 0) << r.err;
  // The full sequence, from log hook to release. The whisper_full line records the parameters
  // tovrin changed (strategy 0, 4 threads, English, the print and callback fields).
  // others_changed=none asserts it changed nothing else. The two segment texts are joined with one
  // space into "one two".
  const std::vector<std::string> expected = {
      "whisper_log_set",
      "whisper_context_default_params",
      "whisper_init_with_params model=model.bin params=default stdin_offset=0",
      "whisper_full_default_params strategy=0",
      "whisper_full n_samples=5000 strategy=0 n_threads=4 language=en single_segment=0 print_special=0 "
      "print_progress=0 print_realtime=0 print_timestamps=0 progress_callback=none others_changed=none",
      "whisper_full_n_segments",
      "whisper_full_get_segment_text 0",
      "whisper_full_get_segment_text 1",
      "whisper_free stdout_bytes=" + std::to_string(r.out.size()),
  };
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(r.out, "{\"text\":\"one two\",\"isFinal\":true}\n");
}

TEST_F(TovrinWithDouble, HandsOverEverySampleDividedBy32768) {
  // The ten bytes pair into five little-endian 16-bit samples, including both ends of the range.
  // They map to -1.0 and 0.999969482421875, that is 32767/32768.
  const std::string bytes("\x00\x80\xFF\x7F\x01\x00\x00\x01\xFF\xFF", 10);
  ASSERT_EQ(run(bytes).status, 0);
  EXPECT_EQ(samples(), (std::vector<float>{-1.0f, 0.999969482421875f, 0.000030517578125f, 0.0078125f,
                                           -0.000030517578125f}));
}

// A row of input sizes and ways of feeding them, with the sample count and the "Read" diagnostic
// expected.
struct InputRow {
  const char* name;
  std::string input;
  Feed feed;
  size_t samples;  // 0: no audio
  std::string readLine;
};

TEST_F(TovrinWithDouble, PairsTheInputWhateverPiecesItComesIn) {
  const std::string ramp = pcmBytes(rampSamples(20000));
  // An odd trailing byte is dropped: 3 bytes give 1 sample, 8193 give 4096 and 20001 give 10000,
  // while a single byte gives none and so no_audio_data. Seconds are samples over 16000 to one
  // decimal: 4096 gives 0.256, shown as 0.3s, and 10000 gives 0.625, shown as 0.6s.
  const InputRow rows[] = {
      {"1 byte", "\x7F", Feed::File, 0, ""},
      {"3 bytes", ramp.substr(0, 3), Feed::File, 1, "Read 1 samples (0.0s)"},
      {"8193 bytes", ramp.substr(0, 8193), Feed::Pipe, 4096, "Read 4096 samples (0.3s)"},
      {"16000 samples", ramp.substr(0, 32000), Feed::Pipe, 16000, "Read 16000 samples (1.0s)"},
      {"8000 samples", ramp.substr(0, 16000), Feed::File, 8000, "Read 8000 samples (0.5s)"},
      {"one byte per write", ramp.substr(0, 20001), Feed::ByteAtATime, 10000, "Read 10000 samples (0.6s)"},
      {"a long pipe", ramp, Feed::Pipe, 20000, "Read 20000 samples (1.2s)"},
  };
  const std::vector<int16_t> expected = rampSamples(20000);
  for (const InputRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Cleared so a row with no audio cannot pass by reading the previous row's samples.
    fs::remove(control() + "/samples.f32");
    const RunResult r = run(row.input, {"model.bin"}, row.feed);
    if (row.samples == 0) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "{\"error\":\"no_audio_data\"}\n");
      continue;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[tovrin] " + row.readLine + "\n"), std::string::npos) << r.err;
    const std::vector<float> got = samples();
    ASSERT_EQ(got.size(), row.samples);
    for (size_t i = 0; i < got.size(); ++i) {
      // Each sample must equal the ramp value over 32768 exactly, not approximately, and must keep
      // its position.
      ASSERT_EQ(got[i], expected[i] / 32768.0f) << "sample " << i;
    }
  }
}

// A host-side run on pipes set non-blocking as listed, with the input sent in timed pieces. It
// records the exact output, status, standard error and sample count expected.
struct ChannelRow {
  const char* name;
  test_support::HostChannels channels;
  std::vector<std::string> args;
  std::string transcript;  // the stand-in's one segment
  size_t samples;
  int status;
  std::string out;
  std::string err;  // the whole of standard error
};

// A host may hand over non-blocking channels. The input is still read in full
// reads to its end, and the one event line and every diagnostic arrive whole,
// however small the pipe and however long the host leaves it unread.
TEST_F(TovrinWithDouble, LosesNothingOnNonBlockingChannels) {
  using std::chrono::milliseconds;
  // 64000 bytes; pieces of 3200 bytes are 1600 samples, 100 ms each at 16 kHz.
  const std::string twoSeconds = pcmBytes(rampSamples(32000));
  // 20001 bytes, so 10000 samples and a dropped odd byte. Pieces of 777 bytes also split samples
  // across reads.
  const std::string oddBytes = pcmBytes(rampSamples(10000)) + "\x55";
  const std::string longText(20000, 'w');
  // A path of over 9000 characters that does not exist. The load fails, no audio is read, and the
  // diagnostic naming it is longer than a pipe holds.
  const std::string longPath = "models/" + std::string(9000, 'm') + ".bin";
  const std::string upToResult = "[tovrin] Loading model: model.bin\n[tovrin] Model loaded\n";
  // Builds the host's channel setup. pauseMs spaces the input pieces, and readerPauseMs delays the
  // host's reading so that tovrin's writes find the pipe full.
  auto channels = [](bool in, bool out, bool err, std::vector<std::string> pieces, int pauseMs, int readerPauseMs) {
    test_support::HostChannels c;
    c.nonBlockingInput = in;
    c.nonBlockingOutput = out;
    c.nonBlockingErrors = err;
    c.pieces = std::move(pieces);
    c.pauseBetweenPieces = milliseconds(pauseMs);
    c.readerPause = milliseconds(readerPauseMs);
    return c;
  };
  const ChannelRow rows[] = {
      {"input: 2 s in pieces of 100 ms", channels(true, false, false, piecesOf(twoSeconds, 3200), 20, 0),
       {"model.bin"}, "fine", 32000, 0, "{\"text\":\"fine\",\"isFinal\":true}\n",
       upToResult + "[tovrin] Read 32000 samples (2.0s)\n[tovrin] Running inference...\n[tovrin] Result: 4 chars\n"},
      {"input: odd-sized pieces", channels(true, false, false, piecesOf(oddBytes, 777), 5, 0), {"model.bin"},
       "fine", 10000, 0, "{\"text\":\"fine\",\"isFinal\":true}\n",
       upToResult + "[tovrin] Read 10000 samples (0.6s)\n[tovrin] Running inference...\n[tovrin] Result: 4 chars\n"},
      {"output: an event line five pipes long, read late",
       channels(false, true, false, {pcmBytes(rampSamples(100))}, 0, 500), {"model.bin"}, longText, 100, 0,
       "{\"text\":\"" + longText + "\",\"isFinal\":true}\n",
       upToResult + "[tovrin] Read 100 samples (0.0s)\n[tovrin] Running inference...\n[tovrin] Result: 20000 chars\n"},
      {"standard error: a diagnostic longer than the pipe, read late",
       channels(false, false, true, {pcmBytes(rampSamples(100))}, 0, 500), {longPath}, "", 0, 1,
       "{\"error\":\"model_load_failed\"}\n", "[tovrin] Loading model: " + longPath + "\n"},
      {"all three", channels(true, true, true, piecesOf(twoSeconds, 3201), 10, 300), {"model.bin"}, longText,
       32000, 0, "{\"text\":\"" + longText + "\",\"isFinal\":true}\n",
       upToResult + "[tovrin] Read 32000 samples (2.0s)\n[tovrin] Running inference...\n[tovrin] Result: 20000 chars\n"},
  };
  const std::vector<int16_t> expected = rampSamples(32000);
  for (const ChannelRow& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove(control() + "/samples.f32");
    // The segment's text is the row's transcript, so the event length, 4 or 20000 characters,
    // comes from here.
    script("segment " + row.transcript + "\n");
    const test_support::HostRunResult r = test_support::runAsHost(
        folder.file("bin/tovrin"), row.args, {"ORLESSA_WHISPER_DOUBLE=" + control()}, folder.path(), row.channels);
    EXPECT_EQ(r.status, row.status);
    EXPECT_TRUE(r.out == row.out) << r.out.size() << " bytes: " << r.out.substr(0, 100);
    EXPECT_TRUE(r.err == row.err) << r.err.size() << " bytes: " << r.err.substr(0, 300);
    const std::vector<float> got = samples();
    EXPECT_EQ(got.size(), row.samples);
    // After a size mismatch, per-sample checks would only repeat that failure or index past the
    // shorter vector.
    if (got.size() != row.samples) continue;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i] / 32768.0f) << "sample " << i;
  }
}

// An empty argument list falls back to ./models/ggml-tiny.en.bin. Only the first argument counts,
// even when it looks like an option or holds a newline.
TEST_F(TovrinWithDouble, TakesTheModelPathFromTheFirstArgumentOnly) {
  const std::string audio = pcmBytes(rampSamples(10));
  const struct {
    std::vector<std::string> args;
    std::string path;
  } rows[] = {
      {{}, "./models/ggml-tiny.en.bin"},
      {{"first.bin", "second.bin"}, "first.bin"},
      {{"--help"}, "--help"},
      {{"a\nb"}, "a\nb"},
  };
  fs::create_directories(folder.file("models"));
  // Each path gets a model file recording its own name, so the init call shows which file was
  // actually loaded.
  for (const auto& row : rows) writeFile(folder.file(row.path), modelFileNamed(row.path));
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    fs::remove(control() + "/calls");
    const RunResult r = run(audio, row.args);
    EXPECT_EQ(r.status, 0);
    // Standard error must start with these two lines. rfind from 0 matches only at the beginning.
    EXPECT_EQ(r.err.rfind("[tovrin] Loading model: " + row.path + "\n[tovrin] Model loaded\n", 0), 0u)
        << r.err;
    const std::string init = "whisper_init_with_params model=" + row.path + " params=default";
    EXPECT_NE(readFile(control() + "/calls").find(init), std::string::npos);
  }
}

struct TranscriptRow {
  const char* script;
  std::string out;
  size_t resultBytes;
};

// A recording length and the progress figures scripted into the library, with the "Read" line and
// progress lines expected.
struct ProgressRow {
  const char* name;
  size_t samples;
  std::string progress;  // the stand-in's figures; empty: those the library gives
  std::string readLine;
  std::vector<std::string> lines;  // the progress diagnostics, in order
};

// A recording longer than one 30-second window reports its progress, at most once
// per ten percent; one that a window holds keeps exactly the diagnostics it had.
TEST_F(TovrinWithDouble, ReportsProgressOnRecordingsLongerThanOneWindow) {
  // At exactly 480000 samples, one 30-second window, no progress lines appear even when figures
  // are scripted. From 480001 they do. A line needs a figure at least ten above the last one
  // printed: from 0, 5 is skipped, 10 printed, 12 and 19 skipped, 20 and 35 printed, 36 skipped,
  // 100 printed. Figures below 0 or above 100 give nothing.
  const ProgressRow rows[] = {
      {"30 s, as the library reports it", 480000, "", "Read 480000 samples (30.0s)", {}},
      {"30 s, whatever the library reports", 480000, "progress 0 10 50 90 100", "Read 480000 samples (30.0s)", {}},
      {"95 s, as the library reports it", 1520000, "", "Read 1520000 samples (95.0s)",
       {"Inference progress: 31%", "Inference progress: 63%", "Inference progress: 94%",
        "Inference progress: 100%"}},
      {"one line per ten percent", 480001, "progress 0 5 10 12 19 20 35 36 100", "Read 480001 samples (30.0s)",
       {"Inference progress: 10%", "Inference progress: 20%", "Inference progress: 35%",
        "Inference progress: 100%"}},
      {"figures out of range", 480001, "progress -5 0 250 100", "Read 480001 samples (30.0s)",
       {"Inference progress: 100%"}},
  };
  for (const ProgressRow& row : rows) {
    SCOPED_TRACE(row.name);
    script("samples off\nsegment fine\n" + (row.progress.empty() ? "" : row.progress + "\n"));
    // A constant value of 3 fills the recording; only its length matters here.
    const RunResult r = run(pcmBytes(std::vector<int16_t>(row.samples, 3)));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"text\":\"fine\",\"isFinal\":true}\n");
    std::string expected = "[tovrin] Loading model: model.bin\n[tovrin] Model loaded\n[tovrin] " + row.readLine +
                           "\n[tovrin] Running inference...\n";
    for (const std::string& line : row.lines) expected += "[tovrin] " + line + "\n";
    expected += "[tovrin] Result: 4 chars\n";
    EXPECT_EQ(r.err, expected);
  }
}

TEST_F(TovrinWithDouble, JoinsCleansAndEscapesTheSegments) {
  // A negative count gives empty text. A count above the segments present keeps just the ones
  // there, and a null segment is skipped. Bracketed and parenthesised tags vanish. Result counts
  // bytes of the unescaped text: é is 2, and the quote row gives 21. A lone trailing carriage
  // return does not remain.
  const TranscriptRow rows[] = {
      {"count 0\n", "{\"text\":\"\",\"isFinal\":true}\n", 0},
      {"count -1\nsegment x\n", "{\"text\":\"\",\"isFinal\":true}\n", 0},
      {"segment  [BLANK_AUDIO]\nsegment  (music) \n", "{\"text\":\"\",\"isFinal\":true}\n", 0},
      {"segment a\nsegment-null b\nsegment c\n", "{\"text\":\"ac\",\"isFinal\":true}\n", 2},
      {"count 3\nsegment x\n", "{\"text\":\"x\",\"isFinal\":true}\n", 1},
      {"segment \\xC3\\xA9\n", "{\"text\":\"\xC3\xA9\",\"isFinal\":true}\n", 2},
      {"segment say \"hi\"\\x09back\\x5Cslash/\\x0C\n",
       "{\"text\":\"say \\\"hi\\\"\\tback\\\\slash/\\u000c\",\"isFinal\":true}\n", 21},
      // A character split between two segments joins up again; a cut one becomes U+FFFD.
      {"segment caf\\xC3\nsegment \\xA9 ok\nsegment  \\xE2\\x82 [x]\n",
       "{\"text\":\"caf\xC3\xA9 ok \xEF\xBF\xBD\",\"isFinal\":true}\n", 11},
      {"segment line one\\x0Aline two\\x0D\n", "{\"text\":\"line one\\nline two\",\"isFinal\":true}\n", 17},
  };
  for (const TranscriptRow& row : rows) {
    SCOPED_TRACE(row.script);
    script(row.script);
    const RunResult r = run(pcmBytes(rampSamples(10)));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_NE(r.err.find("[tovrin] Result: " + std::to_string(row.resultBytes) + " chars\n"),
              std::string::npos)
        << r.err;
  }
}

// A host that has closed its end of standard error loses the diagnostics, not
// the run. Before, the first diagnostic killed tovrin with SIGPIPE: no event.
TEST_F(TovrinWithDouble, AClosedStandardErrorCostsOnlyTheDiagnostics) {
  script("segment  Hello\n");
  // The read end is closed at once, so every write tovrin makes to standard error goes to a pipe
  // with no reader.
  int errors[2];
  ASSERT_EQ(pipe(errors), 0);
  close(errors[0]);
  test_support::Redirects redirects;
  redirects.stderrFd = errors[1];
  redirects.workingDirectory = folder.path();
  test_support::Child child = test_support::spawn(folder.file("bin/tovrin"), {"model.bin"},
                                                  {"ORLESSA_WHISPER_DOUBLE=" + control()}, redirects);
  // The parent's copy of the write end is closed too, leaving tovrin as the only holder.
  close(errors[1]);
  test_support::writeAll(child.stdinFd, pcmBytes(rampSamples(1600)));
  close(child.stdinFd);
  // Only standard output is read, keyed by its descriptor. The event must still arrive whole and
  // the exit must be normal with status 0.
  std::map<int, std::string> output;
  const auto deadline = test_support::Clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(test_support::readToEnd({child.stdoutFd}, output, deadline)) << "standard output did not end";
  const int status = test_support::waitForStatus(child.pid, deadline);
  ASSERT_NE(status, -1) << "tovrin did not end within a minute";
  EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  EXPECT_EQ(output[child.stdoutFd], "{\"text\":\"Hello\",\"isFinal\":true}\n");
}

// A host that ignores and blocks SIGTERM hands that over to its children; tovrin
// takes the default back, so the host can still stop it.
TEST_F(TovrinWithDouble, SigtermEndsItWhateverTheHostHandedOver) {
  script("");
  sigset_t all, before;
  // SIGTERM is ignored and every signal blocked only around spawn, so the child inherits that
  // disposition and mask across exec. Both are restored right after, so the test process itself is
  // unaffected.
  sigfillset(&all);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ignore, &previous);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  test_support::Redirects redirects;
  redirects.workingDirectory = folder.path();
  test_support::Child child = test_support::spawn(folder.file("bin/tovrin"), {"model.bin"},
                                                  {"ORLESSA_WHISPER_DOUBLE=" + control()}, redirects);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTERM, &previous, nullptr);
  // Once the model is loaded it waits for its input, with its signals taken over.
  std::string diagnostics;
  const auto deadline = test_support::Clock::now() + std::chrono::seconds(60);
  // Waiting for "Model loaded" ensures tovrin has taken its signals over and is now blocked on
  // input before SIGTERM is sent.
  ASSERT_TRUE(test_support::readUntil(child.stderrFd, diagnostics, "Model loaded\n", deadline)) << diagnostics;
  kill(child.pid, SIGTERM);
  const int status = test_support::waitForStatus(child.pid, deadline);
  ASSERT_NE(status, -1) << "tovrin did not end within a minute of SIGTERM";
  // The status must show death by SIGTERM itself, not a clean exit, proving the default action was
  // put back.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
  close(child.stdinFd);
  close(child.stdoutFd);
  close(child.stderrFd);
}

}  // namespace

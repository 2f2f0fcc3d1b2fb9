// A recognizer that plays a script, for the process tests of selvane-scripted.
// The script is the file named by SELVANE_SCRIPT, one JSON directive a line:
//   {"authorization": N}                       status given to the callback (default 3)
//   {"recognizer": "available"|"unavailable"|"missing", "onDevice": true|false}
//   {"recordAudio": "PATH"}                    appended samples go to PATH as float32 LE
//   {"at": TRIGGER, "result": {"text": "...", "isFinal": false, "repeat": 1},
//    "error": {"code": 216, "description": "...", "cancelled": false}}
//   {"dictation": {"phrase": "...", "partials": K, "everySamples": S, "everyMs": M}}
// TRIGGER is "samples:N" (N samples appended in all), "end" (endAudio called) or
// "end+MS" (MS milliseconds after endAudio). A result's text is "text" written
// "repeat" times. A dictation is K partial results, the k-th after k * S samples,
// whose text is the phrase written k times: a long dictation in a short script.
// With "everyMs" the partials also come at least M milliseconds apart, as a
// recognizer's come at the pace of its decoding however fast the audio arrives.
// The calls are made on the main queue, in script order, each once, with a result
// and an error made afresh for each call, as a platform recognizer delivers them.
//
//   {"platform": {"limitSeconds": L, "limitEnds": "final"|1110|216, "words": "seconds",
//                 "resetEverySeconds": R}}
// With "platform", the recognizer plays the platform's requests instead, behind
// the same request rotation as the Apple recognizer (request_rotation.h): each
// request transcribes each second n of the dictation whose first sample (sample
// 16000 n) it heard as the word "sN", timed by that second's place in the
// request's audio, and reports a partial result as each word comes. It ends with
// its final result at endAudio; after L seconds of audio (if L is given) it hears
// nothing more and ends with a final result or the error given. With R, every R
// seconds of a request's audio its transcript starts again: later results hold
// only the words from that point on, with no final result between. recordAudio
// then records what the requests heard, in order, and "at" calls may carry only
// an error, which goes to the newest request. A request given audio other than
// the dictation's at its place is a fault of the rotation: the run ends with 3.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dispatch.h"
#include "file_handle.h"
#include "speech/request_rotation.h"
#include "speech/speech_recognizer.h"

namespace speech {
namespace {

struct ScriptedCall {
  enum class Trigger { kSamples, kEnd, kAfterEnd } trigger = Trigger::kEnd;
  uint64_t samples = 0;
  std::chrono::milliseconds delay{0};
  uint64_t repeat = 1;  // of the result's text
  std::chrono::milliseconds pauseBefore{0};
  std::optional<RecognitionResult> result;
  std::optional<RecognitionError> error;
};

// How the played platform treats each request.
struct PlatformScript {
  std::optional<uint64_t> limitSamples;
  std::optional<RecognitionError> limitError;  // none: a final result at the limit
  std::optional<uint64_t> resetSamples;
};

struct Script {
  int64_t authorization = kAuthorized;
  std::string recognizer = "available";
  bool onDevice = true;
  std::string recordAudio;
  std::vector<ScriptedCall> calls;
  std::optional<PlatformScript> platform;
};

// A broken script is a fault of the test, not an outcome of the program, hence a
// status the program itself never uses.
[[noreturn]] void badScript(const std::string& why) {
  const std::string line = "[scripted] bad script: " + why + "\n";
  FileHandle(STDERR_FILENO).writeAll(line.data(), line.size());
  std::_Exit(2);
}

ScriptedCall parseCall(const nlohmann::json& directive) {
  ScriptedCall call;
  const std::string at = directive.at("at").get<std::string>();
  if (at == "end") {
    call.trigger = ScriptedCall::Trigger::kEnd;
  } else if (at.rfind("end+", 0) == 0) {
    call.trigger = ScriptedCall::Trigger::kAfterEnd;
    call.delay = std::chrono::milliseconds(std::stoll(at.substr(4)));
  } else if (at.rfind("samples:", 0) == 0) {
    call.trigger = ScriptedCall::Trigger::kSamples;
    call.samples = std::stoull(at.substr(8));
  } else {
    badScript("unknown trigger " + at);
  }
  if (directive.contains("result")) {
    const auto& r = directive.at("result");
    call.result = RecognitionResult{r.at("text").get<std::string>(), r.value("isFinal", false)};
    call.repeat = r.value("repeat", uint64_t{1});
  }
  if (directive.contains("error")) {
    const auto& e = directive.at("error");
    call.error = RecognitionError{e.at("code").get<long>(), e.value("description", std::string()),
                                  e.value("cancelled", false)};
  }
  return call;
}

void addDictation(const nlohmann::json& dictation, Script& script) {
  const std::string phrase = dictation.at("phrase").get<std::string>();
  const auto partials = dictation.at("partials").get<uint64_t>();
  const auto every = dictation.at("everySamples").get<uint64_t>();
  const std::chrono::milliseconds pause{dictation.value("everyMs", 0)};
  for (uint64_t k = 1; k <= partials; ++k) {
    ScriptedCall call;
    call.trigger = ScriptedCall::Trigger::kSamples;
    call.samples = k * every;
    call.result = RecognitionResult{phrase, false};
    call.repeat = k;
    call.pauseBefore = pause;
    script.calls.push_back(call);
  }
}

std::optional<RecognitionResult> scriptedResult(const ScriptedCall& call) {
  if (!call.result) return std::nullopt;
  RecognitionResult result{std::string(), call.result->isFinal};
  result.formattedString.reserve(call.result->formattedString.size() * call.repeat);
  for (uint64_t i = 0; i < call.repeat; ++i) result.formattedString += call.result->formattedString;
  return result;
}

uint64_t samplesOf(const nlohmann::json& seconds, const char* what) {
  const double value = seconds.get<double>();
  if (!(value > 0.0)) badScript(std::string(what) + " must be above 0 seconds");
  return static_cast<uint64_t>(std::llround(value * kSamplesPerSecond));
}

PlatformScript parsePlatform(const nlohmann::json& platform) {
  PlatformScript parsed;
  if (platform.contains("limitSeconds")) parsed.limitSamples = samplesOf(platform.at("limitSeconds"), "limitSeconds");
  if (platform.contains("resetEverySeconds"))
    parsed.resetSamples = samplesOf(platform.at("resetEverySeconds"), "resetEverySeconds");
  if (platform.value("words", std::string("seconds")) != "seconds") badScript("words can only be \"seconds\"");
  const nlohmann::json ends = platform.value("limitEnds", nlohmann::json("final"));
  if (ends == nlohmann::json(1110) || ends == nlohmann::json("1110")) {
    parsed.limitError = RecognitionError{1110, "No speech detected", false};
  } else if (ends == nlohmann::json(216) || ends == nlohmann::json("216")) {
    parsed.limitError = RecognitionError{216, "Recognition request was canceled", true};
  } else if (ends != nlohmann::json("final")) {
    badScript("limitEnds must be \"final\", 1110 or 216");
  }
  return parsed;
}

Script loadScript() {
  Script script;
  const char* path = std::getenv("SELVANE_SCRIPT");
  if (path == nullptr) return script;
  std::ifstream in(path);
  if (!in) badScript(std::string("cannot read ") + path);
  std::string line;
  try {
    while (std::getline(in, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const nlohmann::json directive = nlohmann::json::parse(line);
      if (directive.contains("authorization"))
        script.authorization = directive.at("authorization").get<int64_t>();
      if (directive.contains("recognizer")) {
        script.recognizer = directive.at("recognizer").get<std::string>();
        script.onDevice = directive.value("onDevice", true);
      }
      if (directive.contains("recordAudio"))
        script.recordAudio = directive.at("recordAudio").get<std::string>();
      if (directive.contains("at")) script.calls.push_back(parseCall(directive));
      if (directive.contains("dictation")) addDictation(directive.at("dictation"), script);
      if (directive.contains("platform")) script.platform = parsePlatform(directive.at("platform"));
    }
  } catch (const std::exception& e) {
    badScript(line + ": " + e.what());
  }
  if (script.platform) {
    for (const ScriptedCall& call : script.calls) {
      if (call.result) badScript("with a platform, scripted calls carry an error only");
    }
  }
  return script;
}

const Script& script() {
  static const Script* loaded = new Script(loadScript());  // never destroyed: see exitProcess
  return *loaded;
}

// A fault of the rotation under test, not of the script: a status of its own.
[[noreturn]] void rotationFault(const std::string& why) {
  const std::string line = "[scripted] rotation fault: " + why + "\n";
  FileHandle(STDERR_FILENO).writeAll(line.data(), line.size());
  std::_Exit(3);
}

std::string wordFor(uint64_t second) { return "s" + std::to_string(second); }

class ScriptedRecognizer : public SpeechRecognizer {
 public:
  ScriptedRecognizer(bool available, bool onDevice) : available_(available), onDevice_(onDevice) {}

  bool isAvailable() const override { return available_; }
  bool supportsOnDeviceRecognition() const override { return onDevice_; }

 protected:
  bool startTask(const RecognitionRequest&, ResultHandler handler) override {
    handler_ = std::move(handler);
    if (!script().recordAudio.empty()) {
      recordFd_ = ::open(script().recordAudio.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (recordFd_ < 0) badScript("cannot create " + script().recordAudio + ": " + std::strerror(errno));
    }
    if (script().platform) {
      rotation_ = std::make_unique<RequestRotation>(
          [this](uint64_t firstSample, PlatformResultHandler handler) {
            return startPlatformRequest(firstSample, std::move(handler));
          },
          handler_, [](std::function<void()> work) { dispatch::asyncMain(std::move(work)); });
      if (!rotation_->start()) return false;
    }
    // The player lives as long as the process, like a platform task.
    std::thread([this] { play(); }).detach();
    return true;
  }

  void appendAudio(const PcmBuffer& buffer) override {
    const uint32_t frames = buffer.frameLength();
    const float* samples = buffer.floatChannelData()[0];
    if (!rotation_ && frames > 0) record(samples, frames);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      samples_ += frames;
      if (rotation_) dictation_.insert(dictation_.end(), samples, samples + frames);
    }
    changed_.notify_all();
    if (rotation_) rotation_->appendAudio(samples, frames);
  }

  void endAudio() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      endedAt_ = dispatch::Clock::now();
    }
    changed_.notify_all();
    if (rotation_) rotation_->endAudio();
  }

 private:
  // One played platform request. Its calls come under the rotation's lock, one at
  // a time; its results go to the main queue in order, as the platform's would.
  struct PlayedRequest {
    uint64_t firstSample = 0;
    uint64_t heard = 0;  // samples of its audio it has heard
    bool over = false;   // its final result or error has been sent
    std::vector<uint64_t> words;  // the seconds it has heard begin, in order
    PlatformResultHandler handler;
  };

  std::optional<PlatformRequest> startPlatformRequest(uint64_t firstSample, PlatformResultHandler handler) {
    auto request = std::make_shared<PlayedRequest>();
    request->firstSample = firstSample;
    request->handler = std::move(handler);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      newest_ = request->handler;
    }
    PlatformRequest platform;
    platform.appendAudio = [this, request](const float* samples, size_t count) { hear(*request, samples, count); };
    platform.endAudio = [this, request] {
      if (!request->over) end(*request, std::nullopt);
    };
    platform.hasEnded = [request] { return request->over; };
    return platform;
  }

  void hear(PlayedRequest& request, const float* samples, size_t count) {
    if (request.over) return;
    const PlatformScript& platform = *script().platform;
    uint64_t take = count;
    if (platform.limitSamples) take = std::min<uint64_t>(take, *platform.limitSamples - request.heard);
    const uint64_t from = request.firstSample + request.heard;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (from + take > dictation_.size() ||
          std::memcmp(samples, dictation_.data() + from, take * sizeof(float)) != 0) {
        rotationFault("a request starting at sample " + std::to_string(request.firstSample) +
                      " was given other audio than the dictation's at sample " + std::to_string(from));
      }
    }
    record(samples, take);
    for (uint64_t second = (from + kSamplesPerSecond - 1) / kSamplesPerSecond;
         second * kSamplesPerSecond < from + take; ++second) {
      request.words.push_back(second);
      request.heard = second * kSamplesPerSecond - request.firstSample + 1;
      send(request, resultOf(request, false));
    }
    request.heard = from + take - request.firstSample;
    if (platform.limitSamples && request.heard >= *platform.limitSamples) end(request, platform.limitError);
  }

  void end(PlayedRequest& request, std::optional<RecognitionError> error) {
    request.over = true;
    if (error) {
      dispatch::asyncMain([handler = request.handler, error = *error] { handler(nullptr, &error); });
    } else {
      send(request, resultOf(request, true));
    }
  }

  // The words since the transcript last started again, which it does at every
  // whole multiple of the reset period within what the request has heard.
  PlatformResult resultOf(const PlayedRequest& request, bool isFinal) const {
    const std::optional<uint64_t>& reset = script().platform->resetSamples;
    const uint64_t since = reset ? (request.heard - (isFinal ? 0 : 1)) / *reset * *reset : 0;
    PlatformResult result;
    result.isFinal = isFinal;
    std::vector<std::string> texts;
    for (uint64_t second : request.words) {
      const uint64_t at = second * kSamplesPerSecond - request.firstSample;
      if (at < since) continue;
      texts.push_back(wordFor(second));
      result.segments.push_back(
          TranscriptSegment{texts.back(), static_cast<double>(at) / kSamplesPerSecond, 1.0});
    }
    result.formattedString = joinTexts(texts);
    return result;
  }

  static void send(const PlayedRequest& request, PlatformResult result) {
    dispatch::asyncMain([handler = request.handler, result = std::move(result)] { handler(&result, nullptr); });
  }

  void record(const float* samples, uint64_t count) {
    if (recordFd_ < 0 || count == 0) return;
    // Written at once, unbuffered: the process ends with _Exit.
    static_assert(sizeof(float) == 4, "float32 samples");
    FileHandle(recordFd_).writeAll(samples, count * sizeof(float));
  }

  // Waits for each call's trigger in turn and hands the call to the main queue:
  // to the result handler, or with a platform to the newest request.
  void play() {
    for (const ScriptedCall& call : script().calls) {
      std::unique_lock<std::mutex> lock(mutex_);
      switch (call.trigger) {
        case ScriptedCall::Trigger::kSamples:
          changed_.wait(lock, [&] { return samples_ >= call.samples; });
          break;
        case ScriptedCall::Trigger::kEnd: changed_.wait(lock, [&] { return ended_; }); break;
        case ScriptedCall::Trigger::kAfterEnd:
          changed_.wait(lock, [&] { return ended_; });
          changed_.wait_until(lock, endedAt_ + call.delay, [] { return false; });
          break;
      }
      lock.unlock();
      if (call.pauseBefore.count() > 0) std::this_thread::sleep_for(call.pauseBefore);
      dispatch::asyncMain([this, result = scriptedResult(call), error = call.error] {
        if (rotation_) {
          PlatformResultHandler newest;
          {
            std::lock_guard<std::mutex> newestLock(mutex_);
            newest = newest_;
          }
          if (error) newest(nullptr, &*error);
          return;
        }
        handler_(result ? &*result : nullptr, error ? &*error : nullptr);
      });
    }
  }

  const bool available_;
  const bool onDevice_;
  ResultHandler handler_;  // set before the player starts, then only read
  std::unique_ptr<RequestRotation> rotation_;  // likewise; with a platform only
  int recordFd_ = -1;
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t samples_ = 0;
  bool ended_ = false;
  dispatch::Clock::time_point endedAt_;
  std::vector<float> dictation_;  // with a platform: every sample, to check what requests are given
  PlatformResultHandler newest_;
};

}  // namespace

void requestAuthorization(std::function<void(int64_t status)> callback) {
  const int64_t status = script().authorization;
  std::thread([callback = std::move(callback), status] { callback(status); }).detach();
}

std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(const std::string& localeIdentifier) {
  const Script& s = script();
  if (s.recognizer == "missing" || localeIdentifier != "en-US") return nullptr;
  if (s.recognizer != "available" && s.recognizer != "unavailable")
    badScript("unknown recognizer " + s.recognizer);
  return std::make_unique<ScriptedRecognizer>(s.recognizer == "available", s.onDevice);
}

}  // namespace speech

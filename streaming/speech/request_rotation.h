// One unbroken recognition above the seam, several platform requests below it.
//
// A platform recognition request takes a limited stretch of audio (about a
// minute), and its task may end on its own, or start its transcript again, while
// audio still flows. The rotation hands the dictation's audio to one request after
// another, cut at pauses, so that every sample reaches a request that hears it,
// once; it keeps what each request said; and it gives the result handler what one
// task over the whole dictation would: partial results with the whole text so far,
// one final result after the end of the audio, and the errors that end the run.
//
// Threads: appendAudio and endAudio come from the input queue; each platform
// request's results come on the main queue; the handler is called on the main
// queue through post. One lock guards the state; the platform request calls and
// post are made under it (so the handler's calls keep their order), and none of
// them may call back into the rotation before it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "speech/request_cut.h"
#include "speech/request_transcript.h"
#include "speech/speech_recognizer.h"

namespace speech {

// Results and errors of one platform request's task; either pointer may be null.
using PlatformResultHandler = std::function<void(const PlatformResult* result, const RecognitionError* error)>;

// One platform request and its task: what the rotation asks of the platform.
struct PlatformRequest {
  std::function<void(const float* samples, size_t count)> appendAudio;  // copies what it keeps
  std::function<void()> endAudio;  // no audio follows; results may still come
  // Whether the task has already ended on its own (its limit reached), though
  // its end may not have reached the handler yet.
  std::function<bool()> hasEnded;
};

// Starts a request and its task for audio that begins at sample firstSample of the
// dictation; the task's results go to handler on the main queue. None when the
// platform gives no task.
using StartPlatformRequest =
    std::function<std::optional<PlatformRequest>(uint64_t firstSample, PlatformResultHandler handler)>;

// Runs work on the main queue, after what is queued there already.
using PostToMain = std::function<void(std::function<void()> work)>;

class RequestRotation {
 public:
  // The rotation must outlive every request it starts (in selvane it lives until
  // the process exits).
  RequestRotation(StartPlatformRequest start, ResultHandler handler, PostToMain post);
  ~RequestRotation();
  RequestRotation(const RequestRotation&) = delete;
  RequestRotation& operator=(const RequestRotation&) = delete;

  // Starts the first request; false when the platform gives no task.
  bool start();
  void appendAudio(const float* samples, size_t count);
  void endAudio();

 private:
  struct Request;

  void onResult(uint64_t id, const PlatformResult* result, const RecognitionError* error);
  bool startLive(uint64_t firstSample);
  Request* startRequest(uint64_t firstSample);
  void give(Request& request, uint64_t from, uint64_t to);
  void endRequest(Request& request);
  void pump();
  void finish(Request& request);
  void finishIfDone();
  void deliverText();
  void fail(const RecognitionError& error);
  void forgetAudio();

  const StartPlatformRequest startPlatform_;
  const ResultHandler handler_;
  const PostToMain post_;

  std::mutex mutex_;
  std::vector<std::unique_ptr<Request>> requests_;  // in the order of their audio
  Request* live_ = nullptr;  // the request the dictation's audio flows to, if any
  uint64_t nextId_ = 0;
  // The audio from audioStart_ on, kept while a request may still need it again.
  std::vector<float> audio_;
  uint64_t audioStart_ = 0;
  uint64_t received_ = 0;  // samples of the dictation so far
  uint64_t given_ = 0;     // samples handed to the live request so far
  // Where the next live request begins once there is audio for it, after the
  // platform ended the last one on its own.
  std::optional<uint64_t> nextStart_;
  bool nextAfterSilentEnd_ = false;
  AudioLevels levels_;
  bool inputEnded_ = false;
  bool over_ = false;  // the final result or an error has gone to the handler
  std::string delivered_;  // the text of the last partial result handed on
};

}  // namespace speech

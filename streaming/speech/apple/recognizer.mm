// The recognizer on Apple: the Speech framework behind the seam. The request
// rotation (request_rotation.h) holds all the logic of one dictation over several
// platform requests; this file gives it one framework call for each of its
// operations. Objective-C++ with ARC.
//
// Threads: the authorization callback runs on a thread of the framework's choosing;
// the recognizer is made on the main thread; requests and tasks are made, given
// audio and ended from the input queue or the main queue, under the rotation's
// lock; every task's result handler runs on the main queue, the recognizer's
// default delivery queue, which is never changed here.
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#import <Foundation/Foundation.h>
#import <Speech/Speech.h>

#include "dispatch.h"
#include "speech/apple/pcm_buffer_storage.h"
#include "speech/request_rotation.h"
#include "speech/speech_recognizer.h"

namespace speech {
namespace {

std::string stringFrom(NSString* text) {
  const char* bytes = text.UTF8String;
  return bytes != nullptr ? std::string(bytes) : std::string();
}

// The framework gives a cancelled task's error no kind of its own on macOS 15
// (its own error domain has no cancellation code), so the kind is told from the
// two domain and code pairs it is known to use for a cancelled request: the
// current engine's and the older one's. Both domains are compared as strings,
// since no public constant names them. A code alone would not do: 216 or 301 in
// another domain means something else.
bool isTaskCancellation(NSError* error) {
  NSString* domain = error.domain;
  return ([domain isEqualToString:@"kLSRErrorDomain"] && error.code == 301) ||
         ([domain isEqualToString:@"kAFAssistantErrorDomain"] && error.code == 216);
}

// ASCII letters compared without case, '_' taken as '-': the framework may spell
// the identifier it was given in either form.
bool sameLocale(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c == '_' ? '-' : (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One buffer of the request's audio, in the program's format (16 kHz, mono, float),
// which is the rotation's too. A buffer the platform cannot make is dropped, as
// the input reader drops a chunk it cannot convert.
void appendSamples(SFSpeechAudioBufferRecognitionRequest* request, const float* samples, size_t count) {
  @autoreleasepool {
    std::unique_ptr<PcmBuffer> buffer = PcmBuffer::make(AudioFormat{}, static_cast<uint32_t>(count));
    if (!buffer) return;
    buffer->setFrameLength(static_cast<uint32_t>(count));
    float* const* channels = buffer->floatChannelData();
    if (channels == nullptr) return;
    std::memcpy(channels[0], samples, count * sizeof(float));
    [request appendAudioPCMBuffer:buffer->storage().buffer];
  }
}

// On the main queue: the result and the error of one task, copied for the rotation.
void deliver(const PlatformResultHandler& handler, SFSpeechRecognitionResult* result, NSError* error) {
  PlatformResult platformResult;
  RecognitionError platformError;
  if (result != nil) {
    SFTranscription* best = result.bestTranscription;
    platformResult.formattedString = stringFrom(best.formattedString);
    // Each word's time in this request's audio: where a task that ended on its own
    // stopped hearing, and whether its transcript started again.
    for (SFTranscriptionSegment* segment in best.segments) {
      platformResult.segments.push_back(TranscriptSegment{stringFrom(segment.substring), segment.timestamp,
                                                          segment.duration});
    }
    platformResult.isFinal = [result isFinal];
  }
  if (error != nil) {
    platformError.code = static_cast<long>(error.code);
    platformError.localizedDescription = stringFrom(error.localizedDescription);
    platformError.isTaskCancellation = isTaskCancellation(error);
  }
  handler(result != nil ? &platformResult : nullptr, error != nil ? &platformError : nullptr);
}

class AppleRecognizer : public SpeechRecognizer {
 public:
  explicit AppleRecognizer(SFSpeechRecognizer* recognizer) : recognizer_(recognizer) {}

  bool isAvailable() const override { return [recognizer_ isAvailable]; }
  bool supportsOnDeviceRecognition() const override { return recognizer_.supportsOnDeviceRecognition; }

 protected:
  bool startTask(const RecognitionRequest& request, ResultHandler handler) override {
    shouldReportPartialResults_ = request.shouldReportPartialResults;
    requiresOnDeviceRecognition_ = request.requiresOnDeviceRecognition;
    rotation_ = std::make_unique<RequestRotation>(
        [this](uint64_t, PlatformResultHandler resultHandler) { return startRequest(std::move(resultHandler)); },
        std::move(handler), [](std::function<void()> work) { dispatch::asyncMain(std::move(work)); });
    return rotation_->start();
  }

  void appendAudio(const PcmBuffer& buffer) override {
    const float* const* channels = buffer.floatChannelData();
    if (channels != nullptr) rotation_->appendAudio(channels[0], buffer.frameLength());
  }

  void endAudio() override { rotation_->endAudio(); }

 private:
  // One request and its task, with the options the program set on its request.
  std::optional<PlatformRequest> startRequest(PlatformResultHandler handler) {
    @autoreleasepool {
      SFSpeechAudioBufferRecognitionRequest* request = [[SFSpeechAudioBufferRecognitionRequest alloc] init];
      request.shouldReportPartialResults = shouldReportPartialResults_ ? YES : NO;
      request.requiresOnDeviceRecognition = requiresOnDeviceRecognition_ ? YES : NO;
      // The block holds its own copy of the handler and nothing of this object.
      SFSpeechRecognitionTask* task =
          [recognizer_ recognitionTaskWithRequest:request
                                    resultHandler:^(SFSpeechRecognitionResult* result, NSError* error) {
                                      deliver(handler, result, error);
                                    }];
      if (task == nil) return std::nullopt;
      PlatformRequest platform;
      platform.appendAudio = [request](const float* samples, size_t count) {
        appendSamples(request, samples, count);
      };
      platform.endAudio = [request] {
        @autoreleasepool {
          [request endAudio];
        }
      };
      // Past running, before the rotation ended its audio: the framework stopped
      // the task itself (its limit) and no longer hears what is appended.
      platform.hasEnded = [task] {
        const SFSpeechRecognitionTaskState state = task.state;
        return state != SFSpeechRecognitionTaskStateStarting && state != SFSpeechRecognitionTaskStateRunning;
      };
      return platform;
    }
  }

  // Strong references for the life of the process: the recognizer never destroys
  // this object, and the rotation keeps every PlatformRequest, whose functions
  // hold the request and its task; so no request or task is freed before exit (a
  // task freed while the framework still calls its handler would be a crash).
  SFSpeechRecognizer* recognizer_;
  bool shouldReportPartialResults_ = false;  // set on the main thread before any request
  bool requiresOnDeviceRecognition_ = false;
  std::unique_ptr<RequestRotation> rotation_;
};

}  // namespace

void requestAuthorization(std::function<void(int64_t status)> callback) {
  // Called once by the framework, as far as is known; the flag makes sure of it.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  [SFSpeechRecognizer requestAuthorization:^(SFSpeechRecognizerAuthorizationStatus status) {
    if (answered->exchange(true)) return;
    callback(static_cast<int64_t>(status));
  }];
}

std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(const std::string& localeIdentifier) {
  @autoreleasepool {
    // Not UTF-8: no NSString, so no such locale either.
    NSString* identifier = @(localeIdentifier.c_str());
    if (identifier == nil) return nullptr;
    NSLocale* locale = [NSLocale localeWithLocaleIdentifier:identifier];
    SFSpeechRecognizer* recognizer = [[SFSpeechRecognizer alloc] initWithLocale:locale];
    if (recognizer == nil) return nullptr;
    // For a language it lacks, the framework may hand out a recognizer for the
    // keyboard's dictation language instead; transcribing in that language would
    // be a wrong result, so it counts as no recognizer.
    if (!sameLocale(stringFrom(recognizer.locale.localeIdentifier), localeIdentifier)) return nullptr;
    return std::make_unique<AppleRecognizer>(recognizer);
  }
}

}  // namespace speech

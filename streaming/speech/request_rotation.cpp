#include "speech/request_rotation.h"

#include <algorithm>
#include <cmath>

namespace speech {
namespace {

// One platform buffer holds at most a second: a stretch given again after an
// early end can be a minute long, and the platform takes audio in small buffers.
constexpr uint64_t kLongestAppend = kSamplesPerSecond;
// Audio older than this behind the newest is let go even if a request that never
// finished might still have needed it again: memory stays bounded.
constexpr uint64_t kLongestKept = 180 * kSamplesPerSecond;

// The errors with which a task ends without anything being wrong with the
// dictation: 1110, no speech recognized (a stretch of silence, or the platform's
// limit reached); 216 and 301, a cancelled request (the older and the current
// engine; the platform has also been seen to end a request at its limit with
// 216), and any error of the cancellation kind. As everywhere in selvane the
// code is read without its domain. Every other error, such as 203 (the quota of
// requests used up, or a server timeout), ends the run.
bool endsRequestOnly(const RecognitionError& error) {
  return error.code == 1110 || error.code == 216 || error.code == 301 || error.isTaskCancellation;
}

void callWithText(const ResultHandler& handler, const std::string& text, bool isFinal) {
  RecognitionResult result;
  result.formattedString = text;
  result.isFinal = isFinal;
  handler(&result, nullptr);
}

}  // namespace

struct RequestRotation::Request {
  uint64_t id = 0;
  uint64_t start = 0;  // its first sample, in the dictation
  PlatformRequest platform;
  RequestTranscript transcript;
  // Live: the dictation's audio flows to it. Ended: the rotation has ended its
  // audio. Finished: its final result, or an error that ends a request, has come.
  enum class State { kLive, kEnded, kFinished } state = State::kLive;
  bool afterSilentEnd = false;  // begins where a request that recognized nothing began
};

RequestRotation::RequestRotation(StartPlatformRequest start, ResultHandler handler, PostToMain post)
    : startPlatform_(std::move(start)), handler_(std::move(handler)), post_(std::move(post)) {}

RequestRotation::~RequestRotation() = default;

bool RequestRotation::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  Request* first = startRequest(0);
  if (first == nullptr) return false;
  live_ = first;
  return true;
}

void RequestRotation::appendAudio(const float* samples, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (over_ || inputEnded_ || count == 0) return;
  audio_.insert(audio_.end(), samples, samples + count);
  levels_.add(samples, count);
  received_ += count;
  pump();
}

void RequestRotation::endAudio() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (over_ || inputEnded_) return;
  inputEnded_ = true;
  pump();
}

// Hands the audio on to the live request: all of it up to 40 s of the request's
// audio, then what the cut rule lets through; at a cut, the request's audio ends
// and the next request begins with the sample after the last one it was given.
// After the end of the input the live request takes the rest and is ended.
void RequestRotation::pump() {
  while (!over_) {
    if (live_ == nullptr) {
      if (!nextStart_ || received_ <= *nextStart_) break;
      const uint64_t first = *nextStart_;
      const bool afterSilentEnd = nextAfterSilentEnd_;
      nextStart_.reset();
      if (!startLive(first)) return;
      live_->afterSilentEnd = afterSilentEnd;
    }
    Request& request = *live_;
    // A task that has ended on its own hears nothing more, and may have stopped
    // while being given the audio below: it is not cut or ended, and the audio
    // waits for the request that follows it once its end has come (finish).
    const auto hasEnded = [&request] { return request.platform.hasEnded(); };
    if (hasEnded()) return;
    const uint64_t holdFrom = request.start + kSearchPauseFrom;
    if (given_ < holdFrom) {
      const uint64_t to = std::min(received_, holdFrom);
      give(request, given_, to);
      given_ = to;
      if (hasEnded()) return;
    }
    if (given_ >= holdFrom) {
      if (const std::optional<uint64_t> cut = findCut(levels_, request.start, received_)) {
        const uint64_t at = std::max(*cut, given_);
        give(request, given_, at);
        given_ = at;
        if (hasEnded()) return;
        endRequest(request);
        if (!startLive(at)) return;
        continue;
      }
    }
    if (inputEnded_) {
      give(request, given_, received_);
      given_ = received_;
      if (hasEnded()) return;
      endRequest(request);
    }
    break;
  }
  finishIfDone();
}

// Once the dictation runs, a request without a task would leave the rest of the
// audio unheard: that ends the run with an error.
bool RequestRotation::startLive(uint64_t firstSample) {
  Request* request = startRequest(firstSample);
  if (request == nullptr) {
    RecognitionError error;
    error.localizedDescription = "Recognition task could not be created";
    fail(error);
    return false;
  }
  live_ = request;
  given_ = firstSample;
  return true;
}

// The caller gives the new request its audio. None when the platform gives no task.
RequestRotation::Request* RequestRotation::startRequest(uint64_t firstSample) {
  auto request = std::make_unique<Request>();
  request->id = nextId_++;
  request->start = firstSample;
  const uint64_t id = request->id;
  std::optional<PlatformRequest> platform =
      startPlatform_(firstSample, [this, id](const PlatformResult* result, const RecognitionError* error) {
        onResult(id, result, error);
      });
  if (!platform) return nullptr;
  request->platform = std::move(*platform);
  requests_.push_back(std::move(request));
  return requests_.back().get();
}

void RequestRotation::give(Request& request, uint64_t from, uint64_t to) {
  for (uint64_t at = from; at < to; at += kLongestAppend) {
    const uint64_t count = std::min(kLongestAppend, to - at);
    request.platform.appendAudio(audio_.data() + (at - audioStart_), static_cast<size_t>(count));
  }
}

void RequestRotation::endRequest(Request& request) {
  request.platform.endAudio();
  request.state = Request::State::kEnded;
  if (live_ == &request) live_ = nullptr;
}

void RequestRotation::onResult(uint64_t id, const PlatformResult* result, const RecognitionError* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (over_) return;
  auto found = std::find_if(requests_.begin(), requests_.end(), [id](const auto& r) { return r->id == id; });
  if (found == requests_.end()) return;
  Request& request = **found;
  if (request.state == Request::State::kFinished) {
    // What a finished request reports afterwards (1110 after its final, the
    // cancellation of a request already over) is no error of the dictation.
    if (error != nullptr && !endsRequestOnly(*error)) fail(*error);
    return;
  }
  if (result != nullptr) {
    request.transcript.take(*result);
    if (result->isFinal) {
      // The last final of the dictation goes out as the final result alone; any
      // other changes the whole text as a partial would. An error delivered with
      // a final result is not looked at.
      finish(request);
      if (!over_) deliverText();
      return;
    }
    deliverText();
  }
  if (error == nullptr) return;
  if (endsRequestOnly(*error)) {
    finish(request);  // its text is what it last said
  } else {
    fail(*error);
  }
}

void RequestRotation::finish(Request& request) {
  const bool wasLive = request.state == Request::State::kLive;
  request.state = Request::State::kFinished;
  if (wasLive) {
    // The platform ended the task on its own while audio still flowed (its limit,
    // or a final result or 1110 after a pause). The request heard the audio up to
    // its last word at least; the next one begins straight after that word, with
    // the audio kept since. With no word to go by, it begins with all of the ended
    // request's audio, once: when that too ends with nothing recognized, the
    // stretch is taken as silence and the next request begins with new audio.
    live_ = nullptr;
    const std::optional<double> wordEnd = request.transcript.lastWordEnd();
    const uint64_t afterWord =
        wordEnd ? std::min(request.start + static_cast<uint64_t>(std::llround(std::max(0.0, *wordEnd) *
                                                                              kSamplesPerSecond)),
                           given_)
                : request.start;
    nextAfterSilentEnd_ = false;
    if (afterWord > request.start) {
      nextStart_ = afterWord;
    } else if (!request.afterSilentEnd) {
      nextStart_ = request.start;
      nextAfterSilentEnd_ = true;
    } else {
      nextStart_ = given_;
    }
    nextStart_ = std::max(*nextStart_, audioStart_);
    given_ = *nextStart_;
    forgetAudio();
    pump();
    return;
  }
  forgetAudio();
  finishIfDone();
}

// After the end of the input, once every request has finished, the whole text is
// the final result.
void RequestRotation::finishIfDone() {
  if (over_ || !inputEnded_ || live_ != nullptr) return;
  for (const auto& request : requests_) {
    if (request->state != Request::State::kFinished) return;
  }
  over_ = true;
  std::vector<std::string> texts;
  for (const auto& request : requests_) texts.push_back(request->transcript.text());
  post_([handler = handler_, text = joinTexts(texts)] { callWithText(handler, text, true); });
}

// Every change of the whole text goes out as a partial result, so that the
// handler's last partial text, its fallback final, is always the whole text.
void RequestRotation::deliverText() {
  std::vector<std::string> texts;
  for (const auto& request : requests_) texts.push_back(request->transcript.text());
  std::string text = joinTexts(texts);
  if (text == delivered_) return;
  delivered_ = text;
  post_([handler = handler_, text = std::move(text)] { callWithText(handler, text, false); });
}

void RequestRotation::fail(const RecognitionError& error) {
  over_ = true;
  post_([handler = handler_, error] { handler(nullptr, &error); });
}

// Keeps the audio that a request still at work may need again.
void RequestRotation::forgetAudio() {
  uint64_t keepFrom = received_;
  if (nextStart_) keepFrom = std::min(keepFrom, *nextStart_);
  for (const auto& request : requests_) {
    if (request->state != Request::State::kFinished) keepFrom = std::min(keepFrom, request->start);
  }
  if (received_ > kLongestKept) keepFrom = std::max(keepFrom, received_ - kLongestKept);
  keepFrom = std::min(keepFrom, given_);
  if (keepFrom <= audioStart_) return;
  audio_.erase(audio_.begin(), audio_.begin() + static_cast<std::ptrdiff_t>(keepFrom - audioStart_));
  audioStart_ = keepFrom;
  levels_.forgetBefore(keepFrom);
}

}  // namespace speech

// The speech seam on PocketSphinx. Each appended buffer is decoded before
// appendAudioPCMBuffer returns, on the input queue, so the input reader reads
// again only once the decoder has taken the chunk and a faster host waits in its
// pipe. Results travel to the main queue.
#include <system_error>
#include <thread>

#include "dispatch.h"
#include "speech/pocketsphinx/library_errors.h"
#include "speech/pocketsphinx/mdef_layout.h"
#include "speech/pocketsphinx/session.h"
#include "speech/speech_recognizer.h"

namespace speech {

namespace {

// A revised hypothesis is looked for once at least this much audio (100 ms) has
// been decoded since the last look, and at the end of each segment.
constexpr size_t kHypothesisEverySamples = 1600;

class PocketsphinxRecognizer final : public SpeechRecognizer {
 public:
  PocketsphinxRecognizer(std::unique_ptr<PocketsphinxSession> session, std::string unavailableReason)
      : session_(std::move(session)), unavailableReason_(std::move(unavailableReason)) {}

  bool isAvailable() const override { return session_ != nullptr; }
  bool supportsOnDeviceRecognition() const override { return true; }
  std::string unavailableReason() const override { return unavailableReason_; }

 protected:
  bool startTask(const RecognitionRequest& request, ResultHandler handler) override {
    if (session_ == nullptr || started_) return false;
    started_ = true;
    handler_ = std::move(handler);
    reportPartials_ = request.shouldReportPartialResults;
    forgetLibraryError();  // a message of the load does not explain a later fault
    return true;
  }

  void appendAudio(const PcmBuffer& buffer) override {
    const float* const* channels = buffer.floatChannelData();
    if (failed_ || channels == nullptr || buffer.frameLength() == 0) return;
    const size_t segmentsBefore = session_->finishedSegments();
    if (!session_->process(channels[0], buffer.frameLength())) return reportFailure();
    sinceHypothesis_ += buffer.frameLength();
    if (!reportPartials_) return;
    if (sinceHypothesis_ < kHypothesisEverySamples && session_->finishedSegments() == segmentsBefore) return;
    sinceHypothesis_ = 0;
    std::string text = session_->transcript();
    if (text == reported_) return;
    reported_ = text;
    deliver(RecognitionResult{std::move(text), false});
  }

  void endAudio() override {
    if (failed_) return;
    if (!session_->finish()) return reportFailure();
    deliver(RecognitionResult{session_->transcript(), true});
  }

 private:
  void deliver(RecognitionResult result) {
    dispatch::asyncMain([handler = handler_, result = std::move(result)] { handler(&result, nullptr); });
  }

  // A decoder that failed takes no more audio; the error ends the run.
  void reportFailure() {
    failed_ = true;
    RecognitionError error;
    error.code = session_->failure().code;
    error.localizedDescription = session_->failure().description;
    dispatch::asyncMain([handler = handler_, error = std::move(error)] { handler(nullptr, &error); });
  }

  // Set on the main thread; then used only on the input queue.
  std::unique_ptr<PocketsphinxSession> session_;
  const std::string unavailableReason_;
  bool started_ = false;
  ResultHandler handler_;
  bool reportPartials_ = false;
  bool failed_ = false;
  size_t sinceHypothesis_ = 0;
  std::string reported_;
};

std::unique_ptr<SpeechRecognizer> notAvailable(const std::string& reason) {
  return std::make_unique<PocketsphinxRecognizer>(nullptr, reason);
}

}  // namespace

void requestAuthorization(std::function<void(int64_t status)> callback) {
  // Speech is decoded on this machine; nothing needs the user's permission, but the
  // answer still comes from another thread, as the caller expects.
  try {
    std::thread([callback] { callback(kAuthorized); }).detach();
  } catch (const std::system_error&) {
    // No thread to answer on: the answer comes before this returns instead.
    callback(kAuthorized);
  }
}

std::unique_ptr<SpeechRecognizer> makeSpeechRecognizer(const std::string& localeIdentifier) {
  if (localeIdentifier != "en-US" || !modelFilesPresent(POCKETSPHINX_MODELDIR)) return nullptr;
  // The library reads a binary mdef past its end, which crashes or not depending
  // on the memory layout: checked before the load. Other faults of a load end in
  // selvane's fatal path, which reports them as a model that does not load.
  const std::string mdefProblem = binaryMdefProblem(POCKETSPHINX_MODELDIR "/en-us/en-us/mdef");
  if (!mdefProblem.empty()) return notAvailable(mdefProblem);
  std::unique_ptr<PocketsphinxSession> session = PocketsphinxSession::make(POCKETSPHINX_MODELDIR);
  if (session == nullptr) {
    const std::string message = lastLibraryError();
    return notAvailable(message.empty() ? "the decoder did not initialise" : message);
  }
  if (!session->dictionaryCoversLanguageModel()) {
    return notAvailable("the dictionary lacks words of the language model");
  }
  return std::make_unique<PocketsphinxRecognizer>(std::move(session), std::string());
}

}  // namespace speech

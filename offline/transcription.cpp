#include "transcription.h"

#include <algorithm>
#include <climits>
#include <string>

#include <whisper.h>

#include "event_writer.h"

namespace {

constexpr int kThreads = 4;
const char kLanguage[] = "en";
// The library transcribes in windows of 30 seconds. A recording that one window
// holds gets no progress line: its diagnostics stay as they always were.
constexpr size_t kOneWindowSamples = 30 * 16000;

// How far the transcription has got, as a diagnostic: a host can show it and set
// its watchdog on the time since the last line. At most one line per ten percent.
struct ProgressReport {
  int lastTenth = 0;  // nothing is reported for the start itself
};

// Called by the library on this thread, between windows. Its figure may exceed
// 100 after the last window; a figure that does not pass the next tenth is not
// reported.
void reportProgress(whisper_context*, whisper_state*, int progress, void* userData) noexcept {
  auto* report = static_cast<ProgressReport*>(userData);
  const int percent = std::clamp(progress, 0, 100);
  if (percent / 10 <= report->lastTenth) return;
  report->lastTenth = percent / 10;
  try {
    writeDiagnostic("Inference progress: " + std::to_string(percent) + "%");
  } catch (...) {
    // No memory for the line: the transcription goes on without it.
  }
}

whisper_full_params inferenceParams() {
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = kThreads;
  params.language = kLanguage;
  params.single_segment = false;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  return params;
}

}  // namespace

bool transcribe(whisper_context* context, const std::vector<float>& audio) {
  // The library counts samples in an int; a longer recording cannot be handed over.
  if (audio.size() > static_cast<size_t>(INT_MAX)) return false;
  whisper_full_params params = inferenceParams();
  ProgressReport report;
  if (audio.size() > kOneWindowSamples) {
    params.progress_callback = reportProgress;
    params.progress_callback_user_data = &report;
  }
  try {
    return whisper_full(context, params, audio.data(), static_cast<int>(audio.size())) == 0;
  } catch (...) {
    return false;
  }
}

std::string joinSegments(whisper_context* context) {
  std::string transcript;
  const int count = whisper_full_n_segments(context);
  for (int i = 0; i < count; ++i) {
    const char* text = whisper_full_get_segment_text(context, i);
    if (text != nullptr) transcript += text;
  }
  return transcript;
}

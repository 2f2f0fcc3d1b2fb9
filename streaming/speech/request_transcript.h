// What one platform recognition request has said, across the restarts of its
// transcript, and how the texts of several requests join into one.
//
// Not thread-safe: the request rotation calls it under its lock.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace speech {

// One word of a transcription, with its place in its own request's audio.
struct TranscriptSegment {
  std::string substring;
  double timestamp = 0.0;  // seconds from the first sample of the request
  double duration = 0.0;   // seconds
};

// One result of one platform request, as its task delivers it.
struct PlatformResult {
  std::string formattedString;  // the best transcription's whole text
  std::vector<TranscriptSegment> segments;
  bool isFinal = false;
};

// The pieces joined by one space, empty pieces left out.
std::string joinTexts(const std::vector<std::string>& pieces);

class RequestTranscript {
 public:
  // Takes the next result of the request: a revision replaces the current text; a
  // restart keeps the current text (committed) and puts the new one after it.
  void take(const PlatformResult& result);

  // The committed texts and the current one, joined.
  std::string text() const;

  // The end of the last word the request recognized, in seconds into its audio;
  // none when it has recognized no word with a time.
  std::optional<double> lastWordEnd() const;

 private:
  std::vector<std::string> committed_;
  std::optional<double> committedEnd_;
  PlatformResult current_;
};

}  // namespace speech

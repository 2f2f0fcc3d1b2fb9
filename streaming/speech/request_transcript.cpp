#include "speech/request_transcript.h"

namespace speech {
namespace {

// Segment times are given in seconds as doubles; a hundredth of a second absorbs
// their rounding without taking a word that overlaps for real as one that does not.
constexpr double kTimeTolerance = 0.01;

double endOf(const TranscriptSegment& segment) { return segment.timestamp + segment.duration; }

// The platform can start a request's transcript again after a pause: its results
// then hold only what was said after the pause, and the earlier words are never
// reported again. A revision, by contrast, rewrites the most recent words and
// keeps the beginning of the transcript, where the first word still starts.
// So next has started again when
//  - its first word begins at or after the end of previous's last word: nothing
//    of previous is covered any more (the usual restart after a pause); or
//  - it has fewer words than previous and its first word begins after previous's
//    first word ended: the beginning is gone, not rewritten (a restart during
//    speech, where the new first word may overlap previous's last one).
// Words merged or split by a revision ("to day" into "today") keep the first
// word's start, so neither rule takes them for a restart.
bool startsAgain(const PlatformResult& previous, const PlatformResult& next) {
  if (previous.segments.empty() || next.segments.empty()) return false;
  const double nextStart = next.segments.front().timestamp;
  if (nextStart >= endOf(previous.segments.back()) - kTimeTolerance) return true;
  return next.segments.size() < previous.segments.size() &&
         nextStart >= endOf(previous.segments.front()) - kTimeTolerance;
}

}  // namespace

std::string joinTexts(const std::vector<std::string>& pieces) {
  std::string joined;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  return joined;
}

void RequestTranscript::take(const PlatformResult& result) {
  // An empty result after words is taken as a restart that has heard nothing new
  // yet (the platform has been seen to reset a transcript to empty), not as the
  // words being taken back: the current text stays, and the next result is
  // compared with it. Losing words would be worse than keeping a doubtful one.
  if (result.formattedString.empty() && result.segments.empty() && !current_.formattedString.empty()) return;

  if (startsAgain(current_, result)) {
    // Only the words that lie wholly before the new text begins are kept; in the
    // usual restart that is all of them, and then the formatted text is kept as it is.
    const double nextStart = result.segments.front().timestamp;
    std::vector<std::string> kept;
    for (const TranscriptSegment& segment : current_.segments) {
      if (endOf(segment) > nextStart + kTimeTolerance) break;
      kept.push_back(segment.substring);
      committedEnd_ = endOf(segment);
    }
    committed_.push_back(kept.size() == current_.segments.size() ? current_.formattedString : joinTexts(kept));
  }
  current_ = result;
}

std::string RequestTranscript::text() const {
  std::vector<std::string> pieces = committed_;
  pieces.push_back(current_.formattedString);
  return joinTexts(pieces);
}

std::optional<double> RequestTranscript::lastWordEnd() const {
  if (!current_.segments.empty()) return endOf(current_.segments.back());
  return committedEnd_;
}

}  // namespace speech

/*
 * Handles each recognizer callback: a final result is written and exits with status 0; a partial
 * is remembered, kept as the fatal path's fallback final, and written; an error writes the last
 * partial as final and exits.
 */
#include "result_handler.h"

#include "event_writer.h"
#include "fatal_path.h"
#include "state.h"

void resultHandler(const speech::RecognitionResult* result, const speech::RecognitionError* error) {
  if (result != nullptr) {
    const std::string& text = result->formattedString;
    if (result->isFinal) {
      finalReceived = true;
      // Dropped first, so that a fatal end from here on writes no second final line.
      dropFallbackFinal();
      writeResult(text, true);
      if (auto timeout = loadEofTimeout()) timeout->cancel();
      debug("Final result received, exiting");
      exitProcess(0);
    }
    lastPartialText = text;
    keepFallbackFinal(text);  // for a fatal end, which cannot make a line any more
    writeResult(text, false);
  }
  if (error == nullptr) return;

  if (error->code != 1 && error->code != 216) {
    debug("Recognition error: " + error->localizedDescription);
    writeError("recognition_error: " + error->localizedDescription);
  }
  if (!finalReceived && !lastPartialText.empty()) writeResult(lastPartialText, true);
  exitProcess(error->isTaskCancellation ? 0 : 1);
}

// selvane: streams audio from the input channel to the speech recognizer and writes
// its results as event lines until the final result, an error or the end-of-input
// timeout ends the process.
#include "dispatch.h"
#include "fatal_path.h"
#include "named_pipes.h"
#include "startup.h"

int main(int argc, char** argv) {
  // Whatever signal state the host handed over, and whatever fails later.
  installFatalPath();
  bindStandardStreams();
  fixAudioFormat();
  parseArgs(argc, argv);
  passPermissionGate();
  createRecognizer();
  createRequest();
  resetRunState();
  startRecognitionTask();
  startInputReader();
  dispatch::dispatchMain();
}

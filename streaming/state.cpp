/*
 * Defines the values state.h declares, with the handles starting at standard input and output. The
 * EOF timeout item is reached only through atomic shared_ptr load and store, and exitProcess
 * drains pending event lines before ending.
 */
#include "state.h"

#include "event_writer.h"

#include <unistd.h>
#include <atomic>
#include <cstdlib>

FileHandle inputHandle{STDIN_FILENO};
FileHandle outputHandle{STDOUT_FILENO};
double sampleRate = 0.0;
speech::AudioFormat audioFormat;

std::unique_ptr<dispatch::Semaphore> authSemaphore;
int64_t authStatus = speech::kNotDetermined;

speech::SpeechRecognizer* recognizer = nullptr;
speech::RecognitionRequest request;

std::string lastPartialText;
bool finalReceived = false;

dispatch::SerialQueue* inputQueue = nullptr;

namespace {
std::shared_ptr<dispatch::WorkItem> eofTimeout;
}

void storeEofTimeout(std::shared_ptr<dispatch::WorkItem> item) {
  std::atomic_store(&eofTimeout, std::move(item));
}

std::shared_ptr<dispatch::WorkItem> loadEofTimeout() { return std::atomic_load(&eofTimeout); }

void exitProcess(int status) {
  // Lines that the host has not taken yet still go out, in order, the last one last.
  finishEventLines();
  // std::_Exit runs neither atexit handlers nor static destructors.
  std::_Exit(status);
}

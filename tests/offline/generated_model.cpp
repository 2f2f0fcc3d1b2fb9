/*
 * Runs the model generator on a path with the given options. It then reads the generator's output
 * as key and number pairs, and keeps the end of the mel filters, the end of the vocabulary and the
 * file size.
 */
#include "generated_model.h"

#include <sstream>

#include <gtest/gtest.h>

#include "process.h"

namespace test_support {

GeneratedModel makeModel(const std::string& path, const std::vector<std::string>& options) {
  RunOptions run;
  run.args = {path};
  run.args.insert(run.args.end(), options.begin(), options.end());
  const RunResult r = runProcess(MODEL_GENERATOR, run);
  EXPECT_EQ(r.status, 0) << r.err;
  GeneratedModel model{path};
  std::istringstream layout(r.out);
  std::string key;
  long value = 0;
  while (layout >> key >> value) {
    if (key == "mels_end") model.melsEnd = value;
    if (key == "vocab_end") model.vocabEnd = value;
    if (key == "size") model.size = value;
  }
  return model;
}

}  // namespace test_support

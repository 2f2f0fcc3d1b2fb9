// Model files from make-test-model (random weights, tiny dimensions), for the
// tests of the model check and of tovrin on the real library.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct GeneratedModel {
  std::string path;
  long melsEnd = 0;   // where the mel filters end, and the vocabulary starts
  long vocabEnd = 0;  // where the vocabulary ends, and the first tensor record starts
  long size = 0;
};

// Writes the model to path; options are make-test-model's (--layers 2, --ftype f16, ...).
// Fails the test when the generator fails.
GeneratedModel makeModel(const std::string& path, const std::vector<std::string>& options = {});

}  // namespace test_support

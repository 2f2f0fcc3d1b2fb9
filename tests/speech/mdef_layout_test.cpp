// The size check of the binary mdef, on the installed model's own file cut at
// each of its parts.
#include "speech/pocketsphinx/mdef_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "files.h"

namespace {

using test_support::readFile;
using test_support::writeFile;

TEST(MdefLayout, AFileCutShortAnywhereIsRefusedAndTheWholeOneIsNot) {
  const std::string whole = readFile(POCKETSPHINX_MODELDIR "/en-us/en-us/mdef");
  ASSERT_GT(whole.size(), 100000u);
  struct Case {
    const char* what;
    size_t keep;  // bytes kept from the start
    const char* problemStart;  // empty: no problem
  };
  const Case cases[] = {
      {"whole", whole.size(), ""},
      {"inside the version", 6, "mdef ends inside its header"},
      {"inside the header text", 500, "mdef ends inside its header"},
      {"inside the counts", 1080, "mdef ends inside its header"},
      {"inside the phone names", 1150, "mdef ends inside its phone names"},
      {"half", whole.size() / 2, "mdef is cut short: its header declares "},
      {"the last senone sequence", whole.size() - 8, "mdef is cut short: its header declares "},
      // The 4-byte count of senone ids before them is part of the file too.
      {"the last senone id", whole.size() - 4, "mdef is cut short: its header declares "},
      {"the last byte", whole.size() - 1, "mdef is cut short: its header declares "},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("mdef"), whole.substr(0, c.keep));
    const std::string problem = speech::binaryMdefProblem(dir.file("mdef"));
    if (*c.problemStart == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
  }
}

// Not the binary form: the library's text parser reports its own faults.
TEST(MdefLayout, OtherFormsAreLeftToTheLibrary) {
  test_support::TempDir dir;
  for (const std::string& content : {std::string(), std::string("0.3\n42 n_base\n"), std::string("BMD")}) {
    writeFile(dir.file("mdef"), content);
    EXPECT_EQ(speech::binaryMdefProblem(dir.file("mdef")), "") << content;
  }
  EXPECT_EQ(speech::binaryMdefProblem(dir.file("missing")), "");
}

// The same model in the library's other layout: n_emit_state 0, the sequences'
// lengths (a byte each) after the senone ids, adding up to at most their count.
// Made from the installed file, whose sequences all have 3 states.
TEST(MdefLayout, TheLayoutOfSequencesOfVaryingLength) {
  std::string whole = readFile(POCKETSPHINX_MODELDIR "/en-us/en-us/mdef");
  const auto int32At = [&](size_t at) {
    int32_t value;
    std::memcpy(&value, whole.data() + at, 4);
    return value;
  };
  const size_t counts = 12 + static_cast<size_t>(int32At(8));
  const int32_t emitStates = int32At(counts + 8);
  const int32_t sequences = int32At(counts + 24);
  ASSERT_EQ(emitStates, 3);
  const int32_t none = 0;
  std::memcpy(&whole[counts + 8], &none, 4);
  const std::string varying = whole + std::string(static_cast<size_t>(sequences), '\3');

  struct Case {
    const char* what;
    std::string bytes;
    const char* problemStart;
  };
  std::string longer = varying;
  longer.back() = '\4';  // one id more than there are
  const Case cases[] = {
      {"whole", varying, ""},
      {"without the last length", varying.substr(0, varying.size() - 1), "mdef is cut short: its header declares "},
      {"without the lengths", whole, "mdef is cut short: its header declares "},
      {"lengths past the ids", longer, "mdef's senone sequences take "},
  };
  test_support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("mdef"), c.bytes);
    const std::string problem = speech::binaryMdefProblem(dir.file("mdef"));
    if (*c.problemStart == '\0') {
      EXPECT_EQ(problem, "");
    } else {
      EXPECT_EQ(problem.rfind(c.problemStart, 0), 0u) << problem;
    }
  }
}

}  // namespace

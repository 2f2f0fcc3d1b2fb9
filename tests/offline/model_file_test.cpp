// The model file: which files the check before the library's load keeps, and
// which read patterns of the library mean a file cut short.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "files.h"
#include "generated_model.h"
#include "model_file.h"

using test_support::GeneratedModel;
using test_support::makeModel;
using test_support::readFile;
using test_support::TempDir;
using test_support::writeFile;

namespace {

constexpr int kAskEnd = 0;  // a step that asks eof() instead of reading

struct LoaderRow {
  const char* name;
  size_t fileSize;
  std::vector<int> steps;  // bytes to read, or kAskEnd
  bool whole;
  int stopsAt;  // the step whose read throws to stop the load, or -1
};

TEST(ModelFile, TellsTheLibrarysEndOfFileProbeFromAFileCutShort) {
  const LoaderRow rows[] = {
      {"read to the end, then the probe of a next record", 20, {12, 8, 4, 4, 4, kAskEnd}, true, -1},
      {"eof asked before the end", 20, {12, kAskEnd, 8, 4, 4, 4, kAskEnd}, true, -1},
      {"last read comes up short", 20, {12, 10}, false, 1},
      {"data read right at the end", 20, {12, 8, 8, 4, 4, 4, kAskEnd}, false, 5},
      {"end inside the record's fields", 24, {12, 8, 4, 4, 4, kAskEnd}, false, -1},
      {"reads past the end without asking", 20, {20, 4, 4, 4}, false, -1},
      {"a count that reads on past the end", 8, {4, 4, 4, 4, 4, 4, 4, 4}, false, 5},
      {"empty file probed", 0, {4, 4, 4, kAskEnd}, true, -1},
  };
  TempDir folder;
  for (const LoaderRow& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(folder.file("model.bin"), std::string(row.fileSize, '\x7F'));
    ModelFile file;
    ASSERT_TRUE(openModelFile(folder.file("model.bin"), file));
    whisper_model_loader loader = modelFileLoader(file);
    int stoppedAt = -1;
    for (int i = 0; i < static_cast<int>(row.steps.size()) && stoppedAt < 0; ++i) {
      const int step = row.steps[i];
      if (step == kAskEnd) {
        loader.eof(loader.context);
        continue;
      }
      std::vector<char> output(static_cast<size_t>(step), '\x55');
      size_t got = 0;
      try {
        got = loader.read(loader.context, output.data(), output.size());
      } catch (const std::runtime_error&) {
        stoppedAt = i;
        got = 0;
        while (got < output.size() && output[got] == '\x7F') ++got;
      }
      ASSERT_LE(got, output.size());
      // What the file did not hold reads as zeros, never as what was in memory.
      for (size_t i = 0; i < output.size(); ++i) {
        ASSERT_EQ(output[i], i < got ? '\x7F' : '\0') << "byte " << i;
      }
    }
    loader.close(loader.context);
    EXPECT_EQ(stoppedAt, row.stopsAt);
    EXPECT_EQ(modelFileReadWhole(file), row.whole);
  }
}

struct LayoutRow {
  const char* name;
  std::string bytes;
  long end;  // where the model ends, for a file that is kept; 0: refused
};

// What the check keeps, with the end it hands to the library's load: the file
// that holds the model its header describes, and after its last tensor fewer
// bytes than a next record's fields (which the library's own loader ignores).
void expectLayouts(const std::vector<LayoutRow>& rows) {
  TempDir folder;
  for (const LayoutRow& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(folder.file("model.bin"), row.bytes);
    ModelFile file;
    ASSERT_TRUE(openModelFile(folder.file("model.bin"), file));
    const bool kept = modelLayoutFits(file);
    EXPECT_EQ(kept, row.end != 0);
    if (kept) {
      EXPECT_EQ(file.end, static_cast<uint64_t>(row.end));
      // Left at its start, for the library.
      EXPECT_EQ(std::ftell(file.file), 0L);
    }
    closeModelFile(file);
  }
}

// The generated model (width 32, 2 heads, a layer each, f16), whole and with its
// bytes changed: cut, counts and sizes beyond what the file holds, tensors
// misnamed or misshapen, a header that does not agree with the tensors.
TEST(ModelLayout, KeepsOnlyTheModelItsHeaderDescribes) {
  TempDir folder;
  const GeneratedModel model = makeModel(folder.file("generated.bin"), {"--ftype", "f16"});
  const std::string whole = readFile(model.path);
  ASSERT_EQ(static_cast<long>(whole.size()), model.size);
  ASSERT_GT(model.vocabEnd, model.melsEnd);

  auto withInt32At = [&whole](long offset, uint32_t value) {
    std::string bytes = whole;
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  // The header's fields, after the magic: vocab, audio ctx, state, heads, layers,
  // text ctx, state, heads, layers, mels, ftype.
  auto header = [&withInt32At](int field, uint32_t value) { return withInt32At(4 + 4 * field, value); };
  // The mel filters' two counts come right before their 80 x 201 floats.
  const long melBands = model.melsEnd - 201 * 80 * 4 - 8;
  std::string badMagic = whole;
  badMagic[0] ^= 0x20;
  std::string badTensorName = whole;
  const size_t name = badTensorName.find("encoder.conv1.weight");
  ASSERT_NE(name, std::string::npos);
  badTensorName[name] = 'E';
  // The first tensor record starts right after the vocabulary: n_dims, name length, type, ne[0].
  std::string badShape = whole;
  badShape[model.vocabEnd + 12] ^= 0x01;
  // Two tensors of the same shape and name length: value.bias twice, no query.bias.
  std::string duplicateTensor = whole;
  const size_t queryBias = duplicateTensor.find("encoder.blocks.0.attn.query.bias");
  ASSERT_NE(queryBias, std::string::npos);
  duplicateTensor.replace(queryBias, 32, "encoder.blocks.0.attn.value.bias");

  const long size = model.size;
  expectLayouts({
      {"as generated", whole, size},
      // After the last tensor: fewer bytes than a next record's three fields are
      // ignored; twelve are a next record, of a tensor the model does not have.
      {"one byte more", whole + '\0', size},
      {"11 bytes more", whole + std::string(11, '\x7F'), size},
      {"12 bytes more", whole + std::string(12, '\0'), 0},
      {"the model twice", whole + whole, 0},
      {"empty file", "", 0},
      {"cut after 1 kB", whole.substr(0, 1024), 0},
      {"cut inside the vocabulary", whole.substr(0, model.vocabEnd / 2), 0},
      {"cut after the vocabulary", whole.substr(0, model.vocabEnd), 0},
      {"cut inside the first tensor", whole.substr(0, model.vocabEnd + 100), 0},
      {"cut at half its length", whole.substr(0, whole.size() / 2), 0},
      {"cut 1000 bytes before the end", whole.substr(0, whole.size() - 1000), 0},
      {"cut 128 bytes before the end", whole.substr(0, whole.size() - 128), 0},
      {"cut 10 bytes before the end", whole.substr(0, whole.size() - 10), 0},
      {"cut 1 byte before the end", whole.substr(0, whole.size() - 1), 0},
      // Counts and sizes that the library would read, allocate or loop over.
      {"vocabulary of 2^31 words, cut after the words",
       withInt32At(model.melsEnd, 0x7FFFFFFF).substr(0, model.vocabEnd), 0},
      {"vocabulary of -1 words", withInt32At(model.melsEnd, 0xFFFFFFFF), 0},
      {"2^31 mel filters", withInt32At(melBands, 0x7FFFFFFF), 0},
      {"200 frequency bins in the mel filters", withInt32At(melBands + 4, 200), 0},
      {"a word of 4 GB", withInt32At(model.melsEnd + 4, 0xFFFFFFF0), 0},
      {"a tensor name of 2 GB", withInt32At(model.vocabEnd + 4, 0x7FFFFFFF), 0},
      {"a tensor name of no bytes", withInt32At(model.vocabEnd + 4, 0), 0},
      {"a tensor of 64 dimensions", withInt32At(model.vocabEnd, 64), 0},
      {"a tensor of an unknown type", withInt32At(model.vocabEnd + 8, 1000), 0},
      {"bad magic", badMagic, 0},
      {"unknown tensor", badTensorName, 0},
      {"wrong tensor shape", badShape, 0},
      {"a tensor twice, another missing", duplicateTensor, 0},
      {"text, not a model", std::string(4096, 'x'), 0},
      // The header against the tensors that are there.
      {"1,000,000 audio layers", header(4, 1000000), 0},
      {"1,000,000 text layers", header(8, 1000000), 0},
      {"2 audio layers over 1", header(4, 2), 0},
      {"no audio layers over 1", header(4, 0), 0},
      {"no text layers over 1", header(8, 0), 0},
      {"vocabulary of 2^31 - 1 tokens", header(0, 0x7FFFFFFF), 0},
      {"audio context of 2^31 - 1", header(1, 0x7FFFFFFF), 0},
      {"text context of 2^31 - 1", header(5, 0x7FFFFFFF), 0},
      {"text context one longer", header(5, 449), 0},
      {"width 64 over 32", header(2, 64), 0},
      {"encoder and decoder widths apart", header(6, 64), 0},
      {"3 heads over a width of 32", header(3, 3), 0},
      {"no text heads", header(7, 0), 0},
      {"81 mel bands over 80", header(9, 81), 0},
      {"weights said to be f32", header(10, 0), 0},
      {"weights said to be q8_0", header(10, 7), 0},
      {"an unknown weight type", header(10, 1000000), 0},
  });
}

// Other shapes that the library loads: more layers, as many as its graphs hold,
// none in the encoder; and one layer more than the graphs hold.
TEST(ModelLayout, KeepsEveryShapeTheLibraryCanLoad) {
  TempDir folder;
  const std::vector<std::string> narrow = {"--state", "1", "--heads", "1", "--audio-ctx", "4",
                                           "--text-ctx", "4", "--mels", "2", "--words", "0"};
  auto narrowWith = [&narrow](std::vector<std::string> more) {
    more.insert(more.begin(), narrow.begin(), narrow.end());
    return more;
  };
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool kept;
  } shapes[] = {
      {"2 layers", {"--ftype", "f16", "--layers", "2"}, true},
      {"f32", {"--ftype", "f32"}, true},
      {"90 and 60 layers", narrowWith({"--layers", "90", "--text-layers", "60"}), true},
      {"no encoder layers", narrowWith({"--layers", "0", "--text-layers", "1"}), true},
      {"91 encoder layers", narrowWith({"--layers", "91", "--text-layers", "1"}), false},
      {"61 decoder layers", narrowWith({"--layers", "1", "--text-layers", "61"}), false},
      {"no decoder layers", narrowWith({"--layers", "1", "--text-layers", "0"}), false},
      {"more words than the vocabulary", {"--ftype", "f16", "--words", "51865"}, false},
      {"a vocabulary without the special tokens", {"--ftype", "f16", "--vocab", "1000"}, false},
  };
  std::vector<LayoutRow> rows;
  for (const auto& shape : shapes) {
    const GeneratedModel model = makeModel(folder.file("model.bin"), shape.options);
    rows.push_back({shape.name, readFile(model.path), shape.kept ? model.size : 0});
  }
  expectLayouts(rows);
}

TEST(ModelFile, CannotOpenWhatIsNotThere) {
  TempDir folder;
  ModelFile file;
  EXPECT_FALSE(openModelFile(folder.file("missing.bin"), file));
}

}  // namespace

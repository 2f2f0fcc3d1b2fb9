#include "speech/pocketsphinx/mdef_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace speech {

namespace {

// The layout the library's reader takes the file to have:
//   "BMDF", int32 version (1, or byte-swapped), int32 length of the text, the text,
//   int32 n_ciphone, n_phone, n_emit_state, n_ci_sen, n_sen, n_tmat, n_sseq,
//   n_ctx, n_cd_tree, sil; then the data: the phone names, each ended by a zero
//   byte, padded to a multiple of 4 bytes from the start of the data;
//   cd_tree[n_cd_tree] of 8 bytes; phones[n_phone] of 12 bytes; int32 sseq_size,
//   the number of senone ids; the senone ids, int16 each. With n_emit_state > 0
//   every sequence has n_emit_state ids (n_sseq * n_emit_state in all); with
//   n_emit_state == 0 the sequences differ in length, and n_sseq uint8 lengths
//   follow the ids, adding up to at most sseq_size.
constexpr char kMagic[4] = {'B', 'M', 'D', 'F'};
constexpr int kCounts = 10;
enum Count { kCiPhones = 0, kPhones = 1, kEmitStates = 2, kSenoneSequences = 6, kTreeNodes = 8 };
constexpr uint64_t kTreeNodeBytes = 8;
constexpr uint64_t kPhoneBytes = 12;
constexpr uint64_t kSenoneIdBytes = 2;

uint32_t swapped(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
}

bool readInt32(std::ifstream& file, bool swap, int32_t* value) {
  uint32_t raw = 0;
  if (!file.read(reinterpret_cast<char*>(&raw), 4)) return false;
  *value = static_cast<int32_t>(swap ? swapped(raw) : raw);
  return true;
}

std::string cutShort(uint64_t needed, uint64_t size) {
  return "mdef is cut short: its header declares " + std::to_string(needed) + " bytes, the file has " +
         std::to_string(size);
}

}  // namespace

std::string binaryMdefProblem(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};  // missing or unreadable: the library says so itself
  file.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(file.tellg());
  file.seekg(0);

  char magic[4] = {};
  uint32_t version = 0, textLength = 0;
  if (!file.read(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return {};
  if (!file.read(reinterpret_cast<char*>(&version), 4) || !file.read(reinterpret_cast<char*>(&textLength), 4))
    return "mdef ends inside its header";
  const bool swap = version != 1 && swapped(version) == 1;
  if (swap) textLength = swapped(textLength);
  uint64_t offset = 12 + uint64_t{textLength};
  if (offset + kCounts * 4 > size) return "mdef ends inside its header";

  file.seekg(static_cast<std::streamoff>(offset));
  int32_t counts[kCounts];
  for (int32_t& count : counts) readInt32(file, swap, &count);
  offset += sizeof counts;
  for (int i : {kCiPhones, kPhones, kEmitStates, kSenoneSequences, kTreeNodes}) {
    if (counts[i] < 0) return "mdef declares a negative count";
  }
  const uint64_t dataStart = offset;

  // The phone names: n_ciphone zero-ended strings, then padding to 4 bytes.
  for (int32_t name = 0; name < counts[kCiPhones]; ++name) {
    file.ignore(static_cast<std::streamsize>(size - offset), '\0');
    if (!file || file.eof() || file.gcount() == 0) return "mdef ends inside its phone names";
    offset += static_cast<uint64_t>(file.gcount());
  }
  offset = dataStart + ((offset - dataStart + 3) & ~uint64_t{3});

  // Each count is below 2^31, so no sum here can overflow 64 bits.
  offset += uint64_t(counts[kTreeNodes]) * kTreeNodeBytes + uint64_t(counts[kPhones]) * kPhoneBytes;
  if (offset + 4 > size) return cutShort(offset + 4, size);
  file.seekg(static_cast<std::streamoff>(offset));
  int32_t senoneIds = 0;
  readInt32(file, swap, &senoneIds);
  offset += 4;
  if (senoneIds < 0) return "mdef declares a negative count";

  const uint64_t sequences = uint64_t(counts[kSenoneSequences]);
  if (counts[kEmitStates] > 0) {
    // The reader takes n_sseq * n_emit_state ids, and byte-swaps sseq_size of them.
    const uint64_t ids = std::max<uint64_t>(sequences * uint64_t(counts[kEmitStates]), uint64_t(senoneIds));
    if (offset + ids * kSenoneIdBytes > size) return cutShort(offset + ids * kSenoneIdBytes, size);
    return {};
  }
  offset += uint64_t(senoneIds) * kSenoneIdBytes;
  if (offset + sequences > size) return cutShort(offset + sequences, size);
  file.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> lengths(sequences);
  file.read(reinterpret_cast<char*>(lengths.data()), static_cast<std::streamsize>(sequences));
  uint64_t total = 0;
  for (uint8_t length : lengths) total += length;
  if (total > uint64_t(senoneIds)) {
    return "mdef's senone sequences take " + std::to_string(total) + " ids, it has " + std::to_string(senoneIds);
  }
  return {};
}

}  // namespace speech

/*
 * Finds repeats in one forward pass over the input and writes a stream of blocks, each with its
 * sizes, its records and its literals. EncodeLongRange has TRepeatFinder collect the repeats,
 * drops those that would overfill the decoder's pool, and walks the rest in two orders: by source
 * for the records, by target for the literals. Both walks rely on targets that ascend without
 * overlapping and on repeats that stay inside one block at either end. A dropped repeat needs no
 * further step, since bytes that no target covers go out as literals.
 */
#include "package/long_range_encoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/errors.h"

namespace velmora {
namespace {

// Repeats are found through content-defined anchors: a window of kWindow
// bytes whose rolling hash has its top kAnchorBits bits clear. The same
// content yields the same anchors wherever it appears, so only anchors are
// indexed and looked up (about one position in 32).
constexpr size_t kWindow = 32;
constexpr int kAnchorBits = 5;
constexpr uint64_t kPrime = 0x100000001B3ull;
constexpr uint64_t kMix = 0x9E3779B97F4A7C15ull;

// Writes the host's byte order, which is also how the reader loads the value.
void AppendU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

// Both positions are offsets into the whole input, with source below target. The two ranges may
// overlap, as in a run of one byte.
struct TFoundMatch {
  uint64_t source;
  uint64_t target;
  uint32_t length;
};

class TRepeatFinder {
 public:
  TRepeatFinder(std::string_view input, const TLongRangeOptions& options)
      : data_(reinterpret_cast<const uint8_t*>(input.data())),
        size_(input.size()),
        blockSize_(options.blockSize),
        minimum_(std::max<size_t>(options.minimumMatch, kWindow)),
        recordsPerBlock_(input.size() / options.blockSize + 1, 0) {
    // A power of two, so that the shift below can pick an index: 1 MiB of input gives 65,536 slots
    // and a shift of 48.
    size_t slots = 4096;
    while (slots < input.size() / 16 && slots < (size_t(1) << 24)) slots <<= 1;
    table_.assign(slots, 0);
    tableShift_ = 64 - __builtin_ctzll(slots);
    power_ = 1;
    // Ends as kPrime to the 31st power modulo 2^64, the weight of the window's oldest byte.
    for (size_t i = 1; i < kWindow; ++i) power_ *= kPrime;
  }

  std::vector<TFoundMatch> Run() {
    std::vector<TFoundMatch> matches;
    if (size_ < kWindow) return matches;
    uint64_t literalStart = 0;
    uint64_t pos = 0;
    uint64_t hash = WindowHash(pos);
    // Tries one candidate; on success pos and literalStart move behind the repeat, so no later one
    // can grow back into it.
    auto take = [&](uint64_t source) {
      TFoundMatch match{};
      if (!Extend(source, pos, literalStart, match)) return false;
      matches.push_back(match);
      ++recordsPerBlock_[match.source / blockSize_];
      pos = match.target + match.length;
      literalStart = pos;
      return true;
    };
    while (true) {
      bool matched = false;
      if ((hash * kMix) >> (64 - kAnchorBits) == 0) {
        // An anchor's product is below 2^59, so used as it is it would reach only the first 1/32
        // of the table. Times 31 it still fits in 64 bits and spreads over nearly all slots.
        uint64_t& slot = table_[(hash * kMix * 31) >> tableShift_];
        uint64_t candidate = slot;
        // Stored plus one, as 0 marks an empty slot. The newest anchor replaces the older one
        // whether or not that one matches.
        slot = pos + 1;
        matched = candidate != 0 && take(candidate - 1);
      } else if (pos % 16 == 0 && pos > literalStart && data_[pos] == data_[pos - 1]) {
        // Runs of one byte have a fixed hash that may never anchor: try the
        // run itself (a repeat at distance 1) now and then.
        matched = take(pos - 1);
      }
      if (matched) {
        // A window may end exactly at the end of the input here, but rolling on reads one byte
        // more, hence the >= below. With 100 bytes, position 68 is the last window.
        if (pos + kWindow > size_) break;
        hash = WindowHash(pos);
        continue;
      }
      if (pos + kWindow >= size_) break;
      // Takes out the oldest byte and adds the next; the result must equal WindowHash(pos + 1).
      hash = (hash - data_[pos] * power_) * kPrime + data_[pos + kWindow];
      ++pos;
    }
    return matches;
  }

 private:
  uint64_t WindowHash(uint64_t pos) const {
    uint64_t hash = 0;
    for (size_t i = 0; i < kWindow; ++i) hash = hash * kPrime + data_[pos + i];
    return hash;
  }

  uint64_t BlockStart(uint64_t pos) const { return pos - pos % blockSize_; }
  uint64_t BlockEnd(uint64_t pos) const { return std::min<uint64_t>(size_, BlockStart(pos) + blockSize_); }

  // Grows the repeat of the window at target found at source, backwards over
  // literals not yet coded and forwards, keeping each side inside its block.
  bool Extend(uint64_t source, uint64_t target, uint64_t literalStart, TFoundMatch& match) const {
    // Different contents can share a slot, so the bytes themselves decide.
    if (source >= target || std::memcmp(data_ + source, data_ + target, kWindow) != 0) return false;
    // The decoder refuses a block with more records. Growing backwards stays in the source's
    // block, so the count tested here is the one Run raises.
    if (recordsPerBlock_[source / blockSize_] >= kLongRangeMaxRecords) return false;
    const uint64_t sourceFloor = BlockStart(source);
    const uint64_t targetFloor = std::max(BlockStart(target), literalStart);
    while (source > sourceFloor && target > targetFloor && data_[source - 1] == data_[target - 1]) {
      --source;
      --target;
    }
    // Neither side may cross its block's end: with blocks of 1000, source 900 and target 1950
    // leave min(100, 50) = 50 bytes.
    const uint64_t limit = std::min(BlockEnd(source) - source, BlockEnd(target) - target);
    uint64_t length = 0;
    while (length < limit && data_[source + length] == data_[target + length]) ++length;
    if (length < minimum_) return false;
    match = {source, target, uint32_t(length)};
    return true;
  }

  const uint8_t* data_;
  uint64_t size_;
  uint64_t blockSize_;
  // At least kWindow, and never below options.minimumMatch, so the extra length in a record cannot
  // go negative.
  size_t minimum_;
  std::vector<uint32_t> recordsPerBlock_;
  std::vector<uint64_t> table_;
  int tableShift_;
  uint64_t power_;
};

// Pool bytes a waiting repeat takes: whole cells.
uint64_t PoolBytes(uint32_t length) {
  const uint64_t cells = (length + TMemoryManager::kCellData - 1) / TMemoryManager::kCellData;
  return cells * TMemoryManager::kCellSize;
}

// Keeps the repeats (ordered by target) that fit the pool budget: at every
// block boundary the repeats waiting there take at most `budget` bytes.
std::vector<TFoundMatch> WithinPoolBudget(const std::vector<TFoundMatch>& matches, uint64_t blockSize,
                                          uint64_t size, uint64_t budget) {
  std::vector<uint64_t> waiting(size / blockSize + 1, 0);  // after each block
  std::vector<TFoundMatch> kept;
  kept.reserve(matches.size());
  // Repeats are taken greedily in target order; one that does not fit is dropped and later ones
  // are still tried.
  for (const TFoundMatch& match : matches) {
    const uint64_t from = match.source / blockSize;
    const uint64_t to = match.target / blockSize;
    const uint64_t bytes = PoolBytes(match.length);
    if (from < to) {
      // A repeat from block 1 to block 4 waits after blocks 1, 2 and 3, so the fullest of these
      // decides. One that stays within its block is never pooled.
      const uint64_t fullest = *std::max_element(waiting.begin() + from, waiting.begin() + to);
      if (fullest + bytes > budget) continue;
      for (uint64_t block = from; block < to; ++block) waiting[block] += bytes;
    }
    kept.push_back(match);
  }
  return kept;
}

}  // namespace

void AppendLongRangeHeader(std::string& out, uint16_t minimumMatch, bool longForm) {
  // The long form is 4 + 8 + 2 + 2 = 16 bytes, with the minimum at offset 12, where the reader
  // looks for it.
  if (longForm) {
    AppendU32(out, kLongRangeMagic);
    out.append(8, '\0');
    out.append(reinterpret_cast<const char*>(&minimumMatch), 2);
    out.append(2, '\0');
  } else {
    out.append(reinterpret_cast<const char*>(&minimumMatch), 2);
  }
}

void AppendLongRangeBlock(std::string& out, std::string_view literals, uint32_t decodedSize,
                          std::span<const TStat> records) {
  AppendU32(out, uint32_t(literals.size()));
  AppendU32(out, decodedSize);
  AppendU32(out, uint32_t(records.size() * kLongRangeRecordSize));
  out.append(16, '\0');
  // Records are written as they lie in memory and must precede the literals, because the reader
  // resolves them before it places any literal.
  out.append(reinterpret_cast<const char*>(records.data()), records.size() * kLongRangeRecordSize);
  out.append(literals);
}

std::string EncodeLongRange(std::string_view input, const TLongRangeOptions& options, TLongRangeStats* stats) {
  // Tested before the finder is built, which divides by the block size.
  if (options.blockSize == 0 || options.blockSize > kLongRangeMaxDecodedSize)
    throw ESetupError("Long-range block size out of range");
  if (options.poolBudget > kLongRangeMaxPoolBytes)
    throw ESetupError("Long-range pool budget out of range: the decoder refuses streams that need more than 64 MiB");
  TRepeatFinder finder(input, options);
  const std::vector<TFoundMatch> matches =
      WithinPoolBudget(finder.Run(), options.blockSize, input.size(), options.poolBudget);  // ordered by target

  // Records belong to the block of their source, ordered by source.
  std::vector<size_t> bySource(matches.size());
  for (size_t i = 0; i < bySource.size(); ++i) bySource[i] = i;
  std::stable_sort(bySource.begin(), bySource.end(),
                   [&](size_t a, size_t b) { return matches[a].source < matches[b].source; });

  std::string out;
  out.reserve(input.size() / 2 + 64);
  AppendLongRangeHeader(out, options.minimumMatch, true);
  const uint64_t blockSize = options.blockSize;
  size_t nextTarget = 0;
  size_t nextSource = 0;
  std::vector<TStat> records;
  std::string literals;
  uint64_t blocks = 0;
  for (uint64_t start = 0; start < input.size(); start += blockSize, ++blocks) {
    const uint64_t end = std::min<uint64_t>(input.size(), start + blockSize);
    records.clear();
    uint64_t previous = start;
    for (; nextSource < bySource.size() && matches[bySource[nextSource]].source < end; ++nextSource) {
      const TFoundMatch& match = matches[bySource[nextSource]];
      const uint64_t distance = match.target - match.source;
      // Gaps count from the previous source, or from the block's start: sources 100 and 250 in the
      // first block give 100 and 150. With a minimum of 64, a length of 80 is stored as 16.
      records.push_back({uint32_t(match.source - previous), uint32_t(distance), uint32_t(distance >> 32),
                         match.length - options.minimumMatch});
      previous = match.source;
    }
    literals.clear();
    uint64_t pos = start;
    // Copies only what lies between targets: in a block of 1000, a repeat of 200 bytes at 300
    // leaves literals 0 to 299 and 500 to 999.
    for (; nextTarget < matches.size() && matches[nextTarget].target < end; ++nextTarget) {
      literals.append(input.substr(pos, matches[nextTarget].target - pos));
      pos = matches[nextTarget].target + matches[nextTarget].length;
    }
    literals.append(input.substr(pos, end - pos));
    AppendLongRangeBlock(out, literals, uint32_t(end - start), records);
  }
  // Counts the repeats that were kept, not those dropped for the pool budget.
  if (stats) {
    stats->matches = matches.size();
    stats->matchedBytes = 0;
    for (const TFoundMatch& match : matches) stats->matchedBytes += match.length;
    stats->blocks = blocks;
  }
  return out;
}

}  // namespace velmora

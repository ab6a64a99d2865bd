// TSReader: the long-range match decoder. Item 1 of a data file holds all
// files of a bundle as one stream in which every far repeat is stored once,
// at its first occurrence, with the later position where it appears again.
// The reader is a write-only stream: coded bytes go in, decoded bytes go to
// its sink block by block. Repeats waiting for a later block are kept in a
// pool of 64-byte cells (TMemoryManager).
//
// Coded stream: a header (16 bytes starting with u32 0x26351817 and the u16
// minimum match length M at offset 12, or just the u16 M), then blocks:
// 28-byte header (u32 literal size LS, decoded size DS, table size TS, 16
// unused bytes), TS/16 records (u32 gap, distance low, distance high, extra
// length), LS literal bytes.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "package/stream.h"

namespace velmora {

inline constexpr uint32_t kLongRangeMagic = 0x26351817;
inline constexpr size_t kLongRangeLongHeaderSize = 16;
inline constexpr size_t kLongRangeBlockHeaderSize = 28;
inline constexpr uint32_t kLongRangeMaxDecodedSize = 8388608;
inline constexpr uint64_t kLongRangeMaxBodySize = 16777232;
inline constexpr uint32_t kLongRangeMaxRecords = 32768;
inline constexpr uint32_t kLongRangeMaxLiterals = 8388608;
inline constexpr size_t kLongRangeRecordSize = 16;
// The most the repeats waiting for later blocks may take in the pool at
// once, counted as the whole cells they take (a repeat of no bytes as one).
// The builder keeps them within a budget of at most this (TLongRangeOptions),
// so a stream that needs more is damaged: it is refused before its block
// stores anything.
inline constexpr uint64_t kLongRangeMaxPoolBytes = uint64_t(64) << 20;

inline constexpr char kReadProblemMessage[] = "Read problem";
inline constexpr char kReadErrorMessage[] = "Read error...";
inline constexpr char kOutOfMemoryMessage[] = "Out of memory";

// One match record as stored.
struct TStat {
  uint32_t gap;
  uint32_t distanceLow;
  uint32_t distanceHigh;
  uint32_t extraLength;
};
static_assert(sizeof(TStat) == kLongRangeRecordSize);

// Anonymous memory in 2 MiB-aligned mappings, backed by huge pages where the
// system offers them: large buffers then cost a few faults, not thousands.
class TMappedMemory {
 public:
  TMappedMemory() = default;
  explicit TMappedMemory(size_t size);  // empty on failure
  ~TMappedMemory();
  TMappedMemory(TMappedMemory&& other) noexcept;
  TMappedMemory& operator=(TMappedMemory&& other) noexcept;
  TMappedMemory(const TMappedMemory&) = delete;
  TMappedMemory& operator=(const TMappedMemory&) = delete;

  uint8_t* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// The pool of pending repeat bytes: 64-byte cells (u32 next index, 60 data
// bytes) committed in 1 MiB pages. Index 0 means "none" and is never handed out.
class TMemoryManager {
 public:
  static constexpr size_t kCellSize = 64;
  static constexpr size_t kCellData = 60;
  static constexpr size_t kPageSize = 1048576;
  static constexpr uint32_t kCellsPerPage = kPageSize / kCellSize;
  static constexpr size_t kPrefetchDistance = 4 * kCellSize;

  // maxPages bounds the pool; reaching it raises "Out of memory".
  explicit TMemoryManager(size_t maxPages = SIZE_MAX / kPageSize);
  ~TMemoryManager();
  TMemoryManager(const TMemoryManager&) = delete;
  TMemoryManager& operator=(const TMemoryManager&) = delete;

  // Stores n bytes in a chain of cells; returns its first cell (0 for n = 0).
  uint32_t Store(const uint8_t* data, size_t n);
  // Copies n bytes of the chain starting at first to out.
  void Load(uint32_t first, uint8_t* out, size_t n) const;
  // Returns every cell of the chain to the free list.
  void Free(uint32_t first);
  // Load and Free in one walk of the chain.
  void Take(uint32_t first, uint8_t* out, size_t n);

  size_t CellsInUse() const { return cellsInUse_; }
  size_t PageCount() const { return pages_.size(); }

 private:
  // Defined in the class so that the copy loops inline them (the library is
  // position-independent, where out-of-line members are not inlined).
  uint8_t* Cell(uint32_t index) const {
    return pages_[index / kCellsPerPage] + size_t(index % kCellsPerPage) * kCellSize;
  }
  // The cell after index in a chain: its neighbour in memory when the chain
  // runs on in the same page (the common case, as cells are handed out in
  // order), which the processor can predict instead of waiting for the load.
  uint8_t* Follow(uint32_t index, uint8_t* cell, uint32_t next) const {
    return next == index + 1 && next % kCellsPerPage != 0 ? cell + kCellSize : Cell(next);
  }
  uint32_t NextOf(uint32_t index) const {
    uint32_t next;
    std::memcpy(&next, Cell(index), sizeof next);
    return next;
  }
  void SetNext(uint32_t index, uint32_t next) { std::memcpy(Cell(index), &next, sizeof next); }
  // Copies n bytes of the chain starting at first to out; returns the last
  // cell read and counts the cells in cells.
  uint32_t CopyOut(uint32_t first, uint8_t* out, size_t n, size_t& cells) const;
  // Puts the chain from first on the free list; last and cells describe a
  // part of it already walked.
  void Release(uint32_t first, uint32_t last, size_t cells);
  void CommitPage();

  std::vector<uint8_t*> pages_;
  std::vector<TMappedMemory> slabs_;  // two pages each
  uint8_t* sparePage_ = nullptr;
  size_t maxPages_;
  uint32_t freeHead_ = 0;
  // Cells of the newest page not handed out yet; they come after the free
  // list, in order, as if the page's cells were linked one to the next.
  uint32_t fresh_ = 0;
  uint32_t freshEnd_ = 0;
  size_t cellsInUse_ = 0;
};

// One pending repeat: its bytes appear again at target.
struct TMatch {
  uint64_t source = 0;
  uint64_t target = 0;
  uint32_t length = 0;
  uint32_t firstCell = 0;  // 0: taken from the current block's output
};

class TSReader : public TStream {
 public:
  // Takes ownership of the sink.
  explicit TSReader(std::unique_ptr<TStream> sink);
  ~TSReader() override;

  // Decodes as far as the bytes allow. Returns count, or 0 when the sink took
  // fewer bytes than a decoded block. Raises EDamagedData: "Read problem" for
  // a block header out of limits or repeats that would wait in more than
  // kLongRangeMaxPoolBytes of pool, "Read error..." for inconsistent matches
  // or literals. A failed reader raises the same again on every later write.
  size_t Write(const void* data, size_t count) override;

  // Bounds the repeat pool (bytes of 1 MiB pages); "Out of memory" beyond it.
  void SetPoolLimit(uint64_t bytes);

  // Why the stream was refused as damaged; empty while it is not.
  const std::string& DamageText() const { return damage_; }
  // The pool bytes the waiting repeats take, as counted against the limit.
  uint64_t WaitingPoolBytes() const { return waitingCells_ * TMemoryManager::kCellSize; }

  uint16_t MinimumMatch() const { return minimumMatch_; }
  uint64_t DecodedSize() const { return blockStart_; }
  size_t PendingCount() const { return waitingCount_ + dueKeys_.size() - nextDue_; }
  // True between blocks: the stream may end here. A stream of the 2-byte
  // header alone is an empty stream (its form is known only once a block
  // header follows).
  bool AtBlockBoundary() const {
    return headerDone_ ? phase_ == kHeaderPhase && fill_ == 0 : headerFill_ == 2;
  }

 private:
  enum TPhase { kHeaderPhase, kBodyPhase };

  void Allocate();
  void Reserve(uint32_t decodedSize, uint32_t records);
  size_t TakeStreamHeader(const uint8_t* data, size_t count);
  void StartBody();
  // Decoding one block, in the order its bytes arrive: the match table, then
  // the literals, which go straight to the output between the repeats.
  void ResolveRecords();
  void ApplyDueRepeats();
  void TakeLiterals(const uint8_t* data, size_t count);
  bool FinishBlock();
  // Queues a repeat for a later block.
  void InsertPending(const TMatch& match);
  // Moves the waiting repeats whose target is below end to arrived_, those
  // of equal target the most recently queued first.
  void TakeArrived(uint64_t end);
  // The lowest target of the current block's repeats not yet applied;
  // UINT64_MAX when none is left.
  uint64_t NextTarget() const {
    return nextDue_ < dueKeys_.size() ? blockStart_ + (dueKeys_[nextDue_] >> 32) : UINT64_MAX;
  }
  // The current block's repeat at dueKeys_[i].
  const TMatch& DueMatch(size_t i) const {
    const size_t rank = dueKeys_[i] & UINT32_MAX;
    const size_t records = blockMatches_.size();
    return rank < records ? blockMatches_[records - 1 - rank] : arrived_[rank - records];
  }
  [[noreturn]] void Fail(const std::string& message);

  std::unique_ptr<TStream> sink_;
  uint16_t minimumMatch_ = 0;
  bool headerDone_ = false;
  uint8_t headerBytes_[kLongRangeLongHeaderSize] = {};
  size_t headerFill_ = 0;
  std::string failure_;
  std::string damage_;

  uint64_t blockStart_ = 0;
  TPhase phase_ = kHeaderPhase;
  uint64_t fill_ = 0;
  uint32_t literalSize_ = 0;
  uint32_t decodedSize_ = 0;
  uint32_t tableSize_ = 0;

  uint8_t blockHeader_[kLongRangeBlockHeaderSize] = {};
  uint64_t produced_ = 0;      // output bytes of the current block (O)
  uint64_t literalsUsed_ = 0;  // literal bytes of the current block (L)
  TMappedMemory outputBuffer_;
  bool allocated_ = false;
  uint32_t outputCapacity_ = 0;
  uint32_t tableCapacity_ = 0;
  std::unique_ptr<TStat[]> table_;
  std::vector<TMatch> blockMatches_;  // the current block's records, resolved
  // Repeats waiting for a later block, grouped by the stretch of
  // kLongRangeMaxDecodedSize bytes their target lies in (a block meets at
  // most two), each group in the order its repeats were queued; those of
  // them due in the current block; the sort keys of the current block's
  // repeats (ResolveRecords) with the next one to apply.
  std::map<uint64_t, std::vector<TMatch>> waiting_;
  size_t waitingCount_ = 0;
  uint64_t waitingCells_ = 0;  // pool cells of the repeats in waiting_
  std::vector<TMatch> arrived_;
  std::vector<uint64_t> dueKeys_;
  std::vector<uint64_t> sortScratch_;
  size_t nextDue_ = 0;
  std::unique_ptr<TMemoryManager> pool_;
  size_t poolMaxPages_ = SIZE_MAX / TMemoryManager::kPageSize;
};

}  // namespace velmora

#include "package/long_range_reader.h"

#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "base/errors.h"
#include "base/text.h"

namespace velmora {
namespace {

uint32_t LoadU32(const uint8_t* p) {
  uint32_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

uint16_t LoadU16(const uint8_t* p) {
  uint16_t value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

// Copies up to one cell's data; whole cells with a fixed size, which
// compiles to a few moves.
size_t FillCell(uint8_t* cell, const uint8_t* data, size_t n) {
  if (n >= TMemoryManager::kCellData) {
    std::memcpy(cell + sizeof(uint32_t), data, TMemoryManager::kCellData);
    return TMemoryManager::kCellData;
  }
  std::memcpy(cell + sizeof(uint32_t), data, n);
  return n;
}

// Sorts keys by their upper 32 bits, which must be below 2^24, keeping the
// order of keys with equal upper bits: two counting passes of 12 bits, which
// do not depend on how the keys happen to lie as a comparison sort does.
void SortByUpperBits(std::vector<uint64_t>& keys, std::vector<uint64_t>& scratch) {
  constexpr int kBits = 12;
  constexpr size_t kBuckets = size_t(1) << kBits;
  scratch.resize(keys.size());
  for (int shift = 32; shift < 32 + 2 * kBits; shift += kBits) {
    uint32_t starts[kBuckets + 1] = {};
    for (uint64_t key : keys) ++starts[((key >> shift) & (kBuckets - 1)) + 1];
    for (size_t bucket = 1; bucket <= kBuckets; ++bucket) starts[bucket] += starts[bucket - 1];
    for (uint64_t key : keys) scratch[starts[(key >> shift) & (kBuckets - 1)]++] = key;
    keys.swap(scratch);
  }
}

constexpr size_t kHugePage = 2u << 20;

// The pool cells a waiting repeat is counted as: those its bytes take, and
// one for a repeat of no bytes (it still takes its place in the queue).
uint64_t CountedCells(uint32_t length) {
  return std::max<uint64_t>(1, (uint64_t(length) + TMemoryManager::kCellData - 1) / TMemoryManager::kCellData);
}

// Cell indexes are u32: page number * 16,384 + cell number.
constexpr size_t kMaxPoolPages = (size_t(UINT32_MAX) + 1) / TMemoryManager::kCellsPerPage - 1;

}  // namespace

// ---- TMappedMemory ----

TMappedMemory::TMappedMemory(size_t size) {
  const size_t mapped = size + kHugePage;
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  auto* start = static_cast<uint8_t*>(memory);
  auto* aligned = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1));
  if (aligned > start) ::munmap(start, size_t(aligned - start));
  const size_t tail = size_t(start + mapped - (aligned + size));
  if (tail > 0) ::munmap(aligned + size, tail);
  ::madvise(aligned, size, MADV_HUGEPAGE);
  data_ = aligned;
  size_ = size;
}

TMappedMemory::~TMappedMemory() {
  if (data_) ::munmap(data_, size_);
}

TMappedMemory::TMappedMemory(TMappedMemory&& other) noexcept : data_(other.data_), size_(other.size_) {
  other.data_ = nullptr;
  other.size_ = 0;
}

TMappedMemory& TMappedMemory::operator=(TMappedMemory&& other) noexcept {
  if (this != &other) {
    if (data_) ::munmap(data_, size_);
    data_ = other.data_;
    size_ = other.size_;
    other.data_ = nullptr;
    other.size_ = 0;
  }
  return *this;
}

// ---- TMemoryManager ----

TMemoryManager::TMemoryManager(size_t maxPages) : maxPages_(std::min(maxPages, kMaxPoolPages)) {}

TMemoryManager::~TMemoryManager() = default;

// Pages come in pairs from 2 MiB mappings; their cells are handed out in
// order (through fresh_) instead of being linked up front, so a page costs
// memory only as far as it is used.
void TMemoryManager::CommitPage() {
  if (pages_.size() >= maxPages_) throw ESetupError(kOutOfMemoryMessage);
  uint8_t* page = sparePage_;
  sparePage_ = nullptr;
  for (int attempt = 0; attempt < 50 && !page; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    TMappedMemory slab(2 * kPageSize);
    if (slab) {
      page = slab.get();
      sparePage_ = page + kPageSize;
      slabs_.push_back(std::move(slab));
    }
  }
  if (!page) throw ESetupError(kOutOfMemoryMessage);
  pages_.push_back(page);
  const uint32_t base = uint32_t(pages_.size() - 1) * kCellsPerPage;
  // Index 0 means "none", so page 0 starts at its second cell.
  fresh_ = base == 0 ? 1 : base;
  freshEnd_ = base + kCellsPerPage;
}

// The free list is a chain already: a store fills its first cells as they
// are linked and cuts the list behind the last one. Fresh cells of the newest
// page follow when the list runs out.
uint32_t TMemoryManager::Store(const uint8_t* data, size_t n) {
  if (n == 0) return 0;
  uint32_t first = 0;
  uint8_t* last = nullptr;  // the last cell filled so far
  if (freeHead_ != 0) {
    first = freeHead_;
    uint32_t index = first;
    uint8_t* cell = Cell(index);
    while (true) {
      __builtin_prefetch(cell + kPrefetchDistance, 1);
      const size_t piece = FillCell(cell, data, n);
      data += piece;
      n -= piece;
      ++cellsInUse_;
      const uint32_t next = LoadU32(cell);
      if (n == 0 || next == 0) {
        freeHead_ = next;
        last = cell;
        break;
      }
      cell = Follow(index, cell, next);
      index = next;
    }
  }
  while (n > 0) {
    if (fresh_ == freshEnd_) CommitPage();
    const uint32_t index = fresh_++;
    ++cellsInUse_;
    uint8_t* cell = Cell(index);
    if (last)
      std::memcpy(last, &index, sizeof index);
    else
      first = index;
    const size_t piece = FillCell(cell, data, n);
    data += piece;
    n -= piece;
    last = cell;
  }
  std::memset(last, 0, sizeof(uint32_t));
  return first;
}

uint32_t TMemoryManager::CopyOut(uint32_t first, uint8_t* out, size_t n, size_t& cells) const {
  uint32_t index = first;
  uint8_t* cell = Cell(index);
  cells = 1;
  size_t done = 0;
  for (; n - done > kCellData; done += kCellData) {
    // Chains mostly run on in memory: asking for a later cell now keeps the
    // loop from waiting on memory at each one.
    __builtin_prefetch(cell + kPrefetchDistance);
    // Whole cells are copied with a fixed size, which compiles to a few moves.
    std::memcpy(out + done, cell + sizeof(uint32_t), kCellData);
    const uint32_t next = LoadU32(cell);
    if (next == 0) return index;  // a chain shorter than n: what it holds
    cell = Follow(index, cell, next);
    index = next;
    ++cells;
  }
  std::memcpy(out + done, cell + sizeof(uint32_t), n - done);
  return index;
}

void TMemoryManager::Load(uint32_t first, uint8_t* out, size_t n) const {
  size_t cells;
  if (first != 0 && n != 0) CopyOut(first, out, n, cells);
}

// The chain goes back to the head of the free list as it is, so that the
// next chain stored takes the same cells in the same order.
void TMemoryManager::Release(uint32_t first, uint32_t last, size_t cells) {
  for (uint32_t next = NextOf(last); next != 0; next = NextOf(last)) {
    last = next;
    ++cells;
  }
  SetNext(last, freeHead_);
  freeHead_ = first;
  cellsInUse_ -= cells;
}

void TMemoryManager::Free(uint32_t first) {
  if (first != 0) Release(first, first, 1);
}

void TMemoryManager::Take(uint32_t first, uint8_t* out, size_t n) {
  if (first == 0) return;
  size_t cells = 1;
  const uint32_t last = n == 0 ? first : CopyOut(first, out, n, cells);
  Release(first, last, cells);
}

// ---- TSReader ----

TSReader::TSReader(std::unique_ptr<TStream> sink) : sink_(std::move(sink)) {}

TSReader::~TSReader() = default;

void TSReader::SetPoolLimit(uint64_t bytes) {
  poolMaxPages_ = size_t(std::max<uint64_t>(1, bytes / TMemoryManager::kPageSize));
  if (pool_ && pool_->PageCount() == 0) pool_ = std::make_unique<TMemoryManager>(poolMaxPages_);
}

// The output buffer and the match table grow with the largest block seen, up
// to their limits, so short streams stay small.
void TSReader::Reserve(uint32_t decodedSize, uint32_t records) {
  if (decodedSize > outputCapacity_) {
    outputCapacity_ = std::max(decodedSize, std::min(kLongRangeMaxDecodedSize, outputCapacity_ * 2));
    outputBuffer_ = TMappedMemory(outputCapacity_);
    if (!outputBuffer_) throw ESetupError(kOutOfMemoryMessage);
  }
  if (records > tableCapacity_) {
    tableCapacity_ = std::max(records, std::min(kLongRangeMaxRecords, tableCapacity_ * 2));
    table_ = std::make_unique_for_overwrite<TStat[]>(tableCapacity_);
    blockMatches_.reserve(tableCapacity_);
    dueKeys_.reserve(tableCapacity_);
  }
}

void TSReader::Allocate() {
  Reserve(65536, 256);
  pool_ = std::make_unique<TMemoryManager>(poolMaxPages_);
  allocated_ = true;
}

void TSReader::Fail(const std::string& message) {
  failure_ = damage_ = message;
  throw EDamagedData(message);
}

// The header form is known from the first four bytes: the 16-byte form starts
// with the magic number, the 2-byte form is just M. Pieces shorter than the
// header are buffered until it is complete.
size_t TSReader::TakeStreamHeader(const uint8_t* data, size_t count) {
  size_t used = 0;
  while (headerFill_ < 4 && used < count) headerBytes_[headerFill_++] = data[used++];
  if (headerFill_ < 4) return used;
  const bool longForm = LoadU32(headerBytes_) == kLongRangeMagic;
  const size_t need = longForm ? kLongRangeLongHeaderSize : 2;
  while (headerFill_ < need && used < count) headerBytes_[headerFill_++] = data[used++];
  if (headerFill_ < need) return used;
  minimumMatch_ = longForm ? LoadU16(headerBytes_ + 12) : LoadU16(headerBytes_);
  headerDone_ = true;
  if (!longForm) {
    // The two bytes after M already belong to the first block header.
    std::memcpy(blockHeader_, headerBytes_ + 2, headerFill_ - 2);
    fill_ = headerFill_ - 2;
  }
  return used;
}

void TSReader::StartBody() {
  literalSize_ = LoadU32(blockHeader_);
  decodedSize_ = LoadU32(blockHeader_ + 4);
  tableSize_ = LoadU32(blockHeader_ + 8);
  if (decodedSize_ > kLongRangeMaxDecodedSize || uint64_t(literalSize_) + tableSize_ > kLongRangeMaxBodySize ||
      tableSize_ > kLongRangeMaxRecords * kLongRangeRecordSize || literalSize_ > kLongRangeMaxLiterals)
    Fail(kReadProblemMessage);
  Reserve(decodedSize_, (tableSize_ + kLongRangeRecordSize - 1) / kLongRangeRecordSize);
  phase_ = kBodyPhase;
  fill_ = 0;
  produced_ = 0;
  literalsUsed_ = 0;
  if (tableSize_ == 0) ResolveRecords();
}

void TSReader::InsertPending(const TMatch& match) {
  waiting_[match.target / kLongRangeMaxDecodedSize].push_back(match);
  ++waitingCount_;
  waitingCells_ += CountedCells(match.length);
}

void TSReader::TakeArrived(uint64_t end) {
  const uint64_t lastStretch = (end - 1) / kLongRangeMaxDecodedSize;
  while (!waiting_.empty() && waiting_.begin()->first <= lastStretch) {
    std::vector<TMatch>& group = waiting_.begin()->second;
    const size_t before = arrived_.size();
    for (auto it = group.rbegin(); it != group.rend(); ++it)
      if (it->target < end) {
        arrived_.push_back(*it);
        waitingCells_ -= CountedCells(it->length);
      }
    waitingCount_ -= arrived_.size() - before;
    std::erase_if(group, [end](const TMatch& match) { return match.target < end; });
    // Only the stretch that the block's end lies in can keep repeats.
    if (!group.empty()) break;
    waiting_.erase(waiting_.begin());
  }
}

// Step 1: validate the records and queue those whose target is in this block.
// The repeats of the block, its own and those waiting for it, are sorted once
// and then applied in one forward pass. They are sorted as keys: the offset of
// the target in the block, then the repeat's rank by age, most recent first
// (the block's records from the last, then those that waited, as TakeArrived
// gives them).
void TSReader::ResolveRecords() {
  const uint64_t B = blockStart_;
  const uint64_t E = B + decodedSize_;
  blockMatches_.clear();
  arrived_.clear();
  dueKeys_.clear();
  nextDue_ = 0;
  const uint32_t records = tableSize_ / kLongRangeRecordSize;
  uint64_t previous = B;
  uint64_t laterCells = 0;  // of the repeats that will wait past this block
  for (uint32_t i = 0; i < records; ++i) {
    const TStat& stat = table_[i];
    const uint64_t source = previous + stat.gap;
    const uint64_t distance = (uint64_t(stat.distanceHigh) << 32) | stat.distanceLow;
    const uint64_t target = source + distance;
    const uint64_t length = uint64_t(minimumMatch_) + stat.extraLength;
    if (source < previous || source >= E || E - source < length || target <= source) Fail(kReadErrorMessage);
    TMatch match{source, target, uint32_t(length), 0};
    blockMatches_.push_back(match);
    if (target < E)
      dueKeys_.push_back((target - B) << 32 | (records - 1 - i));
    else
      laterCells += CountedCells(uint32_t(length));
    previous = source;
  }
  TakeArrived(E);
  if ((waitingCells_ + laterCells) * TMemoryManager::kCellSize > kLongRangeMaxPoolBytes)
    Fail(
        Format("%s: the repeats waiting after the block at byte %llu would take %llu MiB of memory, more than the "
               "%llu MiB a package may use",
               kReadProblemMessage, static_cast<unsigned long long>(B),
               static_cast<unsigned long long>(((waitingCells_ + laterCells) * TMemoryManager::kCellSize) >> 20),
               static_cast<unsigned long long>(kLongRangeMaxPoolBytes >> 20)));
  for (size_t i = 0; i < arrived_.size(); ++i) dueKeys_.push_back((arrived_[i].target - B) << 32 | (records + i));
  // The block's own keys went in oldest first: turned round, every key is in
  // the order of its rank, which the sort by offset keeps among equal targets.
  std::reverse(dueKeys_.begin(), dueKeys_.end() - arrived_.size());
  if (!std::is_sorted(dueKeys_.begin(), dueKeys_.end())) SortByUpperBits(dueKeys_, sortScratch_);
}

// Step 2 for every repeat whose target the output has reached.
void TSReader::ApplyDueRepeats() {
  const uint64_t B = blockStart_;
  uint8_t* out = outputBuffer_.get();
  while (NextTarget() <= B + produced_) {
    const TMatch& match = DueMatch(nextDue_++);
    if (match.target < B + produced_ || produced_ + match.length > decodedSize_) Fail(kReadErrorMessage);
    if (match.firstCell) {
      pool_->Take(match.firstCell, out + produced_, match.length);
    } else if (match.length > 0) {
      if (match.source < B) Fail(kReadErrorMessage);
      const uint8_t* from = out + (match.source - B);
      if (match.target - match.source >= match.length) {
        std::memcpy(out + produced_, from, match.length);
      } else {
        // A run that feeds on itself: copy forward one byte at a time.
        uint8_t* to = out + produced_;
        for (uint32_t k = 0; k < match.length; ++k) to[k] = from[k];
      }
    }
    produced_ += match.length;
  }
}

// Literals fill the output up to the next repeat's target.
void TSReader::TakeLiterals(const uint8_t* data, size_t count) {
  while (count > 0) {
    ApplyDueRepeats();
    const uint64_t room = std::min<uint64_t>(decodedSize_ - produced_, NextTarget() - (blockStart_ + produced_));
    if (room == 0 || literalsUsed_ + count > literalSize_) Fail(kReadErrorMessage);
    const size_t n = size_t(std::min<uint64_t>(count, room));
    std::memcpy(outputBuffer_.get() + produced_, data, n);
    produced_ += n;
    literalsUsed_ += n;
    data += n;
    count -= n;
  }
}

// Steps 3 and 4, then the block goes to the sink. False on a short write.
bool TSReader::FinishBlock() {
  ApplyDueRepeats();
  if (literalsUsed_ != literalSize_ || produced_ != decodedSize_) Fail(kReadErrorMessage);
  const uint64_t B = blockStart_;
  const uint64_t E = B + decodedSize_;
  for (TMatch match : blockMatches_) {
    if (match.target < E) continue;
    match.firstCell = pool_->Store(outputBuffer_.get() + (match.source - B), match.length);
    InsertPending(match);
  }
  if (sink_->Write(outputBuffer_.get(), decodedSize_) < decodedSize_) return false;
  blockStart_ = E;
  phase_ = kHeaderPhase;
  fill_ = 0;
  return true;
}

size_t TSReader::Write(const void* data, size_t count) {
  if (!damage_.empty()) throw EDamagedData(damage_);
  if (!failure_.empty()) throw ESetupError(failure_);
  try {
    if (!allocated_) Allocate();
    const auto* p = static_cast<const uint8_t*>(data);
    size_t left = count;
    if (!headerDone_) {
      size_t used = TakeStreamHeader(p, left);
      p += used;
      left -= used;
    }
    while (headerDone_) {
      if (phase_ == kHeaderPhase) {
        if (left == 0) break;
        size_t n = std::min<size_t>(left, kLongRangeBlockHeaderSize - fill_);
        std::memcpy(blockHeader_ + fill_, p, n);
        fill_ += n;
        p += n;
        left -= n;
        if (fill_ < kLongRangeBlockHeaderSize) break;
        StartBody();
      }
      const uint64_t bodySize = uint64_t(tableSize_) + literalSize_;
      if (fill_ < tableSize_) {
        if (left == 0) break;
        size_t n = size_t(std::min<uint64_t>(left, tableSize_ - fill_));
        std::memcpy(reinterpret_cast<uint8_t*>(table_.get()) + fill_, p, n);
        fill_ += n;
        p += n;
        left -= n;
        if (fill_ < tableSize_) break;
        ResolveRecords();
      }
      if (fill_ < bodySize) {
        if (left == 0) break;
        size_t n = size_t(std::min<uint64_t>(left, bodySize - fill_));
        TakeLiterals(p, n);
        fill_ += n;
        p += n;
        left -= n;
        if (fill_ < bodySize) break;
      }
      if (!FinishBlock()) return 0;
    }
    return count;
  } catch (const ESetupError& error) {
    if (failure_.empty()) failure_ = error.what();
    throw;
  }
}

}  // namespace velmora

/*
 * Checks that TSReader turns a coded stream back into its input and refuses streams that are
 * damaged or need too much pool memory. The coded bytes come from EncodeLongRange or are put
 * together by hand, a header first and then the blocks in the order of the decoded data. A test
 * feeds them to the reader through Write, and the decoded bytes arrive in a string by way of a
 * TStringSink. Repeats aimed at later blocks wait in the reader's pool, so one reader has to see
 * the whole stream. Damage and broken limits show up as ESetupError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "package/long_range_encoder.h"
#include "package/long_range_reader.h"

namespace velmora {
namespace {

// Collects what the reader decodes; with a capacity it takes no more.
class TStringSink : public TStream {
 public:
  // Keeps a reference, so the string must outlive the sink and with it the reader that owns the
  // sink.
  explicit TStringSink(std::string& out, size_t capacity = SIZE_MAX) : out_(out), capacity_(capacity) {}
  size_t Write(const void* data, size_t count) override {
    // The capacity is for the string as a whole. With a capacity of 5 and an empty string, a write
    // of 10 bytes takes 5 and returns 5, a short write. The default cuts nothing.
    size_t n = std::min(count, capacity_ - out_.size());
    out_.append(static_cast<const char*>(data), n);
    return n;
  }

 private:
  std::string& out_;
  size_t capacity_;
};

std::string RandomBytes(size_t n, uint32_t seed) {
  // mt19937 gives the same sequence on every platform, so a seed names the same bytes everywhere.
  // Random bytes hold practically no repeats of their own, which lets the tests place them where
  // they want.
  std::mt19937 random(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = char(random());
  return bytes;
}

// Decodes a coded stream written in pieces of the given size (0: one write).
std::string Decode(const std::string& coded, size_t piece = 0) {
  std::string out;
  TSReader reader(std::make_unique<TStringSink>(out));
  // For an empty stream the step stays 0, but then the loop is not entered.
  if (piece == 0) piece = coded.size();
  for (size_t pos = 0; pos < coded.size(); pos += piece) {
    size_t n = std::min(piece, coded.size() - pos);
    EXPECT_EQ(reader.Write(coded.data() + pos, n), n);
  }
  // Fewer than two bytes cannot hold even the short header; anything longer is expected to end
  // between two blocks.
  EXPECT_TRUE(coded.size() < 2 || reader.AtBlockBoundary());
  return out;
}

// Writes the whole stream in one piece: the error's message, "" when none.
std::string WriteError(TSReader& reader, const std::string& coded) {
  // The reader belongs to the caller, who can still ask it for pending repeats and pool bytes
  // after an error.
  try {
    EXPECT_EQ(reader.Write(coded.data(), coded.size()), coded.size());
    return "";
  } catch (const ESetupError& error) {
    return error.what();
  }
}

// One entry of a block's table. The gap leads from the source of the record before, or from the
// block's start, to this source; the distance leads from source to target; the length is the
// stream's minimum plus extra. The 64-bit distance is stored as its low and high halves.
TStat Record(uint32_t gap, uint64_t distance, uint32_t extra) {
  return TStat{gap, uint32_t(distance), uint32_t(distance >> 32), extra};
}

// A suite-like stream: files of random content, some of them copied into
// other folders far away.
std::string SuiteContent(size_t files, size_t fileSize, uint32_t seed) {
  std::vector<std::string> originals;
  std::string content;
  std::mt19937 random(seed);
  for (size_t i = 0; i < files; ++i) {
    // Files 2, 5, 8 and so on are copies of an earlier original. The others are new and have
    // fileSize to 2 * fileSize - 1 bytes.
    if (i % 3 == 2 && !originals.empty()) {
      content += originals[random() % originals.size()];
    } else {
      originals.push_back(RandomBytes(fileSize + random() % fileSize, seed + uint32_t(i)));
      content += originals.back();
    }
  }
  return content;
}

// Text of recurring lines: many short repeats whose sources lie in any order.
std::string RecurringLines(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  // A line has 72 to 131 bytes with its line end, more than the default minimum match of 64, so a
  // whole line can be coded as a repeat.
  for (int i = 0; i < 100; ++i) lines.push_back(RandomBytes(70 + random() % 60, seed + uint32_t(i)) + "\r\n");
  std::string text;
  for (size_t i = 0; i < count; ++i) text += lines[random() % lines.size()];
  return text;
}

// piece is the size of the writes Decode makes, 0 for a single one. expectMatches also demands
// that the coded stream is shorter than the input.
struct TRoundTripCase {
  const char* name;
  std::string input;
  TLongRangeOptions options;
  size_t piece;
  bool expectMatches;
};

TEST(LongRangeTest, EncodedStreamsDecodeToTheirInput) {
  TLongRangeOptions small;
  // Small blocks make a few kilobytes span several of them. In the case across blocks the 700-byte
  // file lies at 0, 9700 and 15400, which is in blocks 0, 2 and 3 of 4096 bytes, so its repeats
  // have to wait for later blocks.
  small.blockSize = 4096;
  small.minimumMatch = 32;
  const std::string file = RandomBytes(700, 7);
  std::vector<TRoundTripCase> cases = {
      {"empty", "", {}, 0, false},
      {"literals only", RandomBytes(10000, 1), small, 0, false},
      {"repeats in block", RandomBytes(300, 2) + file + RandomBytes(200, 3) + file, small, 0, true},
      {"repeats across blocks", file + RandomBytes(9000, 4) + file + RandomBytes(5000, 5) + file, small, 0, true},
      {"suite, default blocks", SuiteContent(40, 3000, 9), {}, 0, true},
      {"suite, small blocks, odd pieces", SuiteContent(40, 3000, 11), small, 777, true},
      {"one-byte writes", file + RandomBytes(5000, 6) + file, small, 1, true},
      {"long run", std::string(20000, 'a') + RandomBytes(100, 8) + std::string(5000, 'a'), small, 0, true},
      {"recurring lines, thousands of repeats per block", RecurringLines(4000, 12), {}, 65536, true},
      {"recurring lines, repeats from earlier blocks", RecurringLines(4000, 13), small, 65536, true},
  };
  for (const TRoundTripCase& c : cases) {
    SCOPED_TRACE(c.name);
    TLongRangeStats stats;
    std::string coded = EncodeLongRange(c.input, c.options, &stats);
    ASSERT_GE(coded.size(), kLongRangeLongHeaderSize);
    uint32_t magic;
    std::memcpy(&magic, coded.data(), 4);
    EXPECT_EQ(magic, kLongRangeMagic);
    EXPECT_EQ(stats.matches > 0, c.expectMatches);
    // Without repeats the headers come on top of the literals, so the sizes are compared just
    // where matches are expected.
    if (c.expectMatches) {
      EXPECT_LT(coded.size(), c.input.size());
    }
    EXPECT_EQ(Decode(coded, c.piece), c.input);
  }
}

TEST(LongRangeTest, HandWrittenStreamsInBothHeaderForms) {
  // Block 1: "abcdefgh" and a run: 6 bytes copied from distance 2 ("ghghgh").
  // Block 2: the 4 bytes "cdef" of block 1 again, then "XY".
  const uint16_t minimum = 4;
  for (bool longForm : {true, false}) {
    SCOPED_TRACE(longForm ? "16-byte header" : "2-byte header");
    std::string coded;
    AppendLongRangeHeader(coded, minimum, longForm);
    // The first source is offset 2 and its target 2 + 12 = 14, the start of block 2, with length 4
    // + 0. The second source is 2 + 4 = 6 and its target 8, with length 4 + 2 = 6. It runs into
    // its own output, so the copy has to reuse bytes it has just written.
    std::vector<TStat> block1 = {Record(2, 12, 0), Record(4, 2, 2)};
    AppendLongRangeBlock(coded, "abcdefgh", 14, block1);
    AppendLongRangeBlock(coded, "XY", 6, {});
    EXPECT_EQ(Decode(coded), "abcdefghghghgh" "cdef" "XY");
    // Single bytes split the headers, the table and the literals at every place, and the result
    // must stay the same.
    EXPECT_EQ(Decode(coded, 1), "abcdefghghghgh" "cdef" "XY");
  }
}

// A stream may end once its header is complete and no block has been begun and left unfinished.
// The short header is the minimum in 2 bytes, here 8 with the low byte first. The short strings
// are built with a length because they contain zero bytes.
TEST(LongRangeTest, WhereAStreamMayEnd) {
  struct TCase {
    const char* what;
    std::string coded;
    bool boundary;
  };
  std::string longHeader, oneBlock;
  AppendLongRangeHeader(longHeader, 8, true);
  AppendLongRangeHeader(oneBlock, 8, false);
  AppendLongRangeBlock(oneBlock, "abc", 3, {});
  const TCase cases[] = {
      {"nothing", "", false},
      {"half a short header", std::string("\x08", 1), false},
      {"short header, no blocks", std::string("\x08\x00", 2), true},
      {"short header and a byte of a block header", std::string("\x08\x00\x03", 3), false},
      {"long header, no blocks", longHeader, true},
      {"one block", oneBlock, true},
      {"one block cut short", oneBlock.substr(0, oneBlock.size() - 1), false},
  };
  for (const TCase& test : cases) {
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    if (!test.coded.empty()) reader.Write(test.coded.data(), test.coded.size());
    EXPECT_EQ(reader.AtBlockBoundary(), test.boundary) << test.what;
  }
}

TEST(LongRangeTest, RepeatWaitsInThePoolAcrossBlocks) {
  const uint16_t minimum = 60;
  const std::string repeat = RandomBytes(130, 21);  // three cells
  std::string coded;
  AppendLongRangeHeader(coded, minimum, true);
  // Source 10 and distance 795 give the target 805, which is offset 5 of the fifth block. The
  // length is 60 + 70 = 130.
  std::vector<TStat> first = {Record(10, 4 * 200 - 10 + 5, 70)};
  std::string block1 = RandomBytes(10, 22) + repeat + RandomBytes(60, 23);
  AppendLongRangeBlock(coded, block1, 200, first);
  std::string middle = RandomBytes(200, 24);
  std::string out;
  TSReader reader(std::make_unique<TStringSink>(out));
  ASSERT_EQ(reader.Write(coded.data(), coded.size()), coded.size());
  EXPECT_EQ(reader.PendingCount(), 1u);
  // Blocks 2 to 4 cover bytes 200 to 799 and do not reach the target, so the repeat goes on
  // waiting.
  for (int block = 2; block <= 4; ++block) {
    std::string next;
    AppendLongRangeBlock(next, middle, 200, {});
    ASSERT_EQ(reader.Write(next.data(), next.size()), next.size());
    EXPECT_EQ(reader.PendingCount(), 1u) << "block " << block;
  }
  std::string last;
  // The 70 literals and the 130 waiting bytes make up the 200. The repeat goes in after 12345 and
  // leaves the pool.
  AppendLongRangeBlock(last, "12345" + std::string(65, 'z'), 200, {});
  ASSERT_EQ(reader.Write(last.data(), last.size()), last.size());
  EXPECT_EQ(reader.PendingCount(), 0u);
  EXPECT_EQ(out.substr(800), "12345" + repeat + std::string(65, 'z'));
}

// Repeats for one target are applied most recent first, whether they were
// announced in an earlier block or in the block itself, so only an empty one
// may come first. M is 0, so records state the lengths.
TEST(LongRangeTest, RepeatsForOneTargetMostRecentFirst) {
  struct TCase {
    const char* what;
    std::vector<TStat> first;   // block 1: "abcdefgh"
    std::vector<TStat> second;  // block 2, 10 bytes: "XY", the repeats, "UVWZ"
    const char* error;
  };
  // Block 2 starts at 8, so the target 10 lies right behind XY: block 1's record gets there from 2
  // by 8, block 2's own from 8 by 2 or from 9 by 1. If the 4 bytes go first, the output moves on
  // to 14 and the empty repeat's target lies behind it, which is an error. If the empty one goes
  // first, the output stays at 10 and both fit.
  const TCase cases[] = {
      {"block 2's own empty, block 1's", {Record(2, 8, 4)}, {Record(0, 2, 0)}, ""},
      {"block 1's empty, block 2's own", {Record(2, 8, 0)}, {Record(0, 2, 4)}, kReadErrorMessage},
      {"block 2's: a later empty, an earlier", {}, {Record(0, 2, 4), Record(1, 1, 0)}, ""},
      {"block 2's: a later, an earlier empty", {}, {Record(0, 2, 0), Record(1, 1, 4)}, kReadErrorMessage},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.what);
    std::string coded;
    AppendLongRangeHeader(coded, 0, true);
    AppendLongRangeBlock(coded, "abcdefgh", 8, test.first);
    AppendLongRangeBlock(coded, "XY" "UVWZ", 10, test.second);
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    EXPECT_EQ(WriteError(reader, coded), test.error);
    if (!*test.error) {
      // A repeat from block 2 copies at distance 2 and so continues XY; one from block 1 brings
      // cdef.
      EXPECT_EQ(out, test.first.empty() ? "abcdefgh" "XYXYXYUVWZ" : "abcdefgh" "XYcdefUVWZ");
    }
  }
}

// Two repeats that waited in the pool for one target, announced in two
// earlier blocks: the more recent one is applied first here too.
TEST(LongRangeTest, RepeatsThatWaitedForOneTargetMostRecentFirst) {
  struct TCase {
    const char* what;
    std::vector<TStat> first;   // block 1: "abcdefgh", a repeat for offset 18
    std::vector<TStat> second;  // block 2: "ijklmnop", a repeat for offset 18
    const char* error;
  };
  // Block 1's record goes from 2 by 16 to 18, block 2's from 8 by 10 to 18, and block 3 starts at
  // 16. Both records come from the pool by then, so this tests the pool's own order.
  const TCase cases[] = {
      {"block 1's, then block 2's empty", {Record(2, 16, 4)}, {Record(0, 10, 0)}, ""},
      {"block 1's empty, then block 2's", {Record(2, 16, 0)}, {Record(0, 10, 4)}, kReadErrorMessage},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.what);
    std::string coded;
    AppendLongRangeHeader(coded, 0, true);
    AppendLongRangeBlock(coded, "abcdefgh", 8, test.first);
    AppendLongRangeBlock(coded, "ijklmnop", 8, test.second);
    AppendLongRangeBlock(coded, "XY" "UVWZ", 10, {});
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    EXPECT_EQ(WriteError(reader, coded), test.error);
    if (!*test.error) {
      EXPECT_EQ(out, "abcdefgh" "ijklmnop" "XYcdefUVWZ");
      EXPECT_EQ(reader.PendingCount(), 0u);
    }
  }
}

// The builder keeps the repeats waiting in the decoder's pool within its
// budget, so a decoder with a pool limit above the budget never runs out,
// however far apart the repeats lie; without the budget it would.
TEST(LongRangeTest, TheBuilderKeepsWaitingRepeatsWithinThePoolBudget) {
  // The 4 MiB come again at 6 MiB, so repeats for the whole of them could be waiting at once, more
  // than the decoder's 3 MiB. With a budget of 1 MiB the builder codes part of the second copy as
  // literals instead.
  const std::string far = RandomBytes(4u << 20, 61);
  const std::string content = far + RandomBytes(2u << 20, 62) + far;
  struct TCase {
    uint64_t budget;
    const char* error;  // decoding with a 3 MiB pool limit
  };
  for (const TCase& test : {TCase{1u << 20, ""}, TCase{64u << 20, kOutOfMemoryMessage}}) {
    SCOPED_TRACE(test.budget);
    TLongRangeOptions options;
    options.blockSize = 256u << 10;
    options.poolBudget = test.budget;
    TLongRangeStats stats;
    const std::string coded = EncodeLongRange(content, options, &stats);
    EXPECT_GT(stats.matchedBytes, 0u);
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    reader.SetPoolLimit(3u << 20);
    EXPECT_EQ(WriteError(reader, coded), test.error);
    if (!*test.error) {
      EXPECT_EQ(out, content);
      EXPECT_LT(stats.matchedBytes, far.size());  // some repeats stayed literals
    }
  }
}

// A tiny stream can ask for the pool of a huge one: every record of a block
// a repeat of the whole block, all aimed far ahead. The reader refuses it as
// damaged before the block stores or writes anything.
TEST(LongRangeTest, RepeatsThatWouldWaitInMoreThanAnyPoolAreDamagedDataRefusedBeforeTheyAreStored) {
  const uint32_t size = kLongRangeMaxDecodedSize;
  const std::string block(size, 'b');
  // Rounded up to whole cells, 8 MiB at 60 bytes a cell are 139,811 cells, and at 64 bytes each
  // 8,947,904 bytes of pool. Seven such repeats take 62,635,328 bytes, below 64 MiB; eight take
  // 71,583,232, above it.
  const uint64_t cellsOfBlock = (size + TMemoryManager::kCellData - 1) / TMemoryManager::kCellData;
  const uint64_t bytesOfBlock = cellsOfBlock * TMemoryManager::kCellSize;
  struct TCase {
    const char* name;
    uint32_t repeats;  // of the whole block, one after the other at the same source
    uint32_t extra;    // added to M = 0: their length
    bool refused;
    uint64_t waiting;  // pool bytes counted for the repeats left waiting
  } cases[] = {
      {"the probe's bomb: 32,768 repeats of 8 MiB", kLongRangeMaxRecords, size, true, 0},
      {"eight repeats of 8 MiB, above 64 MiB", 8, size, true, 0},
      {"seven repeats of 8 MiB, within 64 MiB", 7, size, false, 7 * bytesOfBlock},
      {"32,768 repeats of no bytes, one cell each", kLongRangeMaxRecords, 0, false, kLongRangeMaxRecords * 64ull},
  };
  // Makes sure that seven and eight repeats still lie on the two sides of the limit, should one of
  // the constants change.
  ASSERT_GT(8 * bytesOfBlock, kLongRangeMaxPoolBytes);
  ASSERT_LE(7 * bytesOfBlock, kLongRangeMaxPoolBytes);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string coded;
    AppendLongRangeHeader(coded, 0, true);
    // A gap of 0 keeps the records on one source. The target 2^40 bytes ahead lies far past this
    // block, so none of the repeats arrives.
    std::vector<TStat> records(c.repeats, Record(0, uint64_t(1) << 40, c.extra));
    AppendLongRangeBlock(coded, block, size, records);
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    const std::string error = WriteError(reader, coded);
    if (c.refused) {
      // Searching backwards from position 0 finds the text just at the start, so this checks how
      // the message begins.
      EXPECT_EQ(error.rfind(std::string(kReadProblemMessage) + ": the repeats waiting after the block at byte 0 would "
                                                               "take ",
                            0),
                0u)
          << error;
      EXPECT_NE(error.find("more than the 64 MiB a package may use"), std::string::npos) << error;
      EXPECT_EQ(reader.DamageText(), error);
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(reader.PendingCount(), 0u);
      EXPECT_THROW(reader.Write("x", 1), EDamagedData);
    } else {
      EXPECT_EQ(error, "");
      // Waiting repeats do not hold back the block itself. An empty repeat still costs a cell, so
      // 32,768 of them take 2 MiB.
      EXPECT_EQ(out, block);
      EXPECT_EQ(reader.PendingCount(), c.repeats);
      EXPECT_EQ(reader.WaitingPoolBytes(), c.waiting);
    }
  }
}

// What waits is counted across blocks: repeats that arrive free their
// cells, and what stays adds up with what each block sends ahead.
TEST(LongRangeTest, TheWaitingRepeatsAreCountedAcrossBlocks) {
  const uint32_t size = kLongRangeMaxDecodedSize;
  const std::string block(size, 'c');
  const uint64_t bytesOfBlock =
      (size + TMemoryManager::kCellData - 1) / TMemoryManager::kCellData * TMemoryManager::kCellSize;
  std::string coded;
  AppendLongRangeHeader(coded, 0, true);
  // Block 0 sends 4 repeats to block 1 and 3 beyond; block 1 takes its 4 and
  // sends 4 more beyond: 7 wait after block 1, within the limit, and 3 + 4 + 4
  // would not have been.
  std::vector<TStat> first;
  // Four copies of block 0's first 2 MiB, aimed at offsets 0, 2, 4 and 6 MiB of block 1, which
  // they fill completely.
  for (uint32_t i = 0; i < 4; ++i) first.push_back(Record(0, size + uint64_t(i) * size / 4, size / 4));
  for (uint32_t i = 0; i < 3; ++i) first.push_back(Record(0, uint64_t(1) << 40 | i, size));
  AppendLongRangeBlock(coded, block, size, first);
  std::vector<TStat> second(4, Record(0, uint64_t(1) << 41, size));
  // No literals are needed, since the four quarters make up the block. Their cells have to be off
  // the count when this block's own records are added: with them the total would be 71,583,296
  // bytes, above the limit, and the block would be refused.
  AppendLongRangeBlock(coded, "", size, second);
  std::string out;
  TSReader reader(std::make_unique<TStringSink>(out));
  EXPECT_EQ(WriteError(reader, coded), "");
  EXPECT_EQ(out.size(), 2u * size);
  EXPECT_EQ(reader.PendingCount(), 7u);
  EXPECT_EQ(reader.WaitingPoolBytes(), 7 * bytesOfBlock);
}

TEST(LongRangeTest, TheBuilderRefusesAPoolBudgetTheDecoderWouldRefuse) {
  TLongRangeOptions options;
  // The limit itself is allowed and one byte more is not.
  options.poolBudget = kLongRangeMaxPoolBytes;
  EXPECT_NO_THROW(EncodeLongRange("some bytes", options));
  options.poolBudget = kLongRangeMaxPoolBytes + 1;
  EXPECT_THROW(EncodeLongRange("some bytes", options), ESetupError);
}

// Repeats waiting for a later block are bounded by the pool limit.
TEST(LongRangeTest, PoolLimitIsReportedAsOutOfMemory) {
  const uint32_t size = 1000000;  // more than the first page's cells hold
  const std::string bytes = RandomBytes(size, 51);
  std::string coded;
  AppendLongRangeHeader(coded, 64, true);
  // The length is 64 + size - 64, the whole block, and the target is the start of the next one.
  // 1,000,000 bytes need 16,667 cells where page 0 has 16,383, so a second page is needed: a limit
  // of 1 MiB fails and 2 MiB are enough.
  AppendLongRangeBlock(coded, bytes, size, std::vector<TStat>{Record(0, size, size - 64)});
  AppendLongRangeBlock(coded, "", size, {});
  struct TCase {
    uint64_t limit;
    const char* error;
  };
  for (const TCase& test : {TCase{1u << 20, kOutOfMemoryMessage}, TCase{2u << 20, ""}}) {
    SCOPED_TRACE(test.limit);
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    reader.SetPoolLimit(test.limit);
    EXPECT_EQ(WriteError(reader, coded), test.error);
    if (!*test.error) {
      EXPECT_EQ(out, bytes + bytes);
    }
  }
}

TEST(LongRangeTest, HeaderSplitOverSeveralWrites) {
  std::string input = RandomBytes(3000, 31) + RandomBytes(500, 32);
  input += input.substr(0, 1000);
  std::string coded = EncodeLongRange(input);
  std::string out;
  TSReader reader(std::make_unique<TStringSink>(out));
  // The first write ends inside the 4-byte magic, the second at byte 13 of the 16-byte header.
  // Both report their bytes as taken although nothing can be decoded yet.
  ASSERT_EQ(reader.Write(coded.data(), 3), 3u);
  ASSERT_EQ(reader.Write(coded.data() + 3, 10), 10u);
  ASSERT_EQ(reader.Write(coded.data() + 13, coded.size() - 13), coded.size() - 13);
  EXPECT_EQ(out, input);
  EXPECT_EQ(reader.MinimumMatch(), 64);
}

TEST(LongRangeTest, ShortSinkWriteReturnsZero) {
  std::string coded;
  AppendLongRangeHeader(coded, 8, true);
  AppendLongRangeBlock(coded, "0123456789", 10, {});
  std::string out;
  // The sink takes 5 of the 10 decoded bytes. The reader reports this as 0, not as a part of the
  // coded bytes and not as an exception.
  TSReader reader(std::make_unique<TStringSink>(out, 5));
  EXPECT_EQ(reader.Write(coded.data(), coded.size()), 0u);
}

// The three sizes are what the block header states. They are kept apart from the records and the
// literals so that a case can state sizes its data does not have.
struct TCorruptCase {
  const char* name;
  uint32_t literalSize;
  uint32_t decodedSize;
  uint32_t tableSize;
  std::vector<TStat> records;
  std::string literals;
  const char* message;
};

void WriteRaw(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), 4); }

TEST(LongRangeTest, CorruptStreamsAreRejected) {
  const std::string ten = "0123456789";
  // The first four cases break a size limit and give another message than the rest, where M is 4.
  // Source 11 plus 4 bytes ends at 15, past the 14. Target 2 + UINT64_MAX - 1 wraps to 0. Ten
  // literals and one repeat give 14 bytes, neither 20 nor 12. In the last two the sizes add up to
  // 18, but the second target is 10 again, or 11, inside the first repeat's bytes 10 to 13.
  std::vector<TCorruptCase> cases = {
      {"decoded size over 8 MiB", 0, kLongRangeMaxDecodedSize + 1, 0, {}, "", kReadProblemMessage},
      {"literals and table over the limit", 16777232, 0, 16, {}, "", kReadProblemMessage},
      {"table over 32,768 records", 0, 0, (kLongRangeMaxRecords + 1) * 16, {}, "", kReadProblemMessage},
      {"literals over 8 MiB", kLongRangeMaxLiterals + 1, 0, 0, {}, "", kReadProblemMessage},
      {"source beyond the block", 10, 14, 16, {Record(14, 2, 0)}, ten, kReadErrorMessage},
      {"repeat reaching past the block", 10, 14, 16, {Record(11, 2, 0)}, ten, kReadErrorMessage},
      {"distance zero", 10, 14, 16, {Record(2, 0, 0)}, ten, kReadErrorMessage},
      {"target overflows", 10, 14, 16, {Record(2, UINT64_MAX - 1, 0)}, ten, kReadErrorMessage},
      {"too few literals", 10, 20, 16, {Record(0, 10, 0)}, ten, kReadErrorMessage},
      {"too many literals", 10, 12, 16, {Record(0, 10, 0)}, ten, kReadErrorMessage},
      {"two repeats for one target", 10, 18, 32, {Record(0, 10, 0), Record(1, 9, 0)}, ten, kReadErrorMessage},
      {"overlapping targets", 10, 18, 32, {Record(0, 10, 0), Record(1, 10, 0)}, ten,
       kReadErrorMessage},
  };
  for (const TCorruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string coded;
    AppendLongRangeHeader(coded, 4, true);
    WriteRaw(coded, c.literalSize);
    WriteRaw(coded, c.decodedSize);
    WriteRaw(coded, c.tableSize);
    coded.append(16, '\0');
    // The table is copied straight from memory, so the layout of TStat is the layout in the
    // stream, 16 bytes a record.
    coded.append(reinterpret_cast<const char*>(c.records.data()), c.records.size() * sizeof(TStat));
    coded.append(c.literals);
    std::string out;
    TSReader reader(std::make_unique<TStringSink>(out));
    try {
      reader.Write(coded.data(), coded.size());
      ADD_FAILURE() << "no error";
    } catch (const ESetupError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
    // A bad block is refused as a whole: even literals that come before its fault do not reach the
    // sink.
    EXPECT_TRUE(out.empty());
    // The reader stays failed.
    EXPECT_THROW(reader.Write("x", 1), ESetupError);
  }
}

TEST(LongRangeTest, PoolHandsOutCellsFromPagesAndReusesThem) {
  TMemoryManager pool(2);
  const std::string a = RandomBytes(130, 41);
  const std::string b = RandomBytes(60, 42);
  // 130 bytes take three cells and 60 bytes take one, which gives the four in use. Store answers 0
  // for no data, so 0 does not name stored bytes.
  uint32_t first = pool.Store(reinterpret_cast<const uint8_t*>(a.data()), a.size());
  uint32_t second = pool.Store(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(pool.Store(nullptr, 0), 0u);
  EXPECT_EQ(pool.CellsInUse(), 4u);
  std::string loaded(a.size(), '\0');
  pool.Load(first, reinterpret_cast<uint8_t*>(loaded.data()), a.size());
  EXPECT_EQ(loaded, a);
  // Load left the three cells in use and Free gives them back. Take below reads and frees in one
  // step.
  pool.Free(first);
  EXPECT_EQ(pool.CellsInUse(), 1u);
  std::string back(b.size(), '\0');
  pool.Take(second, reinterpret_cast<uint8_t*>(back.data()), b.size());
  EXPECT_EQ(back, b);
  EXPECT_EQ(pool.CellsInUse(), 0u);

  // Page 0 has 16,383 usable cells; the limit of two pages is then enforced.
  const std::string cellful(60 * 20000, 'c');
  // 20,000 cells are more than page 0 has, so the data goes on into page 1. Fewer than the 13,000
  // cells asked for next are left after it, and a third page is not allowed, so that Store throws.
  uint32_t big = pool.Store(reinterpret_cast<const uint8_t*>(cellful.data()), cellful.size());
  EXPECT_EQ(pool.PageCount(), 2u);
  std::string bigBack(cellful.size(), '\0');
  pool.Load(big, reinterpret_cast<uint8_t*>(bigBack.data()), bigBack.size());
  EXPECT_EQ(bigBack, cellful);
  const std::string tooMuch(60 * 13000, 'd');
  EXPECT_THROW(pool.Store(reinterpret_cast<const uint8_t*>(tooMuch.data()), tooMuch.size()), ESetupError);
}

}  // namespace
}  // namespace velmora

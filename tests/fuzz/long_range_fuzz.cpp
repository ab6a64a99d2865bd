// Long-range decoder on arbitrary coded bytes written in pieces of varying
// size; and encoder -> decoder round trips of arbitrary contents.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/errors.h"
#include "package/long_range_encoder.h"
#include "package/long_range_reader.h"

namespace {

class TCollect : public velmora::TStream {
 public:
  explicit TCollect(std::string& out) : out_(out) {}
  size_t Write(const void* data, size_t count) override {
    if (out_.size() < (1u << 20)) out_.append(static_cast<const char*>(data), std::min<size_t>(count, 1u << 20));
    return count;
  }

 private:
  std::string& out_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  if (size == 0) return 0;
  const size_t piece = size_t(data[0] % 17) + 1;
  {
    std::string out;
    TSReader reader(std::make_unique<TCollect>(out));
    reader.SetPoolLimit(64u << 20);
    try {
      for (size_t pos = 1; pos < size; pos += piece) reader.Write(data + pos, std::min(piece, size - pos));
    } catch (const ESetupError&) {
    }
  }
  // Round trip with small blocks so that repeats cross block boundaries.
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  TLongRangeOptions options;
  options.blockSize = 64 + data[0] * 8;
  options.minimumMatch = 32;
  const std::string coded = EncodeLongRange(input, options);
  std::string out;
  TSReader reader(std::make_unique<TCollect>(out));
  for (size_t pos = 0; pos < coded.size(); pos += piece)
    reader.Write(coded.data() + pos, std::min(piece, coded.size() - pos));
  if (out != input) std::abort();
  return 0;
}

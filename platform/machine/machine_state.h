// The state the machine layer keeps for one machine. Internal to the layer.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/machine/files.h"
#include "platform/machine/path_cache.h"
#include "platform/machine/registry_store.h"

namespace velmora {

// One read of /proc shared by the calls of half a second that have no
// snapshot of their own.
class TInUseCache {
 public:
  std::mutex mutex;
  std::optional<TInUseSnapshot> snapshot;
  std::chrono::steady_clock::time_point taken;
};

}  // namespace velmora

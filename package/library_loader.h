// TLibraryManager: the libraries the program carries in its own resources,
// mapped from memory. A library's bytes go into an anonymous memory file
// (memfd) that is loaded with dlopen; they are never written to a file on
// disk. The requested exports are written into the program's code pointers.
// The machine layer does the loading.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class ITraceLog;

// One export the program wants: its name (compared exactly) and the code
// pointer variable that receives its address (left empty when not exported).
struct TImportItem {
  std::string name;
  void** target = nullptr;
};

// One mapped image.
struct TLibInfo {
  void* handle = nullptr;  // the loaded module; empty when not mapped
  // Why a sound image was not loaded: the system refused it (no memory
  // file, a file-size limit, the loader's error). Empty otherwise.
  std::string loadFailure;
};

// A library image: its bytes, or the range of a host file that holds them
// (mapped without a copy in this process). Empty when there is none.
struct TLibraryImage {
  std::string bytes;
  std::string hostPath;
  uint64_t offset = 0;
  uint64_t size = 0;

  bool InFile() const { return !hostPath.empty(); }
  bool Empty() const { return InFile() ? size == 0 : bytes.empty(); }
};

using TLibraryImageSource = std::function<TLibraryImage()>;

class TLibraryManagerItem {
 public:
  TLibraryManagerItem(std::string name, std::vector<TImportItem> imports, TLibraryImageSource source);
  ~TLibraryManagerItem();
  TLibraryManagerItem(const TLibraryManagerItem&) = delete;
  TLibraryManagerItem& operator=(const TLibraryManagerItem&) = delete;

  // Maps the image (by default resource RCDATA <name> of the program) and
  // fills the import targets. A missing or empty image leaves it unmapped;
  // the reason is traced.
  void Load(ITraceLog& trace);
  // Unmaps the image and clears the import targets; false when the system
  // reports a failure. Never raises.
  bool Release() noexcept;
  void Reload(ITraceLog& trace);

  const std::string& Name() const { return name_; }
  bool Loaded() const { return info_.handle != nullptr; }
  const TLibInfo& Info() const { return info_; }

 private:
  void ClearTargets();

  std::string name_;
  std::vector<TImportItem> imports_;
  TLibraryImageSource source_;
  TLibInfo info_;
};

class TLibraryManager {
 public:
  // The process-wide manager, created on first use and freed at exit.
  static TLibraryManager& Instance();

  // Appends an item; does not map it. Without a source the image is the
  // program's resource RCDATA <name>.
  TLibraryManagerItem& Register(const std::string& name, std::vector<TImportItem> imports,
                                TLibraryImageSource source = {});
  // Maps every registered item that is not mapped yet, in registration order.
  void LoadAll(ITraceLog& trace);
  TLibraryManagerItem* Find(const std::string& name);

  ~TLibraryManager();

 private:
  std::vector<std::unique_ptr<TLibraryManagerItem>> items_;
};

// Maps an image from memory. Empty info when the image is empty or cannot
// be loaded (the reason is traced).
TLibInfo MapLibrary(ITraceLog& trace, const std::string& name, const TLibraryImage& image,
                    const std::vector<TImportItem>& imports);
// Unmaps; false when the system reports a failure.
bool FreeMappedLibrary(TLibInfo& info);

}  // namespace velmora

// TLibraryManager: the libraries the program carries in its own resources,
// mapped from memory. A library's bytes go into an anonymous memory file
// (memfd) that is loaded with dlopen; they are never written to a file on
// disk. The requested exports are written into the program's code pointers.
// The machine layer does the loading.
#pragma once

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
};

// Gives the bytes of a library image; empty when there is none.
using TLibraryImageSource = std::function<std::string()>;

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

// Maps an image from memory. Empty info when the bytes are empty or the
// image cannot be loaded (the reason is traced).
TLibInfo MapLibrary(ITraceLog& trace, const std::string& name, const std::string& image,
                    const std::vector<TImportItem>& imports);
// Unmaps; false when the system reports a failure.
bool FreeMappedLibrary(TLibInfo& info);

}  // namespace velmora

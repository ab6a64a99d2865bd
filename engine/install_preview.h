// What installing every part of every product of a descriptor would place
// where, worked out without installing: the descriptor is loaded into a
// bundle of its own, everything is selected, and the bundle fills its
// transfer plan exactly as an installation does; the plan is only matched
// against the archive names, never run. The package builder checks a
// package against it before packing.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace velmora {

class TBundle;
class TMachine;

class TInstallPreview {
 public:
  // Loads the descriptor's root element as the installer does (throws
  // ESetupError where its load throws) and matches every archive name. The
  // machine gives the shell folders and the trace; nothing is written to it.
  TInstallPreview(TMachine& machine, const pugi::xml_node& root, const std::vector<std::string>& archiveNames);
  ~TInstallPreview();
  TInstallPreview(const TInstallPreview&) = delete;
  TInstallPreview& operator=(const TInstallPreview&) = delete;

  // The Windows file each archive name is installed to, in the order of the
  // names given; empty for a name that nothing installs.
  const std::vector<std::string>& Destinations() const { return destinations_; }
  // The archive files the plan asks for that none of the names is (the
  // installation would report each as missing from the data file).
  std::vector<std::string> MissingFiles() const;
  // Where an archive path lands below a folder the plan extracts (what a
  // menu entry's target needs); empty when no extracted folder holds it.
  std::string FolderMappingDestination(const std::string& archivePath) const;
  // The EULA text was found.
  bool EulaLoaded() const { return eulaLoaded_; }
  const TBundle& Bundle() const { return *bundle_; }

 private:
  std::unique_ptr<TBundle> bundle_;
  std::vector<std::string> destinations_;
  bool eulaLoaded_ = false;
};

}  // namespace velmora

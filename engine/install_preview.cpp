#include "engine/install_preview.h"

#include "engine/bundle.h"
#include "engine/file_plan.h"
#include "package/data_file.h"

namespace velmora {

TInstallPreview::TInstallPreview(TMachine& machine, const pugi::xml_node& root,
                                 const std::vector<std::string>& archiveNames)
    : bundle_(std::make_unique<TBundle>(std::make_unique<TDataFile>(machine), std::string(), nullptr)) {
  TBundle& bundle = *bundle_;
  eulaLoaded_ = bundle.LoadDescriptor(root);
  bundle.ComputeNamesAndPaths("", 1, "C:\\setup.exe");
  for (size_t i = 0; i < bundle.libraries.Count(); ++i)
    bundle.libraries.Item(i).SetDefaultSelection(true, sfCoreFiles | sfSources | sfDemos);
  // An open batch is never processed: the plan is filled and matched only.
  bundle.Plan().BeginUpdate();
  bundle.ApplyBundleFiles(omInstall);
  destinations_.reserve(archiveNames.size());
  for (const std::string& name : archiveNames) destinations_.push_back(bundle.Plan().PlannedFile(name));
}

TInstallPreview::~TInstallPreview() = default;

std::vector<std::string> TInstallPreview::MissingFiles() const { return bundle_->plan->UnmatchedFileSources(); }

std::string TInstallPreview::FolderMappingDestination(const std::string& archivePath) const {
  return bundle_->plan->DestinationOf(archivePath);
}

}  // namespace velmora

// What the quiet runner asks of the session when the command line names
// products: why a name installs nothing, removing only the named products,
// whether the selection changes anything, and the refusal to replace a
// newer installed build with an older one.
#include <tuple>

#include "base/text.h"
#include "engine/installer.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

constexpr TProductPart kParts[] = {ppCoreFiles, ppSources, ppDemos};

std::string Unavailable(const TLibrary& product, TMachine& machine) {
  const TProductInfo* info = product.ProductInfo();
  std::string why = info ? info->MissingPrerequisiteWarning(machine) : std::string();
  if (why.empty()) why = "a prerequisite is missing on this machine";
  return Format("Product \"%s\" cannot be installed: %s", product.name.c_str(), why.c_str());
}

// Deselects the parts of a product through its setters, so that the
// selection rules apply: its plain libraries follow, and a product that a
// selected product contains keeps its parts. A suite's own setters do
// nothing: its products are deselected instead.
void DeselectProduct(TLibrary& product) {
  if (product.IsSuite()) {
    for (TLibrary* child : product.Children())
      if (child->IsProduct()) DeselectProduct(*child);
    return;
  }
  product.SetCoreFilesSelected(false);
  product.SetSourcesSelected(false);
  product.SetDemosSelected(false);
}

// The product (not a suite) that keeps a product's core files selected.
const TLibrary* KeepingParent(const TLibrary& product) {
  for (const TLibrary* parent : product.Parents()) {
    if (!parent->IsSuite() && parent->CoreFilesSelected()) return parent;
    if (const TLibrary* above = KeepingParent(*parent)) return above;
  }
  return nullptr;
}

// Why a name finds no product: it names a library that products contain,
// or nothing of the package.
std::string NotAProduct(const TBundleList& bundles, const std::string& name) {
  for (size_t b = 0; b < bundles.Count(); ++b) {
    const TLibraries& libraries = bundles.Item(b).libraries;
    for (size_t i = 0; i < libraries.Count(); ++i)
      if (SameTextAscii(libraries.Item(i).name, name))
        return Format("\"%s\" is a library, not a product: it comes and goes with the products that contain it",
                      name.c_str());
  }
  return Format("Product \"%s\" is not in this package", name.c_str());
}

}  // namespace

std::vector<std::string> TInstaller::SelectionProblems(const std::vector<std::string>& names) const {
  std::vector<std::string> problems;
  for (const std::string& name : names) {
    TLibrary* product = current_->FindProduct(name);
    if (!product)
      problems.push_back(NotAProduct(*current_, name));
    else if (!product->IsAvailable())
      problems.push_back(Unavailable(*product, machine_));
  }
  if (!names.empty()) return problems;
  for (size_t i = 0; i < current_->Count(); ++i) {
    const TBundle& bundle = current_->Item(i);
    TLibrary* root = bundle.Root();
    if (root && !bundle.installed && !root->IsAvailable()) problems.push_back(Unavailable(*root, machine_));
  }
  return problems;
}

std::vector<std::string> TInstaller::DeselectByNames(const std::vector<std::string>& names) {
  std::vector<std::string> problems;
  for (const std::string& name : names) {
    TLibrary* product = current_->FindProduct(name);
    if (!product) {
      problems.push_back(NotAProduct(*current_, name));
      continue;
    }
    if (!product->CoreFilesInstalled()) {
      problems.push_back(Format("Product \"%s\" is not installed", name.c_str()));
      continue;
    }
    DeselectProduct(*product);
    if (!product->CoreFilesSelected()) continue;
    const TLibrary* parent = KeepingParent(*product);
    problems.push_back(Format("Product \"%s\" stays: \"%s\" contains it (remove \"%s\" to remove both)", name.c_str(),
                              parent ? parent->name.c_str() : "", parent ? parent->name.c_str() : ""));
  }
  return problems;
}

bool TInstaller::SelectionChangesAnything() const {
  for (size_t i = 0; i < current_->Count(); ++i) {
    const TLibraries& libraries = current_->Item(i).libraries;
    for (size_t l = 0; l < libraries.Count(); ++l)
      for (TProductPart part : kParts)
        if (libraries.Item(l).PartAction(part) != paNone) return true;
  }
  return false;
}

bool TInstaller::CheckNoNewerBuild(std::string& message) const {
  for (size_t i = 0; i < installedBundles_.Count(); ++i) {
    const TBundle& copy = installedBundles_.Item(i);
    const TBundle* own = packageBundles_.FindByName(copy.Name());
    if (!own || !copy.installed) continue;
    const TProductInfo& installed = copy.productInfo;
    const TProductInfo& offered = own->productInfo;
    auto key = [](const TProductInfo& info) { return std::tuple(info.major, info.minor, info.build, info.revision); };
    if (key(installed) <= key(offered)) continue;
    const std::string title = copy.Attributes().DisplayTitle();
    message = Format(
        "Setup has detected a newer build of %s on this computer: %s is installed, this setup holds %s. An update "
        "goes only to a newer build; to install this one, uninstall the installed build first "
        "(velmora-machine uninstall \"%s\").",
        title.c_str(), installed.fullVersion.c_str(), offered.fullVersion.c_str(), title.c_str());
    return false;
  }
  return true;
}

}  // namespace velmora

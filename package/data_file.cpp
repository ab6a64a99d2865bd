#include "package/data_file.h"

#include "package/descriptor.h"
#include "package/package_file.h"

namespace velmora {

bool TDataFile::Exists() { return PackageFileExists(path_); }

// Opening the archive comes with the 7-Zip binding.
bool TDataFile::Connect(bool extract) {
  extract_ = extract;
  return false;
}

void TDataFile::SetDescriptorText(const std::string& text) { descriptorText_ = text; }

void TDataFile::Disconnect() {}

void TDataFile::UsePasswordText(const std::string&) {}

void TDataFile::Process() {}

std::string TDataFile::GetDescriptorXml() { return DecodeDescriptor(descriptorText_, false, true); }

}  // namespace velmora

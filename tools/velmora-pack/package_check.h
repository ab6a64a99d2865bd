// The package check: what `velmora-pack check` reports and what `build`
// refuses on before it packs. A bundle's descriptor is read against the
// schema the installer reads (every value it converts, every name it looks
// up), its references are resolved against the content tree, and an
// installation of everything is worked out (TInstallPreview) to find what
// would only fail, or silently go wrong, on the user's machine: files the
// installation asks for that are not packed, shortcuts to nothing, two files
// installed to one place, packed files that nothing installs.
#pragma once

#include <string>
#include <vector>

#include "tools/velmora-pack/pack_builder.h"

namespace velmora {

class TMachine;

// An error makes setup fail or install something broken; a warning is a
// likely mistake that the installation survives.
enum TFindingSeverity { fsError, fsWarning };

struct TCheckFinding {
  TFindingSeverity severity = fsError;
  int line = 0;  // 1-based place in the descriptor; 0 for the bundle as a whole
  int column = 0;
  std::string message;
};

struct TCheckInput {
  std::string descriptorXml;          // UTF-8 descriptor text
  std::vector<TContentFile> content;  // the content tree (ListBundleContent)
  // The product names of the other bundles of the same package, which the
  // Dependences of this bundle's products may name.
  std::vector<std::string> otherProductNames;
};

// The findings in the order of the descriptor, then those of the bundle as a
// whole. The machine gives the shell folders of the worked-out installation
// and its trace; nothing is written to it.
std::vector<TCheckFinding> CheckBundle(TMachine& machine, const TCheckInput& input);

// The names of the products (entries with ProductInformation) of a
// descriptor; none when it cannot be read.
std::vector<std::string> DescriptorProductNames(const std::string& descriptorXml);

bool HasErrors(const std::vector<TCheckFinding>& findings);

// "suite.xml:12:7: error: text" ("suite.xml: warning: text" without a place).
std::string FormatFinding(const std::string& descriptorName, const TCheckFinding& finding);

}  // namespace velmora

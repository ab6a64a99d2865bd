// Feeds arbitrary text to the descriptor loader: it must either load or fail
// with ESetupError, never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/errors.h"
#include "base/trace_log.h"
#include "model/descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velmora;
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    pugi::xml_document document;
    ParseDescriptorXml(text, document);
    TSetupDescriptor descriptor;
    TProductInfo info;
    TLibraries libraries;
    TModelLibraryFactory factory;
    TTraceLog trace;
    LoadSetupDescriptor(document.document_element(), {}, descriptor, info, libraries, factory, trace);
    std::vector<std::string> eula;
    LoadEulaTemplate(document.document_element(), descriptor.language, eula, trace);
    // Walk the loaded model the way the engine does.
    for (size_t i = 0; i < libraries.Count(); ++i) {
      TLibrary& library = libraries.Item(i);
      library.RootProduct();
      library.HasSourceMappings();
      library.InstallSet(omChange);
    }
  } catch (const ESetupError&) {
  }
  return 0;
}

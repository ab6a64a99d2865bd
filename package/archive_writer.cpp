#include "package/archive_writer.h"

#include "app/errors.h"

namespace velmora {

std::string WriteDataArchive(const TDataArchiveItems&, const TPasswordUnits&, const TDataArchiveOptions&) {
  throw ESetupError("Writing data archives is not available yet");
}

void WriteDataArchiveFile(const TDataArchiveItems&, const TPasswordUnits&, const std::string&,
                          const TDataArchiveOptions&) {
  throw ESetupError("Writing data archives is not available yet");
}

}  // namespace velmora

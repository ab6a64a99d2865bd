/*
 * Maps a POSIX locale name to a Windows language number through ICU, after cutting off encoding
 * and modifier, with US English as fallback.
 */
#include "model/language.h"

#include <unicode/uloc.h>

namespace velmora {

int32_t LanguageIdOfLocale(const std::string& localeName) {
  std::string name = localeName.substr(0, localeName.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return kLanguageEnglishUS;
  uint32_t lcid = uloc_getLCID(name.c_str());
  return lcid == 0 ? kLanguageEnglishUS : static_cast<int32_t>(lcid);
}

}  // namespace velmora

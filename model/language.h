// The language identifiers (Windows LCIDs) of localized descriptor texts.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

constexpr int32_t kLanguageEnglishUS = 1033;

// The LCID of a POSIX locale name ("de_DE.UTF-8", "pt_BR@euro", "fr");
// 1033 for "C", "POSIX", an empty or an unknown name.
int32_t LanguageIdOfLocale(const std::string& localeName);

}  // namespace velmora

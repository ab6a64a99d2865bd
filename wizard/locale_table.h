// Windows language identifiers (LCIDs) as Qt locales.
#pragma once

#include <QLocale>
#include <optional>

namespace velmora::wizard {

// The locale of a Windows language identifier; none for an unknown one.
std::optional<QLocale> LocaleFromLcid(int lcid);

}  // namespace velmora::wizard

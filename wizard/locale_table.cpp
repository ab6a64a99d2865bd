/*
 * Turns a Windows language identifier into a Qt locale by a linear search of a fixed table.
 */
#include "locale_table.h"

namespace velmora::wizard {
namespace {

struct LcidRow {
  int lcid;
  const char* name;
};

// Ids are unique, but names may repeat: 1034 and 3082 both give es_ES.
const LcidRow kLcids[] = {
    {1025, "ar_SA"}, {1028, "zh_TW"}, {1029, "cs_CZ"}, {1030, "da_DK"}, {1031, "de_DE"}, {1032, "el_GR"},
    {1033, "en_US"}, {1034, "es_ES"}, {1035, "fi_FI"}, {1036, "fr_FR"}, {1037, "he_IL"}, {1038, "hu_HU"},
    {1040, "it_IT"}, {1041, "ja_JP"}, {1042, "ko_KR"}, {1043, "nl_NL"}, {1044, "nb_NO"}, {1045, "pl_PL"},
    {1046, "pt_BR"}, {1049, "ru_RU"}, {1050, "hr_HR"}, {1051, "sk_SK"}, {1053, "sv_SE"}, {1055, "tr_TR"},
    {1058, "uk_UA"}, {2052, "zh_CN"}, {2055, "de_CH"}, {2057, "en_GB"}, {2070, "pt_PT"}, {3079, "de_AT"},
    {3081, "en_AU"}, {3082, "es_ES"}, {3084, "fr_CA"}, {4105, "en_CA"},
};

}  // namespace

std::optional<QLocale> LocaleFromLcid(int lcid) {
  for (const LcidRow& row : kLcids)
    if (row.lcid == lcid) return QLocale(QString::fromLatin1(row.name));
  // Only exact ids match: 1031 gives de_DE, but 4103, also German, gives none.
  return std::nullopt;
}

}  // namespace velmora::wizard

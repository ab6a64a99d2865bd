// The wizard's user-visible texts by key. The English texts are the source
// texts of Qt's translation system with the key as context, so a translation
// file (.qm) handed in by the engine replaces them by key.
#pragma once

#include <QString>

namespace velmora::wizard {

// The text of `key` in the current translation, else the English text.
// An unknown key gives the key itself.
QString Text(const char* key);

// A fixed text of one page, translatable under the page's name.
QString PageText(const char* page, const char* text);

}  // namespace velmora::wizard

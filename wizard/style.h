// The wizard's colours by name, the style sheet written with those names,
// and the pairs of colours that meet on screen with the contrast each pair
// must keep. The style sheet and the code that paints use only these names,
// so the table of pairs covers every colour the user sees.
#pragma once

#include <QColor>
#include <QList>
#include <QString>

namespace velmora::wizard {

struct StyleColour {
  const char* name;
  const char* value;  // "#RRGGBB", or "#AARRGGBB" for a see-through colour
};

// What a pair of colours shows, which decides the contrast it needs
// (WCAG 2.1 AA: 4.5:1 for text, 3:1 for large text and for the parts of
// controls and the graphics that carry meaning).
enum class ContrastUse { Text, LargeText, Graphic };

struct ColourPair {
  const char* foreground;
  const char* background;
  ContrastUse use;
  const char* where;
};

const QList<StyleColour>& StyleColours();
const QList<ColourPair>& StyleColourPairs();

// The colour of a name of the table; an unknown name is a programming
// error and gives magenta, which the tests see.
QColor Colour(const char* name);

// The style sheet with every "@name" replaced by its colour; a name the
// table lacks stays as written.
QString WizardStyleSheet();
// The same replacement for any text.
QString ResolveColourNames(QString text);

}  // namespace velmora::wizard

/*
 * Holds the wizard's palette and turns colour names into values for two kinds of user. Painting
 * code asks Colour for a QColor, while WizardStyleSheet reads the style sheet from the resources
 * and has ResolveColourNames put values in place of its @names. Both look names up in the table
 * from StyleColours, so a value changed there reaches both. StyleColourPairs names the
 * combinations whose contrast matters, but measures nothing itself.
 */
#include "style.h"

#include <QFile>
#include <QRegularExpression>
#include <cstring>

namespace velmora::wizard {

// clang-format off
const QList<StyleColour>& StyleColours() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // Names must be unique: Colour takes the first match but ResolveColourNames keeps the last, so a
  // duplicate would give painted parts and styled parts different colours.
  static const QList<StyleColour> colours = {
    {"page", "#FFFFFF"},
    {"text", "#1E2430"},
    {"textSecondary", "#3A4354"},
    {"textMuted", "#5B6473"},
    {"controlBorder", "#767F8E"},    // the edge of a field, a check box, a tile
    {"surface", "#F5F7FA"},
    {"surfaceHover", "#EEF3FD"},
    {"surfacePressed", "#DDE6FA"},
    {"accent", "#2B59C3"},
    {"accentHover", "#244CA8"},
    {"accentPressed", "#1D3F8E"},
    {"accentSoft", "#EEF3FD"},
    {"accentDisabled", "#B8C4DE"},
    {"onAccent", "#FFFFFF"},
    {"onAccentDisabled", "#F2F4F8"},
    {"link", "#B5520E"},
    {"linkHover", "#8F3F08"},
    {"track", "#E7EBF2"},
    {"invalid", "#C43C3C"},
    {"invalidFill", "#FDF3F3"},
    {"tileGrey", "#828282"},
    {"onTileGrey", "#0E1117"},
    {"tileGreyDisabled", "#B5B5B5"},
    {"disabledFill", "#ECEEF2"},
    {"disabledText", "#5F6673"},
    {"disabledBorder", "#8A93A3"},
    {"focus", "#1E2430"},
    {"tooltip", "#1E2430"},
    {"onTooltip", "#FFFFFF"},
    {"dim", "#96161E2E"},            // the page behind a question
    {"whiteHover", "#28FFFFFF"},
  };
  return colours;
}

const QList<ColourPair>& StyleColourPairs() {
  using U = ContrastUse;
  // Both names in a row must exist in StyleColours, which the compiler cannot check. A pair may
  // appear once for each use, as accent on page does for text and for graphics, because the uses
  // need different contrast.
  static const QList<ColourPair> pairs = {
    {"text", "page", U::Text, "titles, labels, questions, check boxes, tile names"},
    {"textSecondary", "page", U::Text, "main texts, the agreement, the errors box"},
    {"textMuted", "page", U::Text, "hints, the footer, the popup's description and headings"},
    {"textMuted", "surface", U::Text, "agreement tabs that are not chosen"},
    {"accent", "page", U::Text, "secondary buttons, the chosen agreement tab"},
    {"accent", "surfaceHover", U::Text, "secondary buttons under the pointer"},
    {"onAccent", "accent", U::Text, "primary buttons"},
    {"onAccent", "accentHover", U::Text, "primary buttons under the pointer"},
    {"onAccent", "accentPressed", U::Text, "primary buttons pressed"},
    {"link", "page", U::Text, "links"},
    {"linkHover", "page", U::Text, "links under the pointer"},
    {"text", "surface", U::Text, "round choices and resource buttons"},
    {"text", "surfaceHover", U::Text, "round choices and resource buttons under the pointer"},
    {"text", "surfacePressed", U::Text, "round choices pressed"},
    {"text", "accentSoft", U::Text, "names of ticked tiles"},
    {"onTileGrey", "tileGrey", U::Text, "names of the demo and source tiles"},
    {"disabledText", "disabledFill", U::Text, "names of tiles that cannot be chosen"},
    {"onTooltip", "tooltip", U::Text, "tooltips"},
    {"text", "invalidFill", U::Text, "a folder that cannot hold the installation"},
    {"invalid", "page", U::Text, "why a folder cannot hold the installation"},
    {"text", "page", U::LargeText, "captions"},
    {"controlBorder", "page", U::Graphic, "edges of fields, check boxes, tiles and text boxes"},
    {"accent", "page", U::Graphic, "ticked tiles, check marks, the progress bar"},
    {"accent", "track", U::Graphic, "the progress bar on its track"},
    {"controlBorder", "track", U::Graphic, "the edge of the progress bar's track"},
    {"accent", "accentSoft", U::Graphic, "the check badge on a ticked tile"},
    {"onAccent", "accent", U::Graphic, "the tick in the check badge and check box"},
    {"invalid", "page", U::Graphic, "the edge of a refused folder"},
    {"invalid", "invalidFill", U::Graphic, "the edge of a refused folder on its own fill"},
    {"focus", "page", U::Graphic, "the focus ring"},
    {"textMuted", "page", U::Graphic, "the back and close buttons"},
    {"onTileGrey", "tileGrey", U::Graphic, "icons of the demo and source tiles"},
    {"tileGrey", "page", U::Graphic, "the popup's border, the edge of the demo and source tiles"},
    {"disabledBorder", "page", U::Graphic, "the dashed edge of a tile that cannot be chosen"},
    {"accent", "surface", U::Graphic, "icons of the round choices"},
  };
  return pairs;
}
// clang-format on

QColor Colour(const char* name) {
  // The comparison is by content and case-sensitive. QColor reads eight digits with alpha first,
  // so "dim", #96161E2E, becomes alpha 150, red 22, green 30 and blue 46.
  for (const StyleColour& colour : StyleColours())
    if (std::strcmp(colour.name, name) == 0) return QColor(QLatin1String(colour.value));
  return QColor(Qt::magenta);
}

QString ResolveColourNames(QString text) {
  // The match takes the longest run of letters and digits, so "@accentHover" is looked up whole
  // and not as "@accent" followed by "Hover". A digit right after the @ makes no match.
  static const QRegularExpression name(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
  QString resolved;
  // End of the last match, up to which the input has been copied. In "color: @text;" the match
  // spans 7 to 12: the first 7 characters are copied, "#1E2430" is added, last becomes 12, and the
  // ";" follows after the loop.
  qsizetype last = 0;
  for (QRegularExpressionMatchIterator it = name.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    resolved += QStringView(text).mid(last, match.capturedStart() - last);
    // Starts as the whole match with its @, so a name that is not found is written back unchanged.
    QString value = match.captured(0);
    // The pattern admits only ASCII letters and digits, so the conversion loses nothing.
    const QByteArray wanted = match.captured(1).toLatin1();
    for (const StyleColour& colour : StyleColours())
      if (wanted == colour.name) value = QLatin1String(colour.value);
    resolved += value;
    last = match.capturedEnd();
  }
  // Adds what follows the last match, or the whole text when nothing matched.
  resolved += QStringView(text).mid(last);
  return resolved;
}

QString WizardStyleSheet() {
  QFile style(QStringLiteral(":/wizard/style.qss"));
  // A resource that cannot be opened yields an empty style sheet and no error, so the caller sees
  // only missing styling.
  if (!style.open(QIODevice::ReadOnly)) return {};
  return ResolveColourNames(QString::fromUtf8(style.readAll()));
}

}  // namespace velmora::wizard

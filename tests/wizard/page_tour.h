// A tour of every page of the wizard against the recording double: each
// scenario drives the real window to a page, waits until it has settled
// (no slide, no fade) and hands it to the visitor. The screenshots, the
// accessibility and contrast checks and the scaling checks all take it.
#pragma once

#include <QByteArray>
#include <QStringList>
#include <functional>

#include "wizard_fixture.h"

namespace velmora::wizard::testing {

// The sample suite the tour shows: several products, one that cannot be
// installed, descriptions, parts, two agreements and a demo.
CoreAnswers TourSuite();

// Waits until the window shows its pages at rest: no page slides, no front
// page fades, no popup changes its height.
void Settle(WizardRun& run);

struct TourOptions {
  int locale = 1033;
  QByteArray translation;  // the .qm of that locale; empty for the English texts
  // Only these pages (by name); empty for all.
  QStringList only;
  // The download arrives over seconds, as a real one, so that the page
  // shows its speed (for the screenshots; the tests do not wait).
  bool realTimeDownload = false;
};

// The page names, in the order the tour shows them.
QStringList TourPageNames();

// Shows each page and calls visit(run, name) while it is up.
void TourEveryPage(const std::function<void(WizardRun& run, const QString& name)>& visit,
                   const TourOptions& options = {});

}  // namespace velmora::wizard::testing

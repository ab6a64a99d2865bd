/*
 * Checks how a choice made on one product spreads through a bundle, and what is then derived from
 * it: part actions, agreement text and the selection dump. Tests set selected or installed flags
 * on products of a freshly loaded suite and read the flags back from related products and from the
 * shared library Data. For repair and removal, PrepareProperties must run after the flags are set,
 * since it turns them and the operation mode into the final part actions. The agreement tests use
 * the same fixture under another name, and one of them builds its bundle by hand to make loading
 * fail.
 */
#include <gtest/gtest.h>

#include "base/trace_log.h"
#include "support/bundle_fixture.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

using testing::ProductNamed;
using testing::SuiteXml;

// The core files flags of three products and of Data, a plain library that Grids and Charts share.
// Comparing all four shows unwanted side effects as well as the wanted change.
struct Selection {
  bool grids, editors, charts, data;
};

class BundleTest : public testing::MachineTest {
 protected:
  std::unique_ptr<TBundle> LoadBundle(const std::string& xml) { return testing::LoadBundle(machine_, xml); }
};
using SelectionTest = BundleTest;
using EulaTest = BundleTest;

Selection CoreSelection(TBundle& b) {
  return {ProductNamed(b, "Grids").CoreFilesSelected(), ProductNamed(b, "Editors").CoreFilesSelected(),
          ProductNamed(b, "Charts").CoreFilesSelected(), b.libraries.FindByName("Data")->CoreFilesSelected()};
}

TEST_F(SelectionTest, Selection_PropagationAndRefusal) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // on the bundle they are given.
    void (*act)(TBundle&);
    Selection expected;
  } cases[] = {
      {"selecting a product selects its sub-products and libraries",
       [](TBundle& b) { ProductNamed(b, "Grids").SetCoreFilesSelected(true); },
       {true, true, false, true}},
      {"a sub-product cannot be deselected while its product is selected",
       [](TBundle& b) {
         ProductNamed(b, "Grids").SetCoreFilesSelected(true);
         // Refused without an error: Editors simply stays selected, because Grids still includes
         // it.
         ProductNamed(b, "Editors").SetCoreFilesSelected(false);
       },
       {true, true, false, true}},
      {"deselecting a product keeps its sub-products but not its plain libraries",
       [](TBundle& b) {
         ProductNamed(b, "Grids").SetCoreFilesSelected(true);
         // Editors stays because it is a product in its own right, while Data goes because Charts
         // is not selected either.
         ProductNamed(b, "Grids").SetCoreFilesSelected(false);
       },
       {false, true, false, false}},
      {"a shared library stays selected while another product needs it",
       [](TBundle& b) {
         ProductNamed(b, "Grids").SetCoreFilesSelected(true);
         ProductNamed(b, "Charts").SetCoreFilesSelected(true);
         // Data would go with Grids as in the case above, but Charts still needs it, so it stays.
         ProductNamed(b, "Grids").SetCoreFilesSelected(false);
       },
       {false, true, true, true}},
      {"the suite passes the default selection to every child",
       [](TBundle& b) { b.Root()->SetDefaultSelection(true, sfCoreFiles); },
       {true, true, true, true}},
      {"clearing a sub-product deselects its non-suite parent",
       [](TBundle& b) {
         b.Root()->SetDefaultSelection(true, sfCoreFiles);
         // SetDefaultSelection behaves differently from SetCoreFilesSelected, which is refused in
         // the second case: here Editors is cleared and takes Grids with it, while Charts and Data
         // keep their selection.
         ProductNamed(b, "Editors").SetDefaultSelection(false, sfCoreFiles);
       },
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    // Each case gets its own bundle, so no selection carries over from the case before.
    auto bundle = LoadBundle(SuiteXml(false));
    ASSERT_TRUE(bundle);
    c.act(*bundle);
    Selection s = CoreSelection(*bundle);
    EXPECT_EQ(s.grids, c.expected.grids) << c.what;
    EXPECT_EQ(s.editors, c.expected.editors) << c.what;
    EXPECT_EQ(s.charts, c.expected.charts) << c.what;
    EXPECT_EQ(s.data, c.expected.data) << c.what;
  }
}

TEST_F(SelectionTest, Selection_DefaultFlagsFollowFullAndDemos) {
  // Sources follow the full flag and demos follow the demo name, independently of each other: the
  // last row is full but names no demos, so it gets sources and no demos.
  struct Case {
    bool full;
    std::string demos;
    bool sources, demosSelected;
  } cases[] = {
      {false, "GridDemos", false, true},
      {true, "GridDemos", true, true},
      {true, "", true, false},
  };
  for (const Case& c : cases) {
    auto bundle = LoadBundle(SuiteXml(c.full, c.demos));
    bundle->ApplyDefaultSelection();
    TProduct& grids = ProductNamed(*bundle, "Grids");
    EXPECT_TRUE(grids.CoreFilesSelected());
    EXPECT_EQ(grids.SourcesSelected(), c.sources) << c.full << c.demos;
    EXPECT_EQ(grids.DemosSelected(), c.demosSelected) << c.full << c.demos;
    EXPECT_FALSE(ProductNamed(*bundle, "Charts").DemosSelected());  // Charts has no demos
  }
}

TEST_F(SelectionTest, Selection_ByNamesIgnoresCaseAndUnknownNames) {
  auto bundle = LoadBundle(SuiteXml(false));
  // "charts" finds Charts despite its case, and the unknown name is skipped without disturbing the
  // other. Data is selected along with Charts.
  bundle->SelectByNames({"charts", "Nonexistent"});
  Selection s = CoreSelection(*bundle);
  EXPECT_FALSE(s.grids);
  EXPECT_TRUE(s.charts);
  EXPECT_TRUE(s.data);
}

TEST_F(SelectionTest, Selection_RepairMarksEverySelectedPartNotInstalled) {
  auto bundle = LoadBundle(SuiteXml(false));
  TProduct& grids = ProductNamed(*bundle, "Grids");
  grids.SetCoreFilesSelected(true);
  grids.SetCoreFilesInstalled(true);
  // Marking Grids as installed also marks its sub-product, which is why Editors is expected to be
  // repaired below.
  EXPECT_TRUE(ProductNamed(*bundle, "Editors").CoreFilesInstalled());
  // Selected and already installed means there is nothing to do, until an install operation is
  // prepared and the same part becomes one to install again.
  EXPECT_EQ(grids.PartAction(ppCoreFiles), paNone);
  bundle->PrepareProperties(1, omInstall);
  EXPECT_EQ(grids.PartAction(ppCoreFiles), paInstall);
  EXPECT_EQ(ProductNamed(*bundle, "Editors").PartAction(ppCoreFiles), paInstall);
}

TEST_F(SelectionTest, Selection_UninstallDeselectsEveryPart) {
  auto bundle = LoadBundle(SuiteXml(false));
  bundle->Root()->SetDefaultSelection(true, sfCoreFiles | sfDemos);
  for (const char* name : {"Grids", "Editors", "Charts"}) ProductNamed(*bundle, name).SetCoreFilesInstalled(true);
  // Nothing is deselected by hand: preparing a removal clears the selection itself, and the
  // installed parts then become parts to remove.
  bundle->PrepareProperties(3, omRemove);
  for (const char* name : {"Grids", "Editors", "Charts"}) {
    EXPECT_FALSE(ProductNamed(*bundle, name).CoreFilesSelected()) << name;
    EXPECT_EQ(ProductNamed(*bundle, name).PartAction(ppCoreFiles), paRemove) << name;
  }
}

TEST_F(EulaTest, ComposesSortedNamesAndRedistributablesOnce) {
  auto bundle = LoadBundle(SuiteXml(false));
  bundle->Root()->SetDefaultSelection(true, sfCoreFiles);
  // Names and files are each sorted and joined by line breaks. Data.dll is listed once although
  // both Grids and Charts use the library.
  std::string text = bundle->eula.ComposeEula(bundle->EulaProducts(false));
  // Grids and Editors both name "Velmora Grids"; Charts is a beta.
  EXPECT_EQ(text,
            "Agreement for Velmora Charts (Beta)\r\nVelmora Grids. Files: Charts.dll\r\nData.dll\r\nEditors.dll\r\n"
            "Grids.dll.");
}

TEST_F(EulaTest, WizardTextIsEmptyWhenNothingInstalls) {
  auto bundle = LoadBundle(SuiteXml(false));
  // With no product selected there is no agreement at all, not the agreement text with an empty
  // list of names.
  EXPECT_EQ(bundle->EulaTextForWizard(true), "");
  ProductNamed(*bundle, "Charts").SetCoreFilesSelected(true);
  EXPECT_EQ(bundle->EulaTextForWizard(true), "Agreement for Velmora Charts (Beta). Files: Charts.dll\r\nData.dll.");
}

TEST_F(EulaTest, MissingAgreementFailsTheLoad) {
  // Built directly instead of through LoadBundle, because the descriptor is meant to be rejected
  // and the test needs the return value of LoadDescriptor.
  auto bundle = std::make_unique<TBundle>(std::make_unique<TDataFile>(machine_), "", nullptr);
  pugi::xml_document document;
  document.load_string(R"(<Setup FileCount="1"><ProductInformation><PublicName>X</PublicName></ProductInformation>
    <Products/></Setup>)");
  EXPECT_FALSE(bundle->LoadDescriptor(document.document_element()));
  EXPECT_EQ(trace_.RecordedErrors(), std::vector<std::string>{"Cannot load EULA"});
}

TEST_F(SelectionTest, SelectionDump_PadsShortNamesWithDotsToThirty) {
  auto bundle = LoadBundle(SuiteXml(false));
  ProductNamed(*bundle, "Charts").SetCoreFilesSelected(true);
  // The trace already has lines from before the dump, so only those after this count are examined:
  // one heading for the bundle and one line for each library.
  size_t before = trace_.TraceLines().size();
  bundle->DumpSelection();
  std::vector<std::string> lines = trace_.TraceLines();
  ASSERT_EQ(lines.size() - before, 1 + bundle->libraries.Count());
  EXPECT_NE(lines[before].find("::: Bundle:Components"), std::string::npos);
  bool sawCharts = false;
  for (size_t i = before + 1; i < lines.size(); ++i)
    if (lines[i].find("::: Charts....") != std::string::npos) {
      sawCharts = true;
      // "Charts" has six letters, so 24 dots fill it up to thirty. Nothing is installed and only
      // the core files are selected, so [No|Yes] reads as installed, then selected.
      EXPECT_NE(lines[i].find("::: Charts........................ CoreFiles:[No|Yes]  Sources:[No|No] Demos:[No|No]"),
                std::string::npos)
          << lines[i];
    }
  EXPECT_TRUE(sawCharts);
}

}  // namespace
}  // namespace velmora

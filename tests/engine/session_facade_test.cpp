// The session as the wizard bridge sees it: views of bundles and products,
// and the commands that commit the user's choices, over a real package.
#include "engine/session_facade.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "session_fixture.h"

namespace velmora {
namespace {

using testing::SampleContent;
using testing::SampleDescriptor;

class SessionFacadeTest : public testing::SessionTest {
 protected:
  // The base SetUp switches quiet on, so it has to run first; these sessions stand for ones driven
  // by the wizard.
  void SetUp() override {
    SessionTest::SetUp();
    options_.quiet = false;
  }
};

TEST_F(SessionFacadeTest, ViewsOfAFreshSuite) {
  TInstaller& session = NewSession(BuildSetup({{SampleDescriptor(), SampleContent()}}));
  TSessionFacade facade(session);
  std::vector<TBundleView> bundles = facade.Bundles();
  ASSERT_EQ(bundles.size(), 1u);
  EXPECT_EQ(bundles[0].name, "Components");
  EXPECT_EQ(bundles[0].comments, "Velmora Components for .NET");
  EXPECT_EQ(bundles[0].fullVersion, "14.2.5.0");
  // The number is made from the first two parts of the version: 14.2 becomes 142, and the
  // remaining parts do not count.
  EXPECT_EQ(bundles[0].versionNumber, 142);
  EXPECT_FALSE(bundles[0].installed);
  EXPECT_FALSE(bundles[0].remote);
  EXPECT_EQ(bundles[0].installFolder, "C:\\Program Files (x86)\\Velmora 14.2\\Components\\");

  // The root is a suite: its products are offered in its place.
  std::vector<TProductView> offered = facade.OfferedProducts();
  ASSERT_EQ(offered.size(), 2u);
  // The names are sorted before they are compared, so the test does not depend on the order in
  // which the products are offered.
  std::vector<std::string> names{offered[0].name, offered[1].name};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Charts", "Grids"}));
  for (const TProductView& product : offered) {
    EXPECT_EQ(product.bundle, "Components");
    EXPECT_TRUE(product.available) << product.name;
    EXPECT_TRUE(product.toolboxItems) << product.name;
    EXPECT_FALSE(product.coreFilesInstalled) << product.name;
  }
  // The suite can still be looked up by name although it is not among the offered products.
  TProductView suite = facade.Product("Components");
  EXPECT_TRUE(suite.suite);
  EXPECT_EQ(suite.children.size(), 2u);
  // An unknown name gives a view with an empty name, which is how a caller can tell that nothing
  // was found.
  EXPECT_EQ(facade.Product("Nothing").name, "");
  EXPECT_FALSE(facade.AnyBundleInstalled());
  EXPECT_FALSE(facade.OlderVersionInstalled());
}

TEST_F(SessionFacadeTest, CommandsCommitTheChoiceThatTheInstallCarriesOut) {
  std::string setup = BuildSetup({{SampleDescriptor(), SampleContent()}});
  TInstaller& session = NewSession(setup);
  TSessionFacade facade(session);
  // Only Grids is chosen, and the checks that follow make sure that Charts stays out of the
  // selection, the agreement and the optional parts.
  facade.SelectProducts({"Grids"});
  EXPECT_TRUE(facade.Product("Grids").coreFilesSelected);
  EXPECT_FALSE(facade.Product("Charts").coreFilesSelected);
  EXPECT_NE(facade.EulaText("Components", true).find("Velmora Grids"), std::string::npos);
  EXPECT_EQ(facade.EulaText("Components", true).find("Velmora Charts"), std::string::npos);
  // The first argument is for demos and the second for sources, as the results show. The choice
  // applies only to selected products, so Charts gets no sources.
  facade.ApplyOptionalParts(false, true);
  EXPECT_TRUE(facade.Product("Grids").sourcesSelected);
  EXPECT_FALSE(facade.Product("Grids").demosSelected);
  EXPECT_FALSE(facade.Product("Charts").sourcesSelected);
  // Has to come before the run, which installs into whatever folder the bundle has by then.
  facade.SetDestination("C:\\Dev\\Suite\\");
  EXPECT_EQ(facade.Bundles()[0].installFolder, "C:\\Dev\\Suite\\");
  Run(session, opInstall);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  EXPECT_TRUE(FileExists(machine_, "C:\\Dev\\Suite\\Tools\\Grids\\GridDesigner.exe"));
  EXPECT_TRUE(FileExists(machine_, "C:\\Dev\\Suite\\Sources\\Grids\\GridView.cs"));
  EXPECT_FALSE(FileExists(machine_, "C:\\Dev\\Suite\\Tools\\Charts\\ChartStudio.exe"));
  // No demos were chosen, so not even their folder may be created.
  EXPECT_FALSE(FolderExists(machine_, "C:\\Users\\Public\\Documents\\Velmora Demos 14.2"));

  // A later session sees the installation and keeps its folder.
  TInstaller& again = NewSession(setup);
  TSessionFacade later(again);
  EXPECT_TRUE(later.AnyBundleInstalled());
  EXPECT_TRUE(later.Product("Grids").coreFilesInstalled);
  EXPECT_TRUE(later.AnySourcesInstalled());
  EXPECT_FALSE(later.AnyDemosInstalled());
  // Once the bundle is installed, a new destination is ignored without an error, so the files of
  // one installation cannot end up in two folders.
  later.SetDestination("C:\\Elsewhere\\");
  EXPECT_EQ(later.Bundles()[0].installFolder, "C:\\Dev\\Suite\\");
}

}  // namespace
}  // namespace velmora

/*
 * Checks how a setup descriptor in XML turns into descriptor, product information and library
 * objects. Most tests build a document with SetupXml and pass it to Load, which parses it and
 * fills a TLoaded, and then compare fields, entry order and trace text; others call a single
 * helper on a hand-made pugixml document. Bad input is expected to surface as ESetupError, except
 * for the licence text, whose loader returns false and records an error in the trace. The registry
 * tests first create keys on the fixture's machine and then ask prerequisites and custom tools
 * whether they are present.
 */
#include "model/descriptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/errors.h"
#include "base/trace_log.h"
#include "model/bundle_paths.h"
#include "model/language.h"
#include "model/xml_values.h"
#include "platform/machine/registry.h"
#include "support/test_machine.h"

namespace velmora {
namespace {

// Holds the result of one load. Members are destroyed in reverse order of declaration, so the XML
// document outlives the objects filled from it, and a node handle kept in one of them would stay
// valid. Tests that load more than once use a separate instance for each load.
struct TLoaded {
  pugi::xml_document document;
  TSetupDescriptor descriptor;
  TProductInfo info;
  TLibraries libraries;
};

class Descriptor : public testing::MachineTest {
 protected:
  // Parsing comes first because the loader takes the root element and not the text. The factory
  // lives just for this call, while the libraries stay in loaded. An ESetupError passes straight
  // through to the caller, which the error tests rely on; loaded must not be used as a complete
  // result then.
  void Load(const std::string& xml, TLoaded& loaded) {
    TModelLibraryFactory factory;
    ParseDescriptorXml(xml, loaded.document);
    LoadSetupDescriptor(loaded.document.document_element(), {}, loaded.descriptor, loaded.info, loaded.libraries,
                        factory, trace_);
  }
  bool TraceHas(const std::string& fragment) const { return test_.TraceHas(fragment); }
};

// The arguments are pasted in unescaped, so a caller that needs a quote inside an attribute value
// writes the entity itself, as the custom tool test does. Callers can also pass content that is
// wrong on purpose.
std::string SetupXml(const std::string& attributes, const std::string& body) {
  return "<?xml version=\"1.0\"?><Setup " + attributes + ">" + body + "</Setup>";
}

// The downcast depends on IsProduct telling TProductBase entries from plain libraries. The lookup
// goes by the Name attribute and not by PublicName: "Grid" finds the entry whose sort key is
// "Alpha Grid".
const TProductBase& Product(const TLibraries& libraries, const std::string& name) {
  const TLibrary* entry = libraries.FindByName(name);
  EXPECT_NE(entry, nullptr) << name;
  EXPECT_TRUE(entry->IsProduct()) << name;
  return static_cast<const TProductBase&>(*entry);
}

// Sets nearly all bundle fields in one document, so that a value read from the wrong element shows
// up as a mismatch. The text rules differ by field: lists keep their quotes, booleans are matched
// exactly and blank text counts as absent.
TEST_F(Descriptor, BundleProductInformationValuesAndDefaults) {
  TLoaded loaded;
  Load(SetupXml("Language=\"1031\" Full=\"true\" FileCount=\"1234\"",
                "<ProductInformation>"
                "  <PublicName>Components</PublicName>"
                "  <Comments>plain</Comments>"
                "  <CommentsLocalization><l1031>deutsch</l1031><l1049>russian</l1049></CommentsLocalization>"
                "  <DemosName>Demo Set</DemosName>"
                "  <Version>14.2.3</Version>"
                "  <VSRegistration>VS100;\"VS 110\";VS140</VSRegistration>"
                "  <Dependences>Core Data;Grids</Dependences>"
                "  <Suite>true</Suite><SuppressAsmReg>true</SuppressAsmReg><SingleMajor>True</SingleMajor>"
                "  <Beta>TRUE</Beta>"
                "  <FakeSubProducts>A;B</FakeSubProducts><SortIndex>7</SortIndex>"
                "  <IncompatibleProducts>X;Y</IncompatibleProducts>"
                "  <InstallUrl>https://example.test/i</InstallUrl><UninstallUrl>https://example.test/u</UninstallUrl>"
                "  <RootMenuName>   </RootMenuName>"
                "  <Eula><ProductName>Grid</ProductName><Redistributable>a.dll\r\nb*.dll\n</Redistributable></Eula>"
                "  <Prerequisites><Prerequisite><RegistryKey>HKEY_LOCAL_MACHINE\\SOFTWARE\\X</RegistryKey>"
                "    <WarningText>needs X</WarningText></Prerequisite><Other/></Prerequisites>"
                "</ProductInformation><Products/>"),
       loaded);
  const TSetupDescriptor& d = loaded.descriptor;
  const TProductInfo& info = loaded.info;
  EXPECT_EQ(d.language, 1031);
  EXPECT_TRUE(d.full);
  EXPECT_EQ(d.fileCount, 1234);
  EXPECT_EQ(info.publicName, "Components");
  EXPECT_EQ(info.shortName, "Components");  // defaults to PublicName
  // The bundle language 1031 selects the l1031 child of CommentsLocalization; the plain Comments
  // text and the l1049 entry are passed over.
  EXPECT_EQ(info.comments, "deutsch");
  EXPECT_EQ(info.demosName, "Demo Set");
  EXPECT_EQ(info.fullVersion, "14.2.3");
  // The version 14.2.3 is taken apart here: the first two parts give 14.2, the display form puts a
  // "v" before them because the document has no DisplayVersion, and the third part becomes build
  // 3.
  EXPECT_EQ(info.majorMinor, "14.2");
  EXPECT_EQ(info.displayVersion, "v14.2");
  EXPECT_EQ(info.build, 3);
  // Lists split at ";" only: blanks and quotes belong to the names.
  EXPECT_EQ(info.vsRegistration, (std::vector<std::string>{"VS100", "\"VS 110\"", "VS140"}));
  // Joining the list again gives the text of the document unchanged, which holds because splitting
  // removes nothing but the separators.
  EXPECT_EQ(info.VSRegistrationText(), "VS100;\"VS 110\";VS140");
  EXPECT_EQ(info.dependences, (std::vector<std::string>{"Core Data", "Grids"}));
  EXPECT_TRUE(info.suite);
  EXPECT_TRUE(info.suppressAsmReg);
  EXPECT_FALSE(info.singleMajor);  // booleans are exactly "true"
  EXPECT_FALSE(info.beta);
  // Unlike VSRegistration and Dependences, this value and IncompatibleProducts stay one string
  // with the semicolons in it.
  EXPECT_EQ(info.fakeSubProducts, "A;B");
  EXPECT_EQ(info.sortIndex, 7);
  EXPECT_EQ(info.incompatibleProducts, "X;Y");
  EXPECT_EQ(info.installUrl, "https://example.test/i");
  EXPECT_EQ(info.uninstallUrl, "https://example.test/u");
  EXPECT_EQ(info.rootMenuName, "");  // whitespace-only text is not a value
  ASSERT_NE(info.eula, nullptr);
  EXPECT_EQ(info.eula->productName, "Grid");
  // The text mixes CRLF and LF line ends and finishes with one. Neither leaves a stray carriage
  // return in a name or adds an empty last entry.
  EXPECT_EQ(info.eula->redistributable, (std::vector<std::string>{"a.dll", "b*.dll"}));
  // Each child element of Prerequisites counts, whatever its name: the empty Other element becomes
  // a second prerequisite with empty texts.
  ASSERT_EQ(info.prerequisites.size(), 2u);
  EXPECT_EQ(info.prerequisites[0]->registryKey, "HKEY_LOCAL_MACHINE\\SOFTWARE\\X");
  EXPECT_EQ(info.prerequisites[0]->warningText, "needs X");
  EXPECT_EQ(info.prerequisites[1]->registryKey, "");
  // The suite flag and the language are also stored in the library collection, where the entries
  // can reach them without the product information.
  EXPECT_TRUE(loaded.libraries.suite);
  EXPECT_EQ(loaded.libraries.language, 1031);
}

// An absent Version leaves the texts empty and the version number 0 rather than failing, and a
// document without a Products element gives an empty collection. An absent SortIndex is -1, which
// keeps it apart from an explicit 0.
TEST_F(Descriptor, EmptyProductInformationGivesDefaults) {
  TLoaded loaded;
  Load(SetupXml("Language=\"1033\" FileCount=\"0\"",
                "<ProductInformation><PublicName>P</PublicName></ProductInformation>"),
       loaded);
  const TProductInfo& info = loaded.info;
  EXPECT_FALSE(loaded.descriptor.full);
  EXPECT_EQ(info.fullVersion, "");
  EXPECT_EQ(info.displayVersion, "");
  EXPECT_EQ(info.VersionNumber(), 0);
  EXPECT_EQ(info.sortIndex, -1);
  EXPECT_EQ(info.eula, nullptr);
  EXPECT_TRUE(info.prerequisites.empty());
  EXPECT_TRUE(info.vsRegistration.empty());
  EXPECT_EQ(loaded.libraries.Count(), 0u);
}

// The localized text wins when it holds something; a missing language, an empty element or one
// with blanks alone falls back to the plain child. For language 1049 the entry l1031 is no match,
// so the second row gives "plain". A localization is enough without a plain child, and with
// neither the result is empty.
TEST_F(Descriptor, LocalizedChildValueFallsBack) {
  struct Case {
    const char* xml;
    int32_t language;
    const char* expected;
  } cases[] = {
      {"<N><C>plain</C><CLocalization><l1031>de</l1031></CLocalization></N>", 1031, "de"},
      {"<N><C>plain</C><CLocalization><l1031>de</l1031></CLocalization></N>", 1049, "plain"},
      {"<N><C>plain</C><CLocalization><l1049></l1049></CLocalization></N>", 1049, "plain"},
      {"<N><C>plain</C><CLocalization><l1049>  </l1049></CLocalization></N>", 1049, "plain"},
      {"<N><C>plain</C></N>", 1049, "plain"},
      {"<N><CLocalization><l1049>ru</l1049></CLocalization></N>", 1049, "ru"},
      {"<N><C><![CDATA[a<b>]]></C></N>", 1033, "a<b>"},
      {"<N><C><Inner>x</Inner></C></N>", 1033, ""},
      {"<N/>", 1033, ""},
  };
  // Each row is parsed with the default pugixml options and not through ParseDescriptorXml, so the
  // table tests the helper alone. CDATA counts as text, while text inside a nested element does
  // not belong to the outer one.
  for (const Case& c : cases) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(c.xml));
    EXPECT_EQ(LocalizedChildValue(document.document_element(), "C", c.language), c.expected) << c.xml;
  }
}

// Attribute booleans ignore case, so "TRUE" is true here, whereas the boolean elements of
// ProductInformation must be exactly "true". A missing attribute is false and "yes" is no keyword.
TEST_F(Descriptor, AttributeHelpers) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string("<N a=\"TRUE\" b=\"yes\" c=\"\"/>"));
  pugi::xml_node node = document.document_element();
  EXPECT_TRUE(AttributeIsTrue(node, "a"));
  EXPECT_FALSE(AttributeIsTrue(node, "b"));
  EXPECT_FALSE(AttributeIsTrue(node, "missing"));
  EXPECT_EQ(AttributeValue(node, "c"), "");
  // A default-constructed node is pugixml's null handle. The helpers return an empty string for
  // it, so a caller can chain lookups without testing each node.
  EXPECT_EQ(AttributeValue(pugi::xml_node(), "a"), "");
  EXPECT_EQ(ChildValue(pugi::xml_node(), "a"), "");
}

// Five entries in an order that differs from the sorted one. Suite names Grid and Charts before
// they are defined, and both of those name core, which thus gets two parents. Suite, Grid and
// Charts have a ProductInformation element and become products; core and Base have none and become
// plain libraries.
const char* kProducts =
    "<Products>"
    "  <Product Name=\"Suite\" AddToolBoxIcons=\"false\">"
    "    <ProductInformation><PublicName>Zeta Suite</PublicName><Suite>true</Suite></ProductInformation>"
    "    <SubProducts><Product Name=\"Grid\"/><Product Name=\"\"/><Product Name=\"Charts\"/></SubProducts>"
    "  </Product>"
    "  <Product Name=\"Grid\" AddToolBoxIcons=\"TRUE\">"
    "    <ProductInformation><PublicName>Alpha Grid</PublicName><Suite>True</Suite></ProductInformation>"
    "    <SubProducts><Product Name=\"core\"/></SubProducts>"
    "    <Registrations>"
    "      <Registration FileName=\"Bin\\Grid.dll\" RegistrationType=\"Assembly\" Locales=\"de;ja\" Ngen=\"1\"/>"
    "      <Registration FileName=\"Bin\\Grid.Design.dll\" RegistrationType=\"Assembly\" Design=\"TRUE\"/>"
    "      <Registration FileName=\"Bin\\Odd.dll\" RegistrationType=\"assembly\"/>"
    "      <Registration FileName=\"Bin\\None.dll\"/>"
    "    </Registrations>"
    "    <Menu><MenuItem MenuFolder=\"Grid\" Target=\"Demos\\Grid\\Demo.exe\" Icon=\"x.ico,2\" Arguments=\"/a\""
    "      DisplayName=\" Grid Demo \"/></Menu>"
    "    <Mapping><CopyItem Source=\"Src\\Grid\" DestTemplate=\"[QXSRC]\\Grid\" IsDirectory=\"TrUe\"/>"
    "      <CopyItem Source=\"Bin\\Grid.dll\" DestTemplate=\"[QXSYS]\" Component=\"Shared\"/></Mapping>"
    "  </Product>"
    "  <Product Name=\"Charts\" AddToolBoxIcons=\"1\">"
    "    <ProductInformation><PublicName>Beta Charts</PublicName></ProductInformation>"
    "    <SubProducts><Product Name=\"core\"/></SubProducts>"
    "  </Product>"
    "  <Product Name=\"core\" AddToolBoxIcons=\"0\"/>"
    "  <Product Name=\"Base\" AddToolBoxIcons=\" False \"/>"
    "</Products>";

TEST_F(Descriptor, ProductsEntriesKindsSubProductsAndSorting) {
  TLoaded loaded;
  Load(SetupXml("Language=\"1033\" FileCount=\"5\"",
                "<ProductInformation><PublicName>B</PublicName><Version>13.1</Version></ProductInformation>" +
                    std::string(kProducts)),
       loaded);
  TLibraries& libraries = loaded.libraries;
  ASSERT_EQ(libraries.Count(), 5u);
  // Sorted ordinally by sort key: a library's Name, a product's PublicName.
  std::vector<std::string> order;
  // The comparison goes by character code, so capitals come before small letters and "core" ends
  // up after "Zeta Suite".
  for (size_t i = 0; i < libraries.Count(); ++i) order.push_back(libraries.Item(i).SortKey());
  EXPECT_EQ(order, (std::vector<std::string>{"Alpha Grid", "Base", "Beta Charts", "Zeta Suite", "core"}));

  EXPECT_TRUE(Product(libraries, "Suite").IsSuite());
  EXPECT_FALSE(Product(libraries, "Grid").IsSuite());  // "True" is not "true"
  EXPECT_FALSE(Product(libraries, "Charts").IsSuite());
  EXPECT_FALSE(libraries.FindByName("core")->IsProduct());
  EXPECT_FALSE(libraries.suite);  // the bundle is not a suite although an entry is

  // AddToolBoxIcons takes the words true and false in any case, the digits 1 and 0, and blanks
  // around the word, as " False " on Base shows. Other text is refused, which the error table
  // covers.
  EXPECT_TRUE(libraries.FindByName("Grid")->addToolBoxIcons);
  EXPECT_TRUE(libraries.FindByName("Charts")->addToolBoxIcons);
  EXPECT_FALSE(libraries.FindByName("core")->addToolBoxIcons);
  EXPECT_FALSE(libraries.FindByName("Base")->addToolBoxIcons);

  // Sub-products named before their entries exist resolve; empty names are skipped.
  TLibrary& suite = *libraries.FindByName("Suite");
  TLibrary& core = *libraries.FindByName("core");
  EXPECT_EQ(suite.subProductNames, (std::vector<std::string>{"Grid", "Charts"}));
  ASSERT_EQ(suite.children.size(), 2u);
  EXPECT_EQ(suite.children[0]->name, "Grid");  // "Alpha Grid" < "Beta Charts"
  EXPECT_EQ(suite.children[1]->name, "Charts");
  // Parents are in sort order as well: "Alpha Grid" before "Beta Charts".
  ASSERT_EQ(core.parents.size(), 2u);
  EXPECT_EQ(core.parents[0]->name, "Grid");
  EXPECT_EQ(core.parents[1]->name, "Charts");
  // The relation reaches over several levels, here from Suite through Grid or Charts to core, and
  // holds in one direction alone.
  EXPECT_TRUE(suite.IsDescendant(core));
  EXPECT_FALSE(core.IsDescendant(suite));
  // The climb from core ends at Suite, the product without a parent. Base has no parent either,
  // but as a plain library it is not the collection's root product.
  EXPECT_EQ(core.RootProduct(), &suite);
  EXPECT_EQ(libraries.RootProduct(), &suite);

  TLibrary& grid = *libraries.FindByName("Grid");
  ASSERT_EQ(grid.registrations.size(), 4u);
  EXPECT_EQ(grid.registrations[0]->kind, rkAssembly);
  EXPECT_EQ(grid.registrations[0]->locales, "de;ja");
  // Ngen is kept as the text "1" and not turned into a boolean, in contrast to Design beside it.
  EXPECT_EQ(grid.registrations[0]->ngen, "1");
  EXPECT_FALSE(grid.registrations[0]->design);
  EXPECT_TRUE(grid.registrations[1]->design);
  // An unknown or missing RegistrationType does not fail the load: the item stays in the list with
  // kind rkNone, so positions still match the document.
  EXPECT_EQ(grid.registrations[2]->kind, rkNone);  // keywords are case-sensitive
  EXPECT_EQ(grid.registrations[3]->kind, rkNone);
  ASSERT_EQ(grid.menu.size(), 1u);
  EXPECT_EQ(grid.menu[0]->menuFolder, "Grid");
  EXPECT_EQ(grid.menu[0]->icon, "x.ico,2");
  EXPECT_EQ(grid.menu[0]->arguments, "/a");
  // The loaded item is turned into a caption by MenuCaption, and the blanks around " Grid Demo "
  // are gone.
  EXPECT_EQ(TBundlePaths::MenuCaption(*grid.menu[0]), "Grid Demo");
  ASSERT_EQ(grid.mapping.size(), 2u);
  EXPECT_TRUE(grid.mapping[0]->isDirectory);
  EXPECT_FALSE(grid.mapping[1]->isDirectory);
  EXPECT_EQ(grid.mapping[1]->component, "Shared");
  // Grid has mappings of its own. Suite has none and answers through Grid, while core, which lies
  // below Grid, gains nothing from its parent.
  EXPECT_TRUE(grid.HasSourceMappings());
  EXPECT_TRUE(suite.HasSourceMappings());  // through its child
  EXPECT_FALSE(core.HasSourceMappings());

  EXPECT_TRUE(TraceHas("ProductInfo.LoadFromXML"));
  // FileCount repeats the attribute, while the number before "loaded" counts the entries. Both
  // happen to be 5 in this document and are not derived from each other.
  EXPECT_TRUE(TraceHas("::: FileCount=5"));
  EXPECT_TRUE(TraceHas("Libraries.LoadFromXML  5 loaded"));
  EXPECT_TRUE(TraceHas("::: PublicName=B FullVersion=13.1 DisplayVersion=v13.1"));
  EXPECT_TRUE(TraceHas("::: Suite=No VSVersions= SuppressAsmReg=No"));
}

// The language stands on the Setup element alone, so the product can pick its l1049 comment only
// if the loader hands the bundle language down to each entry.
TEST_F(Descriptor, ProductEntriesReadTheirInformationWithTheBundleLanguage) {
  TLoaded loaded;
  Load(SetupXml("Language=\"1049\" FileCount=\"1\"",
                "<ProductInformation><PublicName>B</PublicName></ProductInformation><Products>"
                "<Product Name=\"P\" AddToolBoxIcons=\"false\"><ProductInformation><PublicName>P</PublicName>"
                "<Comments>en</Comments><CommentsLocalization><l1049>ru</l1049></CommentsLocalization>"
                "<Version>15.1.2.9</Version><DisplayVersion>2015 R1</DisplayVersion><SortIndex>-3</SortIndex>"
                "</ProductInformation></Product></Products>"),
       loaded);
  const TProductInfo& info = Product(loaded.libraries, "P").productInfo;
  EXPECT_EQ(info.comments, "ru");
  EXPECT_EQ(info.revision, 9);
  EXPECT_EQ(info.displayVersion, "2015 R1");
  EXPECT_EQ(info.sortIndex, -3);
}

// File stands for the tool's full path in the Tools folder below the install folder, and Log for
// the same path with its last extension replaced, so helper.setup.exe gives helper.setup.log.
TEST_F(Descriptor, CustomToolsReplaceFileAndLog) {
  TLoaded loaded;
  Load(SetupXml("Language=\"1033\" FileCount=\"1\"",
                "<ProductInformation><PublicName>Components</PublicName><Version>14.2</Version></ProductInformation>"
                "<CustomTools><Tool Name=\"Helper\" File=\"helper.setup.exe\" RegistryKey=\"SOFTWARE\\Helper\""
                " Url=\"https://example.test\" Exe=\"{File}\" Install=\"/i /log {Log}\""
                " Update=\"/u {File} /log &quot;{Log}&quot; {Log}\"/><Second Name=\"Two\"/></CustomTools>"),
       loaded);
  // The second tool comes from an element called Second: as with prerequisites, the children are
  // taken whatever their name.
  ASSERT_EQ(loaded.descriptor.customTools.size(), 2u);
  const TCustomTool& tool = *loaded.descriptor.customTools[0];
  EXPECT_EQ(tool.name, "Helper");
  EXPECT_EQ(tool.url, "https://example.test");
  TBundleAttributes attributes(loaded.info);
  TBundlePaths paths(attributes, {"C:\\PF", "C:\\Menu", "C:\\Docs", "C:\\Win\\System32"});
  // The install folder has to be set before the command texts are asked for, since each of the
  // expected paths starts with it.
  paths.SetInstallDir("C:\\PF\\Velmora 14.2\\Components");
  const std::string file = "C:\\PF\\Velmora 14.2\\Components\\Tools\\helper.setup.exe";
  const std::string log = "C:\\PF\\Velmora 14.2\\Components\\Tools\\helper.setup.log";
  EXPECT_EQ(tool.Program(paths), file);
  EXPECT_EQ(tool.InstallArguments(paths), "/i /log " + log);
  // Log appears twice in the template and both places are filled in. The quotes around the first
  // one come from the template; the replacement adds none, as the second shows.
  EXPECT_EQ(tool.UpdateArguments(paths), "/u " + file + " /log \"" + log + "\" " + log);
  EXPECT_EQ(loaded.descriptor.customTools[1]->name, "Two");
}

// Language 1033 has no localized entry and gets the plain Eula, split into lines without an empty
// one for the final line break. The product name placeholder is left as it is at this stage.
TEST_F(Descriptor, EulaTemplateIsLocalizedAndRequired) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(
      "<Setup><Eula>Terms of {ProductName}\r\nLine 2\n</Eula><EulaLocalization><l1031>Bedingungen</l1031>"
      "</EulaLocalization></Setup>"));
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadEulaTemplate(document.document_element(), 1033, lines, trace_));
  EXPECT_EQ(lines, (std::vector<std::string>{"Terms of {ProductName}", "Line 2"}));
  ASSERT_TRUE(LoadEulaTemplate(document.document_element(), 1031, lines, trace_));
  // The vector still held two lines from the call before, so the single line shows that loading
  // replaces the content instead of adding to it.
  EXPECT_EQ(lines, std::vector<std::string>{"Bedingungen"});

  ASSERT_TRUE(document.load_string("<Setup><Eula>  </Eula></Setup>"));
  // Taken before the failing call, this ties the error found below to that call and not to the two
  // loads above.
  EXPECT_FALSE(trace_.HasErrors());
  EXPECT_FALSE(LoadEulaTemplate(document.document_element(), 1033, lines, trace_));
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(trace_.HasErrors());
  EXPECT_NE(trace_.GetErrorsText().find("Cannot load EULA"), std::string::npos);
}

// Each row pairs a faulty document with pieces that must all occur in the exception text: the
// offending value, the attribute or element, and the path to it. The rows compare pieces and not
// whole messages, so wording around them can change.
TEST_F(Descriptor, LoadErrorsNameWhatAndWhere) {
  // A valid product information, so that a row using it fails because of its other content.
  const std::string info = "<ProductInformation><PublicName>B</PublicName></ProductInformation>";
  // Left open on purpose: the rows add a second product and the closing tag. That product is
  // reported as Product[2], as the index counts from 1, while a product without such siblings is
  // reported without an index.
  const std::string products = "<Products><Product Name=\"A\" AddToolBoxIcons=\"false\"/>";
  struct Case {
    std::string xml;
    std::vector<std::string> fragments;
  } cases[] = {
      {"<Setup FileCount=\"1\"><Products>", {"not well-formed", "offset"}},
      {"", {"not well-formed"}},
      {SetupXml("", info), {"Missing attribute FileCount", "/Setup"}},
      {SetupXml("FileCount=\"12a\"", info), {"\"12a\"", "attribute FileCount", "/Setup"}},
      {SetupXml("FileCount=\"99999999999\"", info), {"\"99999999999\"", "FileCount"}},
      {SetupXml("FileCount=\"1\" Language=\"en\"", info), {"\"en\"", "attribute Language"}},
      {SetupXml("FileCount=\"1\"", "<ProductInformation><Version>14</Version></ProductInformation>"),
       {"\"14\"", "Version", "part 2", "/Setup/ProductInformation"}},
      {SetupXml("FileCount=\"1\"", "<ProductInformation><Version>14.x.1</Version></ProductInformation>"),
       {"\"14.x.1\"", "part 2", "not a number"}},
      {SetupXml("FileCount=\"1\"", "<ProductInformation><Version>14.2.b</Version></ProductInformation>"),
       {"\"14.2.b\"", "part 3"}},
      {SetupXml("FileCount=\"1\"", "<ProductInformation><SortIndex>first</SortIndex></ProductInformation>"),
       {"\"first\"", "/Setup/ProductInformation/SortIndex"}},
      {SetupXml("FileCount=\"1\"", info + "<Products><Product Name=\"A\"/></Products>"),
       {"Missing attribute AddToolBoxIcons", "/Setup/Products/Product"}},
      {SetupXml("FileCount=\"1\"", info + products + "<Product Name=\"B\" AddToolBoxIcons=\"maybe\"/></Products>"),
       {"\"maybe\"", "attribute AddToolBoxIcons", "/Setup/Products/Product[2]"}},
      {SetupXml("FileCount=\"1\"", info + products + "<Product Name=\"B\" AddToolBoxIcons=\"\"/></Products>"),
       {"attribute AddToolBoxIcons", "Product[2]"}},
      {SetupXml("FileCount=\"1\"",
                info + "<Products><Product Name=\"A\" AddToolBoxIcons=\"1\"><SubProducts><P Name=\"B\"/>"
                       "</SubProducts></Product><Product Name=\"B\" AddToolBoxIcons=\"1\"><SubProducts>"
                       "<P Name=\"A\"/></SubProducts></Product></Products>"),
       {"Circular sub-product"}},
      {SetupXml("FileCount=\"1\"",
                info + "<Products><Product Name=\"A\" AddToolBoxIcons=\"1\"><SubProducts><P Name=\"A\"/>"
                       "</SubProducts></Product></Products>"),
       {"Circular sub-product", "\"A\""}},
  };
  // A version needs at least two numeric parts, so "14" fails at part 2, just as "14.x.1" does,
  // and "14.2.b" fails at part 3. A number with too many digits is refused like one with letters
  // in it.
  for (const Case& c : cases) {
    TLoaded loaded;
    // Only ESetupError is caught. Another exception type leaves the loop and fails the test, and a
    // load that succeeds is reported by ADD_FAILURE.
    try {
      Load(c.xml, loaded);
      ADD_FAILURE() << "no error for " << c.xml;
    } catch (const ESetupError& e) {
      for (const std::string& fragment : c.fragments)
        EXPECT_NE(std::string(e.what()).find(fragment), std::string::npos) << e.what() << " lacks " << fragment;
    }
  }
}

// The exception carries a fixed text without names, so a maintainer has to look in the trace for
// the entry and the sub-product it asked for. Both must therefore be traced before the exception
// is thrown.
TEST_F(Descriptor, AnUnknownSubProductFailsWithTheFixedTextAndTracesTheNames) {
  TLoaded loaded;
  try {
    Load(SetupXml("FileCount=\"1\"",
                  "<ProductInformation><PublicName>B</PublicName></ProductInformation><Products>"
                  "<Product Name=\"B\" AddToolBoxIcons=\"1\"><SubProducts><P Name=\"Nope\"/>"
                  "</SubProducts></Product></Products>"),
         loaded);
    ADD_FAILURE() << "no error";
  } catch (const ESetupError& e) {
    EXPECT_STREQ(e.what(), "Unknown library");
  }
  EXPECT_TRUE(TraceHas("SubProducts of \"B\" name \"Nope\", which is no product"));
}

// Code that recursed once per XML level would need 200000 nested calls here. The nested elements
// stand both where text is expected and where registrations are, so reading either has to cope
// with the depth.
TEST_F(Descriptor, DeeplyNestedAndHugeDocumentsDoNotCrash) {
  std::string nested;
  const int depth = 200000;
  for (int i = 0; i < depth; ++i) nested += "<a>";
  for (int i = 0; i < depth; ++i) nested += "</a>";
  TLoaded deep;
  Load(SetupXml("FileCount=\"1\" Language=\"1033\"",
                "<ProductInformation><PublicName>" + nested +
                    "</PublicName></ProductInformation>"
                    "<Products><Product Name=\"A\" AddToolBoxIcons=\"1\"><Registrations>" +
                    nested + "</Registrations></Product></Products>"),
       deep);
  // The nested elements contain no text of their own, so PublicName is empty and the load still
  // succeeds.
  EXPECT_EQ(deep.info.publicName, "");

  std::string many = "<Products>";
  const int count = 20000;
  // Entry L0 names L1, L1 names L2 and so on. The last, L19999, has no successor below count and
  // names L0, which closes the ring.
  for (int i = 0; i < count; ++i)
    many += "<Product Name=\"L" + std::to_string(i) + "\" AddToolBoxIcons=\"0\"><SubProducts><P Name=\"L" +
            std::to_string(i + 1 < count ? i + 1 : 0) + "\"/></SubProducts></Product>";
  many += "</Products>";
  TLoaded huge;
  // A chain of twenty thousand entries closed into a ring is refused without
  // exhausting the stack.
  EXPECT_THROW(Load(SetupXml("FileCount=\"1\" Language=\"1033\"", many), huge), ESetupError);
}

// The second argument holds the language chosen by option, with 0 for none, and then the one from
// the locale. The option beats the attribute, and the attribute beats the locale.
TEST_F(Descriptor, LanguageFromOptionsAttributeOrLocale) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string("<Setup Language=\"1049\"/>"));
  EXPECT_EQ(DescriptorLanguage(document.document_element(), {0, 1031}), 1049);

  // An empty attribute counts as absent and falls through to the locale, whereas the text "en" is
  // an error when no option is given. Loading into the same document replaces its former content.
  ASSERT_TRUE(document.load_string("<Setup Language=\"\"/>"));
  EXPECT_EQ(DescriptorLanguage(document.document_element(), {0, 1031}), 1031);

  ASSERT_TRUE(document.load_string("<Setup Language=\"not a number\"/>"));
  EXPECT_EQ(DescriptorLanguage(document.document_element(), {1036, 1031}), 1036);  // the attribute is not read
}

// Encoding and modifier do not matter: "fr_FR@euro" gives 1036 and "ja_JP.eucJP" gives 1041.
// Unknown, neutral and empty names give 1033, so there is a usable language in each case.
TEST_F(Descriptor, LocaleNamesMapToLanguageIdentifiers) {
  struct Case {
    const char* locale;
    int32_t expected;
  } cases[] = {{"en_US.UTF-8", 1033}, {"de_DE.UTF-8", 1031}, {"ru_RU", 1049}, {"fr_FR@euro", 1036},
               {"ja_JP.eucJP", 1041}, {"C", 1033},           {"POSIX", 1033}, {"", 1033},
               {"xx_YY", 1033}};
  for (const Case& c : cases) EXPECT_EQ(LanguageIdOfLocale(c.locale), c.expected) << c.locale;
}

// The key is created in the 32-bit view of HKEY_LOCAL_MACHINE and a prerequisite finds it by its
// full path. The root must be spelled out in capitals; neither the short form HKLM nor small
// letters match, although the rest of the path ignores case.
TEST_F(Descriptor, PrerequisitesAreCheckedAgainstTheRegistry) {
  TRegistry registry(machine_, rv32, kHKLM);
  ASSERT_TRUE(registry.CreateKey("\\SOFTWARE\\Vendor\\Runtime"));
  struct Case {
    const char* key;
    bool present;
  } cases[] = {
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Runtime", true},
      {"HKEY_LOCAL_MACHINE\\software\\vendor\\runtime", true},  // key names ignore case
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor\\Missing", false},
      {"hkey_local_machine\\SOFTWARE\\Vendor\\Runtime", false},  // the root is case-sensitive
      {"HKEY_CURRENT_USER\\SOFTWARE\\Vendor\\Runtime", false},
      {"HKLM\\SOFTWARE\\Vendor\\Runtime", false},
      {"", false},
  };
  for (const Case& c : cases) {
    TPrerequisite prerequisite{c.key, "warning"};
    EXPECT_EQ(prerequisite.IsPresent(machine_), c.present) << c.key;
  }
  // All prerequisites must be present: one that exists gives true, and adding the missing key of
  // the third row turns the answer to false.
  TProductInfo info;
  info.prerequisites.push_back(std::make_unique<TPrerequisite>(TPrerequisite{cases[0].key, ""}));
  EXPECT_TRUE(info.PrerequisitesPresent(machine_));
  info.prerequisites.push_back(std::make_unique<TPrerequisite>(TPrerequisite{cases[2].key, ""}));
  EXPECT_FALSE(info.PrerequisitesPresent(machine_));
}

// A tool's key is written without a root and is looked up below HKEY_LOCAL_MACHINE, with or
// without a leading backslash. Creating Helper\1.0 also creates Helper, so the shorter path counts
// as installed. An empty key means not installed.
TEST_F(Descriptor, CustomToolIsInstalledWhenItsKeyExists) {
  TRegistry registry(machine_, rv32, kHKLM);
  ASSERT_TRUE(registry.CreateKey("\\SOFTWARE\\Helper\\1.0"));
  struct Case {
    const char* key;
    bool installed;
  } cases[] = {
      {"SOFTWARE\\Helper\\1.0", true}, {"\\SOFTWARE\\helper", true}, {"SOFTWARE\\Helper\\2.0", false}, {"", false}};
  for (const Case& c : cases) {
    TCustomTool tool;
    tool.registryKey = c.key;
    EXPECT_EQ(tool.IsInstalled(machine_), c.installed) << c.key;
  }
}

}  // namespace
}  // namespace velmora

// The package check: a sound suite (descriptor and content tree written by
// the test) has no findings; each broken variant of it gives exactly its
// findings, with the place in the descriptor where the author has to look.
#include "tools/velmora-pack/package_check.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "base/text.h"
#include "support/run_command.h"
#include "tests/package/package_fixture.h"

namespace velmora {
namespace {

// FileCount is filled with the number of content files unless a case sets it.
const char kSuite[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="true" FileCount="@COUNT@">
  <ProductInformation>
    <PublicName>Inkwell</PublicName>
    <Version>2.0.2</Version>
  </ProductInformation>
  <Eula>LICENSE for {ProductName}</Eula>
  <Products>
    <Product Name="Ink" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Ink</PublicName>
        <Version>2.0.2</Version>
        <Suite>true</Suite>
      </ProductInformation>
      <SubProducts>
        <SubProduct Name="Papers" />
        <SubProduct Name="Pens" />
      </SubProducts>
    </Product>
    <Product Name="Papers" AddToolBoxIcons="true">
      <ProductInformation>
        <PublicName>Velmora Papers</PublicName>
        <Version>2.0.2</Version>
        <DemosName>Papers</DemosName>
      </ProductInformation>
      <SubProducts><SubProduct Name="InkCore" /></SubProducts>
      <Registrations>
        <Registration FileName="Papers\Velmora.Papers.dll" RegistrationType="Assembly" Locales="de" />
      </Registrations>
      <Menu>
        <MenuItem MenuFolder="" Target="Papers\Tools\PaperDesigner.exe" DisplayName="Paper Designer" />
        <MenuItem MenuFolder="Demos" Target="Papers\Demos\PaperDemo.exe" />
      </Menu>
      <Mapping>
        <CopyItem Source="Papers\Source" DestTemplate="[QXSRC]\Papers" IsDirectory="true" />
      </Mapping>
    </Product>
    <Product Name="Pens" AddToolBoxIcons="false">
      <ProductInformation>
        <PublicName>Velmora Pens</PublicName>
        <Version>2.0.2</Version>
      </ProductInformation>
      <SubProducts><SubProduct Name="InkCore" /></SubProducts>
      <Registrations>
        <Registration FileName="Pens\Velmora.Pens.dll" RegistrationType="Assembly" />
      </Registrations>
    </Product>
    <Product Name="InkCore" AddToolBoxIcons="false">
      <Mapping>
        <CopyItem Source="InkCore\Shared\ink.dat" DestTemplate="[QXASSEMBLY]" IsDirectory="false" />
      </Mapping>
    </Product>
  </Products>
</Setup>
)";

using TFiles = std::map<std::string, std::string>;  // archive name -> bytes

TFiles SuiteContent() {
  return {
      {"Common\\Tools\\toolboxcreator.exe", "MZ toolbox creator"},
      {"Papers\\Velmora.Papers.dll", "MZ papers"},
      {"Papers\\de\\Velmora.Papers.resources.dll", "MZ papers de"},
      {"Papers\\Tools\\PaperDesigner.exe", "MZ designer"},
      {"Papers\\Demos\\PaperDemo.exe", "MZ demo"},
      {"Papers\\Source\\Paper.cs", "class Paper {}"},
      {"Papers\\Support\\readme.txt", "papers readme"},
      {"Pens\\Velmora.Pens.dll", "MZ pens"},
      {"Pens\\Support\\notes.txt", "pens notes"},
      {"InkCore\\Shared\\ink.dat", "ink"},
  };
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The line and column of the first occurrence of `marker` in the text,
// counted independently of the check.
std::string PlaceOf(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  EXPECT_NE(at, std::string::npos) << marker;
  size_t line = 1 + std::count(text.begin(), text.begin() + long(at), '\n');
  size_t lineStart = text.rfind('\n', at);
  size_t column = at - (lineStart == std::string::npos ? 0 : lineStart + 1) + 1;
  return Format("%zu:%zu", line, column);
}

struct TExpected {
  const char* at;       // the text where the finding points; nullptr for the bundle as a whole
  const char* finding;  // "error: ..." or "warning: ..."
};

struct TCase {
  const char* name;
  std::function<std::string(std::string)> descriptor;  // changes the descriptor
  std::function<void(TFiles&)> content;                // changes the content tree
  std::vector<TExpected> expected;
};

std::string Same(std::string text) { return text; }
void Unchanged(TFiles&) {}

class PackageCheckTest : public testing::PackageTest {
 protected:
  // Writes the content tree and runs the check; returns the findings as
  // "line:col: severity: message" (without place: "severity: message").
  std::vector<std::string> Check(const std::string& descriptor, const TFiles& files) {
    std::filesystem::remove_all(HostPath("content"));
    std::filesystem::create_directories(HostPath("content"));
    for (const auto& [name, bytes] : files) {
      std::string host = name;
      std::replace(host.begin(), host.end(), '\\', '/');
      testing::WriteFileBytes(HostPath("content/" + host), bytes);
    }
    TCheckInput input{descriptor, ListBundleContent(HostPath("content")), {}};
    std::vector<std::string> findings;
    for (const TCheckFinding& finding : CheckBundle(machine_, input)) {
      std::string text = FormatFinding("", finding);
      findings.push_back(text.substr(text.find(':') + 1 + (finding.line == 0 ? 1 : 0)));
    }
    return findings;
  }

  // Writes the sound suite (changed by `descriptor`) and its content tree;
  // returns the DESCRIPTOR=DIR argument.
  std::string WriteSuite(const std::function<std::string(std::string)>& descriptor = Same) {
    TFiles files = SuiteContent();
    Check(WithCount(kSuite, files.size()), files);
    testing::WriteFileBytes(HostPath("suite.xml"), descriptor(WithCount(kSuite, files.size())));
    return HostPath("suite.xml") + "=" + HostPath("content");
  }

  static testing::TCommandRun Pack(const std::string& arguments) {
    return testing::RunCommand(testing::BuiltProgram("tools/bin/velmora-pack") + " " + arguments + " 2>&1");
  }

  // Runs velmora-pack with its output on a terminal; returns what it showed.
  std::string PackOnTerminal(const std::vector<std::string>& arguments, int& exitCode) {
    std::vector<std::string> argv{testing::BuiltProgram("tools/bin/velmora-pack")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    int terminal = -1;
    pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child == 0) {
      std::vector<char*> pointers;
      for (std::string& a : argv) pointers.push_back(a.data());
      pointers.push_back(nullptr);
      ::execv(argv[0].c_str(), pointers.data());
      ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, size_t(n));
    ::close(terminal);
    int status = 0;
    ::waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
  }

  static std::string WithCount(std::string descriptor, size_t count) {
    size_t at = descriptor.find("@COUNT@");
    if (at != std::string::npos) descriptor.replace(at, 7, std::to_string(count));
    return descriptor;
  }
};

TEST_F(PackageCheckTest, TheSoundSuiteHasNoFindings) {
  EXPECT_EQ(Check(WithCount(kSuite, SuiteContent().size()), SuiteContent()), std::vector<std::string>());
}

TEST_F(PackageCheckTest, EachBrokenSuiteGivesItsFindingsWithTheirPlace) {
  auto remove = [](const char* name) { return [name](TFiles& files) { files.erase(name); }; };
  auto add = [](const char* name, const char* bytes) { return [name, bytes](TFiles& files) { files[name] = bytes; }; };
  auto replace = [](const char* from, const char* to) {
    return [from, to](std::string text) { return Replaced(std::move(text), from, to); };
  };
  const TCase cases[] = {
      {"tags that do not match",
       replace("      </Mapping>\n    </Product>\n  </Products>", "    </Product>\n  </Products>"),
       Unchanged,
       {{"Product>\n  </Products>", "error: the XML is not well-formed: Start-end tags mismatch"}}},
      {"no FileCount",
       replace(" FileCount=\"@COUNT@\"", ""),
       Unchanged,
       {{"<Setup", "error: Missing attribute FileCount in element /Setup"}}},
      {"FileCount not a number",
       replace("@COUNT@", "ten"),
       Unchanged,
       {{"<Setup", "error: FileCount \"ten\" is not a decimal number"}}},
      {"FileCount 3 for 10 files",
       replace("@COUNT@", "3"),
       Unchanged,
       {{"<Setup", "warning: FileCount is 3, but the content holds 10 files: the progress counts with FileCount"}}},
      {"Language not a number",
       replace("<Setup ", "<Setup Language=\"en\" "),
       Unchanged,
       {{"<Setup", "error: Language \"en\" is not a decimal number"}}},
      {"Full in capitals",
       replace("Full=\"true\"", "Full=\"TRUE\""),
       Unchanged,
       {{"<Setup", "warning: Full \"TRUE\" counts as false: only \"true\", in lower case, is true"},
        {"<Products>", "warning: Papers\\Source\\ (1 file) is packed, but no product installs it"}}},
      {"no Eula",
       replace("  <Eula>LICENSE for {ProductName}</Eula>\n", ""),
       Unchanged,
       {{"<Setup", "error: Cannot load EULA: the descriptor has no Eula text"}}},
      {"bundle Version \"2\"",
       replace("<Version>2.0.2</Version>\n  </ProductInformation>\n  <Eula>",
               "<Version>2</Version>\n  </ProductInformation>\n  <Eula>"),
       Unchanged,
       {{"<Version>2<", "error: Invalid version \"2\" in element Version: part 2 is missing"}}},
      {"bundle without Version",
       replace("    <Version>2.0.2</Version>\n  </ProductInformation>\n  <Eula>", "  </ProductInformation>\n  <Eula>"),
       Unchanged,
       {{"<ProductInformation>", "error: ProductInformation has no Version"}}},
      {"misspelled SubProduct",
       replace("<SubProduct Name=\"Pens\" />", "<SubProduct Name=\"Pnes\" />"),
       Unchanged,
       {{"<SubProduct Name=\"Pnes\"", "error: SubProduct \"Pnes\" of \"Ink\" names no entry of Products"}}},
      {"entry without AddToolBoxIcons",
       replace("<Product Name=\"InkCore\" AddToolBoxIcons=\"false\">", "<Product Name=\"InkCore\">"),
       Unchanged,
       {{"<Product Name=\"InkCore\"",
         "error: Missing attribute AddToolBoxIcons in element /Setup/Products/Product[4]"}}},
      {"AddToolBoxIcons not a boolean",
       replace("<Product Name=\"Pens\" AddToolBoxIcons=\"false\">", "<Product Name=\"Pens\" AddToolBoxIcons=\"no\">"),
       Unchanged,
       {{"<Product Name=\"Pens\"", "error: AddToolBoxIcons \"no\" is neither true, false nor a number"}}},
      {"two entries of one name",
       replace("<Product Name=\"InkCore\"", "<Product Name=\"pens\""),
       Unchanged,
       {{"<Product Name=\"pens\"", "error: two entries of Products are named \"pens\""},
        {"<SubProduct Name=\"InkCore\"", "error: SubProduct \"InkCore\" of \"Papers\" names no entry of Products"},
        {"<SubProduct Name=\"InkCore\" /></SubProducts>\n      <Registrations>\n        <Registration FileName=\"Pens",
         "error: SubProduct \"InkCore\" of \"Pens\" names no entry of Products"}}},
      {"Suite with a capital T",
       replace("<Suite>true</Suite>", "<Suite>True</Suite>"),
       Unchanged,
       {{"<Suite>", "warning: Suite \"True\" counts as false: only \"true\", in lower case, is true"}}},
      {"DemosName that leaves the demos folder",
       replace("<DemosName>Papers</DemosName>", "<DemosName>..\\Papers</DemosName>"),
       Unchanged,
       {{"<DemosName>", "error: DemosName \"..\\Papers\" is not a folder name"}}},
      {"SortIndex not a number",
       replace("<DemosName>Papers</DemosName>", "<DemosName>Papers</DemosName><SortIndex>first</SortIndex>"),
       Unchanged,
       {{"<SortIndex>", "error: SortIndex \"first\" is not a decimal number"}}},
      {"Dependences naming nothing",
       replace("<PublicName>Velmora Pens</PublicName>",
               "<PublicName>Velmora Pens</PublicName><Dependences>Papers;Brushes</Dependences>"),
       Unchanged,
       {{"<Dependences>", "warning: Dependences of \"Pens\" names \"Brushes\", which is no product of the package"}}},
      {"prerequisite below another root",
       replace("<DemosName>Papers</DemosName>",
               "<DemosName>Papers</DemosName><Prerequisites><Prerequisite><RegistryKey>HKEY_CURRENT_USER\\Software\\X"
               "</RegistryKey></Prerequisite></Prerequisites>"),
       Unchanged,
       {{"<Prerequisite>",
         "warning: Prerequisite RegistryKey \"HKEY_CURRENT_USER\\Software\\X\" is never present: "
         "only keys below HKEY_LOCAL_MACHINE\\ are looked up"}}},
      {"CopyItem Source missing",
       Same,
       remove("InkCore\\Shared\\ink.dat"),
       {{"<CopyItem Source=\"InkCore", "error: CopyItem Source \"InkCore\\Shared\\ink.dat\" is not in the content"}}},
      {"CopyItem folder missing",
       Same,
       [](TFiles& files) { files.erase("Papers\\Source\\Paper.cs"); },
       {{"<CopyItem Source=\"Papers", "error: CopyItem Source \"Papers\\Source\" is no folder of the content"}}},
      {"CopyItem without a placeholder",
       replace("DestTemplate=\"[QXASSEMBLY]\"", "DestTemplate=\"C:\\Temp\""),
       Unchanged,
       {{"<CopyItem Source=\"InkCore",
         "error: CopyItem InkCore\\Shared\\ink.dat of InkCore is not placed: its "
         "DestTemplate \"C:\\Temp\" names no installation folder"}}},
      {"CopyItem leaving the installation folders",
       replace("DestTemplate=\"[QXASSEMBLY]\"", "DestTemplate=\"[QXASSEMBLY]\\..\\..\\Windows\""),
       Unchanged,
       {{"<CopyItem Source=\"InkCore",
         "error: CopyItem InkCore\\Shared\\ink.dat of InkCore is not placed: its "
         "DestTemplate \"[QXASSEMBLY]\\..\\..\\Windows\" leaves the installation folders"}}},
      {"MenuItem Target that does not exist",
       replace("Papers\\Tools\\PaperDesigner.exe\"", "Papers\\Tools\\PaperDesigner2.exe\""),
       Unchanged,
       {{"<MenuItem MenuFolder=\"\"",
         "error: MenuItem Target \"Papers\\Tools\\PaperDesigner2.exe\" is not in the "
         "content: the shortcut would lead nowhere"}}},
      {"MenuItem Target that nothing extracts",
       replace("Papers\\Tools\\PaperDesigner.exe\"", "Papers\\Extra\\Viewer.exe\""),
       add("Papers\\Extra\\Viewer.exe", "MZ viewer"),
       {{"<MenuItem MenuFolder=\"\"",
         "error: MenuItem Target \"Papers\\Extra\\Viewer.exe\" lies in no folder that "
         "a product extracts: setup skips the shortcut"},
        {"<Products>", "warning: Papers\\Extra\\ (1 file) is packed, but no product installs it"}}},
      {"MenuItem leaving the programs menu",
       replace("MenuFolder=\"Demos\"", "MenuFolder=\"..\\..\\Desktop\""),
       Unchanged,
       {{"<MenuItem MenuFolder=\"..",
         "error: MenuItem \"PaperDemo\" is not placed: its MenuFolder "
         "\"..\\..\\Desktop\" or its name leaves the programs menu"}}},
      {"Registration file missing",
       Same,
       remove("Pens\\Velmora.Pens.dll"),
       {{"<Registration FileName=\"Pens",
         "error: Registration FileName \"Pens\\Velmora.Pens.dll\" is not in the "
         "content"}}},
      {"satellite missing",
       Same,
       remove("Papers\\de\\Velmora.Papers.resources.dll"),
       {{"<Registration FileName=\"Papers",
         "error: Registration \"Papers\\Velmora.Papers.dll\" has the culture "
         "\"de\" in Locales, but the content has no "
         "Papers\\de\\Velmora.Papers.resources.dll"}}},
      {"unknown RegistrationType",
       replace("RegistrationType=\"Assembly\" />\n      </Registrations>\n    </Product>\n"
               "    <Product Name=\"InkCore\"",
               "RegistrationType=\"Assmbly\" />\n      </Registrations>\n    </Product>\n"
               "    <Product Name=\"InkCore\""),
       Unchanged,
       {{"<Registration FileName=\"Pens",
         "warning: RegistrationType \"Assmbly\" is not a registration kind: the "
         "assembly is never registered"},
        {"<Products>", "warning: Pens\\Velmora.Pens.dll is packed, but no product installs it"}}},
      {"two products' readme colliding",
       Same,
       add("Pens\\Support\\readme.txt", "pens readme"),
       {{"<Products>",
         "error: Papers\\Support\\readme.txt and Pens\\Support\\readme.txt are both installed as "
         "C:\\Program Files (x86)\\Velmora\\Inkwell 2.0\\Support\\readme.txt: one would overwrite the "
         "other"}}},
      {"the same readme twice", Same, add("Pens\\Support\\readme.txt", "papers readme"), {}},
      {"packed files nothing installs",
       Same,
       [](TFiles& files) {
         files["Pens\\Docs\\a.txt"] = "a";
         files["Pens\\Docs\\b.txt"] = "b";
         files["notes.txt"] = "n";
       },
       {{"<Products>", "warning: Pens\\Docs\\ (2 files) is packed, but no product installs it"},
        {"<Products>", "warning: notes.txt is packed, but no product installs it"}}},
      {"toolbox items without the toolbox creator",
       Same,
       remove("Common\\Tools\\toolboxcreator.exe"),
       {{"<Product Name=\"Papers\"",
         "error: AddToolBoxIcons of \"Papers\" is true, but no packed file installs the "
         "toolbox creator: put it at Common\\Tools\\toolboxcreator.exe"}}},
      {"a custom tool that is not packed",
       replace("<Products>",
               "<CustomTools><Tool Name=\"Pen Driver\" File=\"pendriver.exe\" /></CustomTools>\n  <Products>"),
       Unchanged,
       {{"<Tool ",
         "error: CustomTool \"Pen Driver\": its File \"pendriver.exe\" is not in the content "
         "(Common\\Tools\\pendriver.exe)"}}},
      {"two root products",
       replace("<SubProduct Name=\"Pens\" />\n", ""),
       Unchanged,
       {{"<Products>",
         "warning: the products \"Ink\", \"Pens\" are in no other product's SubProducts: only \"Ink\", "
         "the root product, installs the bundle's common files (Common\\...); make one suite product "
         "list the others"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFiles files = SuiteContent();
    c.content(files);
    const std::string descriptor = WithCount(c.descriptor(kSuite), files.size());
    std::vector<std::string> expected;
    for (const TExpected& e : c.expected)
      expected.push_back(e.at ? PlaceOf(descriptor, e.at) + ": " + e.finding : e.finding);
    EXPECT_EQ(Check(descriptor, files), expected);
  }
}

TEST_F(PackageCheckTest, CheckCommandPrintsFindingsAndFailsOnErrors) {
  std::string bundle = WriteSuite();
  testing::TCommandRun run = Pack("check " + bundle);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output, HostPath("suite.xml") + ": 0 errors, 0 warnings\n");

  bundle = WriteSuite([](std::string text) {
    text = Replaced(text, "<SubProduct Name=\"Pens\" />", "<SubProduct Name=\"Pnes\" />");
    return Replaced(text, "<Suite>true</Suite>", "<Suite>True</Suite>");
  });
  run = Pack("check " + bundle);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  const std::string xml = testing::ReadFileBytes(HostPath("suite.xml"));
  EXPECT_EQ(run.output, HostPath("suite.xml") + ":" + PlaceOf(xml, "<Suite>") +
                            ": warning: Suite \"True\" counts as false: only \"true\", in lower case, is true\n" +
                            HostPath("suite.xml") + ":" + PlaceOf(xml, "<SubProduct Name=\"Pnes\"") +
                            ": error: SubProduct \"Pnes\" of \"Ink\" names no entry of Products\n" +
                            HostPath("suite.xml") + ": 1 error, 1 warning\n");
  EXPECT_EQ(Pack("check").exitCode, 2);
  EXPECT_EQ(Pack("check " + HostPath("missing.xml") + "=" + HostPath("content")).exitCode, 2);
}

TEST_F(PackageCheckTest, BuildRefusesOnErrorsPrintsWarningsAndPacksWithNoCheck) {
  const std::string image = testing::BuiltProgram("app/setup");
  const std::string output = HostPath("setup-inkwell");
  std::string bundle = WriteSuite([](std::string text) {
    return Replaced(text, "<Version>2.0.2</Version>\n  </ProductInformation>\n  <Eula>",
                    "<Version>2</Version>\n  </ProductInformation>\n  <Eula>");
  });
  testing::TCommandRun run = Pack("build --image " + image + " --bundle " + bundle + " -o " + output);
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_NE(run.output.find(": error: Invalid version \"2\" in element Version: part 2 is missing\n"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("the check found errors, " + output + " was not written (--no-check packs anyway)"),
            std::string::npos)
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(output));

  run = Pack("build --no-check --image " + image + " --bundle " + bundle + " -o " + output);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(std::filesystem::exists(output));
  std::filesystem::remove(output);

  bundle = WriteSuite([](std::string text) { return Replaced(text, "<Suite>true</Suite>", "<Suite>True</Suite>"); });
  run = Pack("build --image " + image + " --bundle " + bundle + " -o " + output);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find(": warning: Suite \"True\" counts as false"), std::string::npos) << run.output;
  EXPECT_TRUE(std::filesystem::exists(output));
}

TEST_F(PackageCheckTest, BuildShowsProgressOnATerminalAndNoInternals) {
  const std::string bundle = WriteSuite();
  const std::string image = testing::BuiltProgram("app/setup");
  int code = -1;
  std::string shown = PackOnTerminal({"build", "--image", image, "--bundle", bundle, "-o", HostPath("setup-t")}, code);
  EXPECT_EQ(code, 0) << shown;
  size_t bytes = 0;
  for (const auto& [name, content] : SuiteContent()) bytes += content.size();
  const std::string total = Format("%zu bytes", bytes);
  // Each state rewrites the line in place: back to its start, clear it.
  EXPECT_NE(shown.find("\r\033[Kbundle 1: reading 100% (" + total + " of " + total + ")"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\033[Kbundle 1: packing 100%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("bundle 1: " + HostPath("suite.xml") + ", 10 files, " + total + " packed into "),
            std::string::npos)
      << shown;
  // A clean check says nothing.
  EXPECT_EQ(shown.find("0 errors"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("password"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("long-range"), std::string::npos) << shown;

  // Without a terminal there is no progress line; --verbose adds the coding figures.
  testing::TCommandRun run =
      Pack("build --verbose --image " + image + " --bundle " + bundle + " -o " + HostPath("setup-v"));
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find('\r'), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("password characters"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace velmora

// A .NET component suite for the registration steps: the sample suite's
// assemblies (built with the project) and the test assemblies, registered
// with every kind (assembly cache with satellites, a Design folder and
// native images, COM interop, component installers, custom assemblies),
// toolbox icons, and the .NET tool stand-in as its toolbox creator. Its
// content tree is written by the test; nothing binary is checked in.
//
// Users include support/test_assemblies.h through velmora_use_test_assemblies.
#pragma once

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/sample_suite.h"
#include "support/standin_runs.h"
#include "support/temp_dir.h"
#include "support/test_assemblies.h"

namespace velmora::testing {

inline std::string DotNetSuiteDescriptor(const std::string& version, const std::string& extraRegistrations = "") {
  return Format(R"(<?xml version="1.0" encoding="utf-8"?>
<Setup Full="false" FileCount="14">
  <ProductInformation>
    <PublicName>Components</PublicName>
    <Version>%s</Version>
    <VSRegistration>VS120;VS140</VSRegistration>
    <Suite>true</Suite>
  </ProductInformation>
  <Eula>TEST LICENSE for {ProductName}</Eula>
  <Products>
    <Product Name="Components" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Velmora Components</PublicName><Version>%s</Version><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grids" /><SubProduct Name="Charts" /></SubProducts>
    </Product>
    <Product Name="Grids" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Velmora Grids</PublicName><Version>%s</Version><DemosName>Grids</DemosName></ProductInformation>
      <SubProducts><SubProduct Name="Data" /></SubProducts>
      <Registrations>
        <Registration FileName="Grids\Velmora.Grids.dll" RegistrationType="Assembly" Locales="de" Ngen="1" />
        <Registration FileName="Grids\Velmora.Grid.Design.dll" RegistrationType="Assembly" Design="true" Ngen="2" />
        <Registration FileName="Grids\Velmora.Grid.dll" RegistrationType="GACCOMInterop" />
        <Registration FileName="Grids\Velmora.Grids.Install.dll" RegistrationType="Installer" />
        <Registration FileName="Grids\Velmora.Grids.Templates.dll" RegistrationType="WizardInstaller" />%s
      </Registrations>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Velmora Charts</PublicName><Version>%s</Version></ProductInformation>
      <SubProducts><SubProduct Name="Data" /></SubProducts>
      <Registrations>
        <Registration FileName="Charts\Velmora.Charts.dll" RegistrationType="Assembly" Ngen="1" />
        <Registration FileName="Charts\Velmora.Launcher.exe" RegistrationType="CustomAssembly" />
      </Registrations>
    </Product>
    <Product Name="Data" AddToolBoxIcons="false">
      <Registrations>
        <Registration FileName="Data\Velmora.Data.dll" RegistrationType="Assembly" Ngen="3" />
        <Registration FileName="Data\Velmora.Large.dll" RegistrationType="CustomAssembly" />
      </Registrations>
    </Product>
  </Products>
</Setup>
)",
                version.c_str(), version.c_str(), version.c_str(), extraRegistrations.c_str(), version.c_str());
}

// Grids' registrations of an unsigned and of a damaged assembly.
inline const std::string kRefusedRegistrations = R"(
        <Registration FileName="Grids\Velmora.Private.dll" RegistrationType="Assembly" />
        <Registration FileName="Grids\Velmora.Broken.dll" RegistrationType="Assembly" />)";

struct TSuiteFile {
  std::string archiveName;    // below the content root, with backslashes
  std::string installedName;  // below the installation folder
  std::string bytes;
};

// The files of the .NET suite. The assemblies that the registrations of
// kRefusedRegistrations name come along in every build.
inline std::vector<TSuiteFile> DotNetSuiteFiles(const std::string& buildMark) {
  namespace a = assemblies;
  const std::string framework = "Bin\\Framework\\";
  return {
      {"Grids\\Velmora.Grids.dll", framework + "Velmora.Grids.dll",
       BuiltSampleAssembly("Grids/Velmora.Grids.dll", buildMark)},
      {"Grids\\de\\Velmora.Grids.resources.dll", framework + "de\\Velmora.Grids.resources.dll",
       BuiltSampleAssembly("Grids/de/Velmora.Grids.resources.dll")},
      {"Grids\\Velmora.Grid.Design.dll", framework + "Design\\Velmora.Grid.Design.dll", ReadFileBytes(a::kGridDesign)},
      {"Grids\\Velmora.Grid.dll", "System\\Grids\\Velmora.Grid.dll", ReadFileBytes(a::kGrid)},
      {"Grids\\Velmora.Grids.Install.dll", "System\\Grids\\Velmora.Grids.Install.dll", "MZ installer classes"},
      {"Grids\\Velmora.Grids.Templates.dll", "System\\Grids\\Velmora.Grids.Templates.dll", "MZ template installer"},
      {"Grids\\Velmora.Private.dll", framework + "Velmora.Private.dll", ReadFileBytes(a::kPrivate)},
      {"Grids\\Velmora.Broken.dll", framework + "Velmora.Broken.dll", ReadFileBytes(a::kFlipped)},
      {"Charts\\Velmora.Charts.dll", framework + "Velmora.Charts.dll",
       BuiltSampleAssembly("Charts/Velmora.Charts.dll", buildMark)},
      {"Charts\\Velmora.Launcher.exe", "System\\Charts\\Velmora.Launcher.exe", ReadFileBytes(a::kLauncher)},
      {"Data\\Velmora.Data.dll", framework + "Velmora.Data.dll",
       BuiltSampleAssembly("Data/Velmora.Data.dll", buildMark)},
      {"Data\\Velmora.Large.dll", "System\\Data\\Velmora.Large.dll", ReadFileBytes(a::kLarge)},
      {"Common\\Tools\\toolboxcreator.exe", "Tools\\toolboxcreator.exe",
       ReadFileBytes(std::string(VELMORA_BUILD_DIR) + "/tools/bin/velmora-netfx-standin")},
      {"Common\\Tools\\components.xml", "Tools\\components.xml", "<components />"},
  };
}

// Writes the content tree below `root` (a host folder).
inline void WriteDotNetSuiteContent(const std::string& root, const std::string& buildMark) {
  for (const TSuiteFile& file : DotNetSuiteFiles(buildMark)) {
    std::string relative = file.archiveName;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    WriteFileBytes(root + "/" + relative, file.bytes);
  }
}

// The file of the suite whose store entry the tests look at, by name.
inline const TSuiteFile& SuiteFileNamed(const std::vector<TSuiteFile>& files, const std::string& installedName) {
  for (const TSuiteFile& file : files)
    if (file.installedName == installedName) return file;
  return files.front();
}

}  // namespace velmora::testing

// Bundles loaded from descriptor snippets on a machine, without a package or
// a session.
#pragma once

#include <memory>
#include <pugixml.hpp>
#include <string>

#include "engine/bundle.h"
#include "package/data_file.h"

namespace velmora::testing {

// Returns null when the text is not well-formed XML, so a test can tell a bad snippet from a
// loaded bundle. The parsed document is local and ends with this call: a pugixml node handle kept
// from the descriptor would dangle afterwards.
inline std::unique_ptr<TBundle> LoadBundle(TMachine& machine, const std::string& xml) {
  auto bundle = std::make_unique<TBundle>(std::make_unique<TDataFile>(machine), "", nullptr);
  pugi::xml_document document;
  if (!document.load_string(xml.c_str())) return nullptr;
  bundle->LoadDescriptor(document.document_element());
  return bundle;
}

// The name has to be one the bundle holds, because the lookup result is dereferenced without a
// check. The cast to a reference throws std::bad_cast when the entry found is not a TProduct,
// which ends the test with an error instead of handing back a wrong object.
inline TProduct& ProductNamed(TBundle& bundle, const std::string& name) {
  return dynamic_cast<TProduct&>(*bundle.libraries.FindByName(name));
}

// A suite bundle: "Suite" groups Grids and Charts; Grids contains Editors (a
// product) and the library Data; Charts shares Data.
inline const char kSuiteXml[] = R"(<Setup FileCount="10" Full="%FULL%">
  <ProductInformation><PublicName>Components</PublicName><Version>14.2.5.7</Version></ProductInformation>
  <Eula>Agreement for {ProductName}. Files: {Redistributable}.</Eula>
  <Products>
    <Product Name="Suite" AddToolBoxIcons="false">
      <ProductInformation><PublicName>Velmora Suite</PublicName><Version>14.2</Version><Suite>true</Suite></ProductInformation>
      <SubProducts><SubProduct Name="Grids"/><SubProduct Name="Charts"/></SubProducts>
    </Product>
    <Product Name="Grids" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Velmora Grids</PublicName><Version>14.2</Version><DemosName>%DEMOS%</DemosName>
        <Eula><ProductName>Velmora Grids</ProductName><Redistributable>Grids.dll
Data.dll</Redistributable></Eula></ProductInformation>
      <SubProducts><SubProduct Name="Editors"/><SubProduct Name="Data"/></SubProducts>
      <Mapping><CopyItem Source="Grids\Source" DestTemplate="[QXSRC]\Grids" IsDirectory="true"/></Mapping>
    </Product>
    <Product Name="Editors" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Velmora Editors</PublicName><Version>14.2</Version>
        <Eula><ProductName>Velmora Grids</ProductName><Redistributable>Editors.dll</Redistributable></Eula></ProductInformation>
    </Product>
    <Product Name="Charts" AddToolBoxIcons="true">
      <ProductInformation><PublicName>Velmora Charts</PublicName><Version>14.2</Version><Beta>true</Beta>
        <Eula><ProductName>Velmora Charts</ProductName><Redistributable>Charts.dll
Data.dll</Redistributable></Eula></ProductInformation>
      <SubProducts><SubProduct Name="Data"/></SubProducts>
    </Product>
    <Product Name="Data" AddToolBoxIcons="false"/>
  </Products>
</Setup>)";

// Fills the two placeholders of kSuiteXml; loading that text directly would leave the marks in it.
// SuiteXml(true) gives Full="true" and the demos name GridDemos. The demos text is pasted in as it
// is, so characters special to XML must already be escaped.
inline std::string SuiteXml(bool full, const std::string& demos = "GridDemos") {
  std::string xml = kSuiteXml;
  // The counts 6 and 7 are the lengths of "%FULL%" and "%DEMOS%". Each mark occurs once in the
  // text, so replacing the first match is enough; a renamed mark needs its count changed too.
  xml.replace(xml.find("%FULL%"), 6, full ? "true" : "false");
  xml.replace(xml.find("%DEMOS%"), 7, demos);
  return xml;
}

}  // namespace velmora::testing

#include "app/options.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

// The first parameter whose upper-cased text begins with the option name.
std::optional<std::string> FindOption(const std::vector<std::string>& parameters, std::string_view name) {
  for (const std::string& p : parameters)
    if (StartsWithTextAscii(p, name)) return p;
  return std::nullopt;
}

// The value: the rest of the parameter after the name and one more character.
std::string OptionValue(const std::string& parameter, std::string_view name) {
  return parameter.size() > name.size() + 1 ? parameter.substr(name.size() + 1) : std::string();
}

bool Flag(const std::vector<std::string>& parameters, std::string_view name) {
  return FindOption(parameters, name).has_value();
}

std::string Value(const std::vector<std::string>& parameters, std::string_view name) {
  auto p = FindOption(parameters, name);
  return p ? OptionValue(*p, name) : std::string();
}

bool ParseDecimal(const std::string& text, int32_t& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || end == text.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

TSetupOptions ParseSetupOptions(const std::vector<std::string>& parameters) {
  TSetupOptions o;
  if (auto q = FindOption(parameters, "/Q")) {
    o.quiet = true;
    o.controllerPipeNames = OptionValue(*q, "/Q");
  }
  o.repair = Flag(parameters, "-R");
  o.uninstall = Flag(parameters, "-U");
  o.installPath = Value(parameters, "/INSTALLPATH");
  o.debug = Flag(parameters, "/DEBUG");
  o.writeConfigurationFiles = Flag(parameters, "/CONFIGFILE");
  o.skipToolbox = Flag(parameters, "/SKIPTOOLBOX");
  o.skipVerify = Flag(parameters, "/SKIPVERIFY");
  std::string locale = Value(parameters, "/LOCALE");
  if (!ParseDecimal(locale, o.locale)) {
    o.locale = 0;
    o.badValue = "Invalid /LOCALE value \"" + locale + "\": a decimal language identifier is expected";
  }
  o.eulaAccepted = SameTextAscii(Value(parameters, "/EULA"), "Accept");
  for (const std::string& p : parameters)
    if (!p.empty() && p[0] != '/' && p[0] != '-') o.plainArguments.push_back(p);
  if (o.badValue.empty() && !o.controllerPipeNames.empty()) {
    std::string out, in;
    if (!SplitControllerPipeNames(o.controllerPipeNames, out, in))
      o.badValue = "Invalid /Q value \"" + o.controllerPipeNames +
                   "\": an output and an input pipe name separated by \";\" are expected";
  }
  return o;
}

bool SplitControllerPipeNames(const std::string& value, std::string& outputPipe, std::string& inputPipe) {
  std::vector<std::string> names = SplitDelimited(value, ';');
  if (names.size() != 2 || names[0].empty() || names[1].empty()) return false;
  outputPipe = names[0];
  inputPipe = names[1];
  return true;
}

TInformationRequest FindInformationRequest(const std::vector<std::string>& parameters) {
  for (const std::string& p : parameters) {
    if (p == "--help") return irHelp;
    if (p == "--version") return irVersion;
  }
  return irNone;
}

std::string SetupHelpText() {
  return "usage: setup [/Q[=OUT;IN]] [-R | -U] [/INSTALLPATH=DIR] [/EULA=Accept] [/LOCALE=LCID]\n"
         "             [/DEBUG] [/CONFIGFILE] [/SKIPTOOLBOX] [/SKIPVERIFY] [PRODUCT...]\n"
         "Without /Q the wizard runs (it needs a display).\n"
         "  /Q[=OUT;IN]        quiet run; with pipe names, report to a controlling process\n"
         "  -R, -U             quiet repair, quiet uninstall\n"
         "  /INSTALLPATH=DIR   installation folder (a Windows path of the machine)\n"
         "  /EULA=Accept       accept the license agreement in a quiet install\n"
         "  /LOCALE=LCID       language of the descriptor texts (decimal, e.g. 1031)\n"
         "  /DEBUG             trace to setup_trace.log in the current folder\n"
         "  /CONFIGFILE        write each bundle's descriptor next to setup (*_config.xml)\n"
         "  /SKIPTOOLBOX       neither add nor remove toolbox items\n"
         "  /SKIPVERIFY        skip the package self check (the signature is checked all the same)\n"
         "  PRODUCT            names of the products a quiet install selects\n"
         "  --help, --version  print this text or the version and exit\n"
         "Options match without regard to case and by their beginning (/quiet is /Q).\n"
         "The signature of the setup file is checked before anything else: a file changed after\n"
         "it was signed does not run; see setup(1) for the publisher and the machine's policy.\n"
         "Exit codes: 0 success, 1 errors were recorded, 5 license not accepted,\n"
         "6 setup could not initialise, 7 quiet run of a package with several bundles.\n" +
         std::string(TMachine::kRootHelpText);
}

}  // namespace velmora

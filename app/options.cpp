#include "app/options.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "base/text.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"

namespace velmora {
namespace {

// The first parameter whose upper-cased text begins with the option name.
std::optional<std::string> FindOption(const std::vector<std::string>& parameters, std::string_view name) {
  // The first match wins, so a repeated option keeps its first value and later ones are ignored.
  for (const std::string& p : parameters)
    if (StartsWithTextAscii(p, name)) return p;
  return std::nullopt;
}

// The value: the rest of the parameter after the name and one more character.
std::string OptionValue(const std::string& parameter, std::string_view name) {
  // For "/LOCALE=1031" the name has 7 characters and the parameter 12, so the value starts at
  // index 8: "1031". Both "/LOCALE" and "/LOCALE=" give an empty value.
  return parameter.size() > name.size() + 1 ? parameter.substr(name.size() + 1) : std::string();
}

bool Flag(const std::vector<std::string>& parameters, std::string_view name) {
  return FindOption(parameters, name).has_value();
}

std::string Value(const std::vector<std::string>& parameters, std::string_view name) {
  auto p = FindOption(parameters, name);
  return p ? OptionValue(*p, name) : std::string();
}

// Every option name, as a parameter must begin with it.
constexpr std::string_view kOptionNames[] = {"/Q",      "-R",          "-U",           "/INSTALLPATH",
                                             "/DEBUG",  "/CONFIGFILE", "/SKIPTOOLBOX", "/SKIPVERIFY",
                                             "/LOCALE", "/EULA",       "/LOG"};

bool MatchesAnOption(const std::string& parameter) {
  for (std::string_view name : kOptionNames)
    if (StartsWithTextAscii(parameter, name)) return true;
  return false;
}

// Empty text counts as 0, which covers a missing option. On failure `out` is left unchanged.
bool ParseDecimal(const std::string& text, int32_t& out) {
  if (text.empty()) {
    out = 0;
    return true;
  }
  // strtoll reports overflow only through errno and does not clear it on success, so an older
  // error would otherwise be taken for a failure.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be a number within 32 bits: "1031x" stops at the "x" and fails, and so
  // does "2147483648", one above the maximum.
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
  if (auto log = FindOption(parameters, "/LOG")) {
    o.logFile = OptionValue(*log, "/LOG");
    if (o.logFile.empty() && o.badValue.empty()) o.badValue = "Invalid /LOG value: a file name is expected (/LOG=FILE)";
  }
  for (const std::string& p : parameters) {
    if (!p.empty() && p[0] != '/' && p[0] != '-')
      o.plainArguments.push_back(p);
    else if (!MatchesAnOption(p))
      o.unknownOptions.push_back(p);
  }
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
  // The outputs are assigned only after this test, so a false result leaves them untouched. "a;b"
  // passes; "a", ";b" and "a;b;c" do not.
  if (names.size() != 2 || names[0].empty() || names[1].empty()) return false;
  outputPipe = names[0];
  inputPipe = names[1];
  return true;
}

std::string InstallPathProblem(const TMachine& machine, const std::string& value) {
  if (value.empty()) return {};
  const std::string quoted = "Invalid /INSTALLPATH value \"" + value + "\": ";
  if (value[0] == '/')
    return quoted +
           "a Windows folder of the machine is expected, such as C:\\Program Files (x86)\\Velmora (the host's " +
           value + " is " + ToWindowsPath(machine, value) + ")";
  if (!IsAbsoluteWindowsPath(value))
    return quoted +
           "a Windows folder of the machine with its drive is expected, such as C:\\Program Files (x86)\\Velmora";
  if (DriveHostFolder(machine, value[0]).empty())
    return quoted + Format("the machine has no drive %c:", UpperAscii(value.substr(0, 1))[0]);
  try {
    NormalizeWindowsPath(value);
  } catch (const ESetupError& error) {
    return quoted + error.what();
  }
  return {};
}

std::string TraceFilePath(TMachine& machine, const std::string& value) {
  if (IsAbsoluteWindowsPath(value)) return value;
  if (!value.empty() && value[0] == '/') return ToWindowsPath(machine, value);
  std::string relative = value;
  std::replace(relative.begin(), relative.end(), '/', '\\');
  return JoinPath(CurrentFolderPath(machine), relative);
}

TInformationRequest FindInformationRequest(const std::vector<std::string>& parameters) {
  for (const std::string& p : parameters) {
    if (p == "--help" || p == "-h" || p == "-H" || p == "/?" || p == "-?") return irHelp;
    if (p == "--version") return irVersion;
  }
  return irNone;
}

std::string SetupHelpText() {
  return "usage: setup [/Q[=OUT;IN]] [-R | -U] [/INSTALLPATH=DIR] [/EULA=Accept] [/LOCALE=LCID]\n"
         "             [/DEBUG] [/LOG=FILE] [/CONFIGFILE] [/SKIPTOOLBOX] [/SKIPVERIFY] [PRODUCT...]\n"
         "Without /Q the wizard runs (it needs a display).\n"
         "  /Q[=OUT;IN]        quiet run; with pipe names, report to a controlling process\n"
         "  -R, -U             quiet repair, quiet uninstall (-U PRODUCT...: remove only those)\n"
         "  /INSTALLPATH=DIR   installation folder, a Windows path of the machine (C:\\...)\n"
         "  /EULA=Accept       accept the license agreement in a quiet install\n"
         "  /LOCALE=LCID       language of the descriptor texts (decimal, e.g. 1031)\n"
         "  /DEBUG             trace to setup_trace.log in the current folder\n"
         "  /LOG=FILE          trace to FILE from the first line\n"
         "  /CONFIGFILE        write each bundle's descriptor next to setup (*_config.xml)\n"
         "  /SKIPTOOLBOX       neither add nor remove toolbox items\n"
         "  /SKIPVERIFY        skip the package self check (the signature is checked all the same)\n"
         "  PRODUCT            names of the products a quiet install selects\n"
         "  --help, --version  print this text (also -h, /?) or the version and exit\n"
         "Options match without regard to case and by their beginning (/quiet is /Q);\n"
         "a parameter that matches none is reported and ignored.\n"
         "The signature of the setup file is checked before anything else: a file changed after\n"
         "it was signed does not run; see setup(1) for the publisher and the machine's policy.\n"
         "Exit codes: 0 success, 1 errors were recorded, 5 license not accepted,\n"
         "6 setup could not initialise, 7 quiet run of a package with several bundles.\n" +
         std::string(TMachine::kRootHelpText);
}

}  // namespace velmora

// velmora-pack: builds setup files (a program image with a package) and
// shows what a setup file's package holds.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/trace_log.h"
#include "package/package_connector.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "tools/velmora-pack/pack_builder.h"
#include "tools/velmora-pack/pack_inspect.h"
#include "velmora_version.h"

namespace {

using namespace velmora;

constexpr char kUsage[] =
    "usage:\n"
    "  velmora-pack build --image SETUP [--remote URL[;...;LOCALNAME]] --bundle DESCRIPTOR.xml=DIR\n"
    "                     [--selected-library NAME] [--bundle ... [--selected-library NAME]]\n"
    "                     [--nested SETUP ...] [--edition] [--level 0-9] [--method lzma2|deflate|copy]\n"
    "                     [--follow-links] -o OUTPUT\n"
    "      Each --bundle adds a data file: the descriptor and the folder of its files.\n"
    "      --selected-library applies to the bundle before it.\n"
    "      --remote makes the next bundle's data file remote: its archive goes into a complete\n"
    "      setup file of its own, written next to OUTPUT as LOCALNAME (default: the last part of\n"
    "      URL) to be served at URL; the package only describes it and downloads it.\n"
    "      Each --nested carries a complete setup file inside the package (after the bundles);\n"
    "      --edition marks the nested setups and the remote data files as an edition.\n"
    "      --follow-links packs links to files inside a content folder (other links are refused).\n"
    "  velmora-pack inspect FILE [--descriptor] [--files]\n"
    "  velmora-pack --help | --version\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "velmora-pack: %s\n", message.c_str());
  return 2;
}

std::string ReadText(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw ESetupError("Cannot read " + path);
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  std::fclose(file);
  return text;
}

int Build(TMachine& machine, const std::vector<std::string>& args) {
  std::string image;
  std::string output;
  std::vector<TBundleInput> bundles;
  std::vector<std::string> remoteTexts;  // per bundle; empty for a carried data file
  std::string pendingRemote;
  std::vector<std::string> nested;
  bool edition = false;
  TBuildOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw ESetupError(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--image") {
      image = value();
    } else if (arg == "-o" || arg == "--output") {
      output = value();
    } else if (arg == "--bundle") {
      const std::string& bundleArg = value();
      size_t equals = bundleArg.find('=');
      if (equals == std::string::npos || equals == 0) throw ESetupError("--bundle needs DESCRIPTOR=DIR");
      bundles.push_back({ReadText(bundleArg.substr(0, equals)), bundleArg.substr(equals + 1), {}});
      remoteTexts.push_back(std::move(pendingRemote));
      pendingRemote.clear();
    } else if (arg == "--remote") {
      pendingRemote = RemoteItemText(value());
    } else if (arg == "--selected-library") {
      if (bundles.empty()) throw ESetupError("--selected-library must follow a --bundle");
      bundles.back().selectedLibrary = value();
    } else if (arg == "--nested") {
      nested.push_back(value());
    } else if (arg == "--edition") {
      edition = true;
    } else if (arg == "--follow-links") {
      options.followLinks = true;
    } else if (arg == "--level") {
      const std::string& level = value();
      if (level.size() != 1 || level[0] < '0' || level[0] > '9') throw ESetupError("--level must be 0 to 9");
      options.archive.level = uint32_t(level[0] - '0');
    } else if (arg == "--method") {
      if (!ParseCompressionMethod(value(), options.archive.method))
        throw ESetupError("--method must be lzma2, deflate or copy");
    } else {
      throw ESetupError("unknown option " + arg);
    }
  }
  if (image.empty() || output.empty() || (bundles.empty() && nested.empty()))
    throw ESetupError("build needs --image, --bundle or --nested, and -o");
  if (!pendingRemote.empty()) throw ESetupError("--remote must come before the --bundle it applies to");

  const std::string imageBytes = ReadImage(machine, image);
  std::vector<TPackageItemData> items;
  for (size_t b = 0; b < bundles.size(); ++b) {
    TBundleItems bundle = BuildBundleItems(machine, bundles[b], options);
    std::printf("bundle %zu: %zu password characters, %llu long-range matches (%llu bytes)%s\n", b + 1,
                bundle.passwordCharacters, static_cast<unsigned long long>(bundle.longRange.matches),
                static_cast<unsigned long long>(bundle.longRange.matchedBytes),
                bundle.descriptorPadding ? ", descriptor padded with blanks" : "");
    if (remoteTexts[b].empty()) {
      for (TPackageItemData& item : bundle.items) items.push_back(std::move(item));
      continue;
    }
    TRemoteBundle remote = BuildRemoteBundle(imageBytes, bundle, remoteTexts[b], edition);
    const std::string& text = remoteTexts[b];
    const std::string remotePath =
        (std::filesystem::path(output).parent_path() / text.substr(text.rfind(';') + 1)).string();
    if (std::filesystem::absolute(remotePath) == std::filesystem::absolute(output))
      throw ESetupError("The remote file's local name is the output's name: " + remotePath);
    WriteSetupFile(remotePath, imageBytes, bundle.items);
    std::printf("bundle %zu: remote file %s, %zu bytes in %zu chunks, archive at %u, to be served at %s\n", b + 1,
                remotePath.c_str(), remote.remoteFile.size(), (remote.remoteFile.size() - 1) / kRemoteChunkSize + 1,
                remote.startOffset, text.substr(0, text.find(';')).c_str());
    for (TPackageItemData& item : remote.items) items.push_back(std::move(item));
  }
  for (const std::string& setup : nested) items.push_back(NestedSetupItem(setup, edition));
  const uint64_t end = WriteSetupFile(output, imageBytes, items);
  std::printf("%s: image %zu bytes, package end %llu\n", output.c_str(), imageBytes.size(),
              static_cast<unsigned long long>(end));
  return 0;
}

int Inspect(TMachine& machine, const std::vector<std::string>& args) {
  std::string file;
  TInspectOptions options;
  for (const std::string& arg : args) {
    if (arg == "--descriptor")
      options.descriptors = true;
    else if (arg == "--files")
      options.files = true;
    else if (file.empty() && !arg.starts_with("--"))
      file = arg;
    else
      throw ESetupError("unknown option " + arg);
  }
  if (file.empty()) throw ESetupError("inspect needs a file");
  std::fputs(InspectPackage(machine, file, options).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    std::printf("velmora-pack (velmora-setup) %s\n", kProjectVersion);
    return 0;
  }
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    TTraceLog trace;
    TMachine machine(TMachine::DefaultRoot(), trace);
    if (command == "build") return Build(machine, args);
    if (command == "inspect") return Inspect(machine, args);
    return Fail("unknown command " + command + "\n" + kUsage);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}

// velmora-pack: builds setup files (a program image with a package) and
// shows what a setup file's package holds.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "package/package_connector.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "tools/velmora-pack/pack_builder.h"
#include "tools/velmora-pack/pack_inspect.h"
#include "tools/velmora-pack/pack_signer.h"
#include "tools/velmora-pack/package_check.h"
#include "velmora_version.h"

namespace {

using namespace velmora;

constexpr char kUsage[] =
    "usage:\n"
    "  velmora-pack build --image SETUP [--remote URL[;...;LOCALNAME]] --bundle DESCRIPTOR.xml=DIR\n"
    "                     [--selected-library NAME] [--bundle ... [--selected-library NAME]]\n"
    "                     [--nested SETUP ...] [--edition] [--level 0-9] [--method lzma2|deflate|copy]\n"
    "                     [--block-size MIB] [--follow-links] [--no-check] [--verbose] [SIGNING] -o OUTPUT\n"
    "      Each --bundle adds a data file: the descriptor and the folder of its files.\n"
    "      --selected-library applies to the bundle before it.\n"
    "      --remote makes the next bundle's data file remote: its archive goes into a complete\n"
    "      setup file of its own, written next to OUTPUT as LOCALNAME (default: the last part of\n"
    "      URL) to be served at URL; the package only describes it and downloads it.\n"
    "      Each --nested carries a complete setup file inside the package (after the bundles);\n"
    "      --edition marks the nested setups and the remote data files as an edition.\n"
    "      --follow-links packs links to files inside a content folder (other links are refused).\n"
    "      The bundles are checked first (as by check): errors stop the build, warnings are\n"
    "      printed; --no-check packs without checking. --verbose adds the coding figures.\n"
    "      --block-size sets the LZMA2 block (1 to 64 MiB, default 2): each decoding thread of\n"
    "      setup holds about two blocks, so larger blocks give smaller packages and fewer threads.\n"
    "      With SIGNING the setup file is signed, and so are its remote data files and the nested\n"
    "      setups that are not signed yet.\n"
    "  velmora-pack sign FILE SIGNING [-o OUTPUT]\n"
    "      Signs a setup file that is already built (in place, or into OUTPUT); an earlier\n"
    "      signature is replaced.\n"
    "      SIGNING: --sign KEY.pem --cert CERT.pem [--chain CHAIN.pem] [--timestamp URL]\n"
    "      (the publisher's PEM key and certificate, the certificates between it and its root,\n"
    "      an RFC 3161 timestamping authority that keeps the signature valid after the\n"
    "      certificate expires).\n"
    "  velmora-pack check DESCRIPTOR.xml=DIR ... [--follow-links]\n"
    "      Checks descriptors against their content trees; exit 1 when an error was found.\n"
    "  velmora-pack inspect FILE [--descriptor] [--files] [--json]\n"
    "      Items, digest and signature (the verdict with the machine's trusted roots, the\n"
    "      signer and the chain); --json prints the report as JSON (its shape is in velmora-pack(1)).\n"
    "  velmora-pack --help | --version\n";

uint32_t ParseBlockSize(const std::string& text) {
  uint32_t mib = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mib);
  if (error != std::errc() || end != text.data() + text.size() || mib < 1 || mib > kLargestLzma2BlockMiB)
    throw ESetupError("--block-size must be 1 to " + std::to_string(kLargestLzma2BlockMiB) + " (MiB)");
  return mib;
}

// Exit codes: 0 done, 1 the check found errors, 2 usage or input that cannot be read or packed.
constexpr int kCheckFailed = 1;

// The result is meant to be returned from main as the exit code.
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

std::string ByteText(uint64_t bytes) {
  if (bytes < 1024) return Format("%llu bytes", static_cast<unsigned long long>(bytes));
  if (bytes < 1024 * 1024) return Format("%.1f KiB", double(bytes) / 1024);
  if (bytes < 1024ull * 1024 * 1024) return Format("%.1f MiB", double(bytes) / (1024 * 1024));
  return Format("%.2f GiB", double(bytes) / (1024.0 * 1024 * 1024));
}

// One DESCRIPTOR.xml=DIR argument.
struct TBundleArgument {
  std::string descriptorPath;
  std::string contentRoot;
};

TBundleArgument ParseBundleArgument(const std::string& text) {
  size_t equals = text.find('=');
  if (equals == std::string::npos || equals == 0) throw ESetupError("a bundle is given as DESCRIPTOR=DIR: " + text);
  return {text.substr(0, equals), text.substr(equals + 1)};
}

// Checks every bundle of a package; the findings go to `out`, with a count
// per bundle (unless `countWhenClean` is false and there are none). Returns
// true when none is an error.
bool CheckBundles(TMachine& machine, const std::vector<TBundleArgument>& bundles, bool followLinks, FILE* out,
                  bool countWhenClean) {
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> products;
  for (const TBundleArgument& bundle : bundles) {
    texts.push_back(ReadText(bundle.descriptorPath));
    products.push_back(DescriptorProductNames(texts.back()));
  }
  bool clean = true;
  for (size_t b = 0; b < bundles.size(); ++b) {
    TCheckInput input{texts[b], ListBundleContent(bundles[b].contentRoot, followLinks), {}};
    for (size_t other = 0; other < bundles.size(); ++other)
      if (other != b)
        input.otherProductNames.insert(input.otherProductNames.end(), products[other].begin(), products[other].end());
    std::vector<TCheckFinding> findings = CheckBundle(machine, input);
    size_t errors = 0;
    for (const TCheckFinding& finding : findings) {
      errors += finding.severity == fsError;
      std::fprintf(out, "%s\n", FormatFinding(bundles[b].descriptorPath, finding).c_str());
    }
    if (findings.empty() && !countWhenClean) continue;
    std::fprintf(out, "%s: %zu error%s, %zu warning%s\n", bundles[b].descriptorPath.c_str(), errors,
                 errors == 1 ? "" : "s", findings.size() - errors, findings.size() - errors == 1 ? "" : "s");
    clean = clean && errors == 0;
  }
  return clean;
}

int Check(TMachine& machine, const std::vector<std::string>& args) {
  std::vector<TBundleArgument> bundles;
  bool followLinks = false;
  for (const std::string& arg : args) {
    if (arg == "--follow-links")
      followLinks = true;
    else if (arg.starts_with("--"))
      throw ESetupError("unknown option " + arg);
    else
      bundles.push_back(ParseBundleArgument(arg));
  }
  if (bundles.empty()) throw ESetupError("check needs DESCRIPTOR.xml=DIR");
  return CheckBundles(machine, bundles, followLinks, stdout, true) ? 0 : kCheckFailed;
}

// Shows how far packing has got on a terminal, like 7z: the stage and the
// share of its bytes done, rewritten in place.
class TProgressLine {
 public:
  explicit TProgressLine(bool shown) : shown_(shown) {}
  ~TProgressLine() { End(); }
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  TPackProgress For(size_t bundle) {
    if (!shown_) return {};
    return [this, bundle](TPackStage stage, uint64_t done, uint64_t total) { Show(bundle, stage, done, total); };
  }
  void End() {
    std::lock_guard guard(lock_);
    if (!written_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    written_ = false;
  }

 private:
  void Show(size_t bundle, TPackStage stage, uint64_t done, uint64_t total) {
    std::lock_guard guard(lock_);
    int percent = total ? int(done * 100 / total) : 100;
    if (written_ && percent == lastPercent_ && stage == lastStage_) return;
    lastPercent_ = percent;
    lastStage_ = stage;
    written_ = true;
    std::fprintf(stderr, "\r\033[Kbundle %zu: %s %3d%% (%s of %s)", bundle, stage == psReading ? "reading" : "packing",
                 percent, ByteText(done).c_str(), ByteText(total).c_str());
    std::fflush(stderr);
  }

  const bool shown_;
  std::mutex lock_;
  bool written_ = false;
  int lastPercent_ = -1;
  TPackStage lastStage_ = psReading;
};

int Build(TMachine& machine, const std::vector<std::string>& args) {
  std::string image;
  std::string output;
  std::vector<TBundleArgument> bundleArgs;
  std::vector<std::string> selected;     // per bundle
  std::vector<std::string> remoteTexts;  // per bundle; empty for a carried data file
  std::string pendingRemote;
  std::vector<std::string> nested;
  bool edition = false;
  bool check = true;
  bool verbose = false;
  TBuildOptions options;
  TSigningOptions signing;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeSigningOption(args, i, signing)) continue;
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
      bundleArgs.push_back(ParseBundleArgument(value()));
      selected.emplace_back();
      remoteTexts.push_back(std::move(pendingRemote));
      pendingRemote.clear();
    } else if (arg == "--remote") {
      pendingRemote = RemoteItemText(value());
    } else if (arg == "--selected-library") {
      if (bundleArgs.empty()) throw ESetupError("--selected-library must follow a --bundle");
      selected.back() = value();
    } else if (arg == "--nested") {
      nested.push_back(value());
    } else if (arg == "--edition") {
      edition = true;
    } else if (arg == "--follow-links") {
      options.followLinks = true;
    } else if (arg == "--no-check") {
      check = false;
    } else if (arg == "--verbose") {
      verbose = true;
    } else if (arg == "--level") {
      const std::string& level = value();
      if (level.size() != 1 || level[0] < '0' || level[0] > '9') throw ESetupError("--level must be 0 to 9");
      options.archive.level = uint32_t(level[0] - '0');
    } else if (arg == "--method") {
      if (!ParseCompressionMethod(value(), options.archive.method))
        throw ESetupError("--method must be lzma2, deflate or copy");
    } else if (arg == "--block-size") {
      options.archive.lzma2BlockMiB = ParseBlockSize(value());
    } else {
      throw ESetupError("unknown option " + arg);
    }
  }
  if (image.empty() || output.empty() || (bundleArgs.empty() && nested.empty()))
    throw ESetupError("build needs --image, --bundle or --nested, and -o");
  if (!pendingRemote.empty()) throw ESetupError("--remote must come before the --bundle it applies to");
  CheckSigningOptions(signing);
  std::unique_ptr<TSetupSigner> signer;
  if (signing.Enabled()) signer = std::make_unique<TSetupSigner>(signing);

  const std::string imageBytes = ReadImage(machine, image);
  if (check && !CheckBundles(machine, bundleArgs, options.followLinks, stderr, false)) {
    std::fprintf(stderr, "velmora-pack: the check found errors, %s was not written (--no-check packs anyway)\n",
                 output.c_str());
    return kCheckFailed;
  }
  std::vector<TPackageItemData> items;
  TProgressLine progress(StandardErrorIsTerminal());
  for (size_t b = 0; b < bundleArgs.size(); ++b) {
    TBuildOptions bundleOptions = options;
    bundleOptions.progress = progress.For(b + 1);
    TBundleItems bundle = BuildBundleItems(
        machine, {ReadText(bundleArgs[b].descriptorPath), bundleArgs[b].contentRoot, selected[b]}, bundleOptions);
    progress.End();
    std::printf("bundle %zu: %s, %zu files, %s packed into %s\n", b + 1, bundleArgs[b].descriptorPath.c_str(),
                bundle.summary.files, ByteText(bundle.summary.contentBytes).c_str(),
                ByteText(bundle.summary.archiveBytes).c_str());
    if (verbose)
      std::printf("bundle %zu: %zu password characters, %llu long-range matches (%llu bytes)%s\n", b + 1,
                  bundle.passwordCharacters, static_cast<unsigned long long>(bundle.longRange.matches),
                  static_cast<unsigned long long>(bundle.longRange.matchedBytes),
                  bundle.descriptorPadding ? ", descriptor padded with blanks" : "");
    if (remoteTexts[b].empty()) {
      for (TPackageItemData& item : bundle.items) items.push_back(std::move(item));
      continue;
    }
    TRemoteBundle remote = BuildRemoteBundle(imageBytes, bundle, remoteTexts[b], edition, signer.get());
    const std::string& text = remoteTexts[b];
    const std::string remotePath =
        (std::filesystem::path(output).parent_path() / text.substr(text.rfind(';') + 1)).string();
    if (std::filesystem::absolute(remotePath) == std::filesystem::absolute(output))
      throw ESetupError("The remote file's local name is the output's name: " + remotePath);
    WriteProgramFile(remotePath, {remote.remoteFile});
    std::printf("bundle %zu: remote file %s (%s), to be served at %s\n", b + 1, remotePath.c_str(),
                ByteText(remote.remoteFile.size()).c_str(), text.substr(0, text.find(';')).c_str());
    if (verbose)
      std::printf("bundle %zu: %zu chunks, archive at %u\n", b + 1,
                  (remote.remoteFile.size() - 1) / kRemoteChunkSize + 1, remote.startOffset);
    for (TPackageItemData& item : remote.items) items.push_back(std::move(item));
  }
  for (const std::string& setup : nested) items.push_back(NestedSetupItem(machine, setup, edition, signer.get()));
  const uint64_t end = WriteSetupFile(output, imageBytes, items, signer.get());
  // The file's own size: a signature lies after the package end.
  std::printf("%s: %s%s\n", output.c_str(), ByteText(std::filesystem::file_size(output)).c_str(),
              signer ? (", signed by " + signer->Subject()).c_str() : "");
  if (verbose)
    std::printf("%s: image %zu bytes, package end %llu\n", output.c_str(), imageBytes.size(),
                static_cast<unsigned long long>(end));
  return 0;
}

int Sign(TMachine& machine, const std::vector<std::string>& args) {
  std::string file, output;
  TSigningOptions signing;
  for (size_t i = 0; i < args.size(); ++i) {
    if (TakeSigningOption(args, i, signing)) continue;
    if (args[i] == "-o" || args[i] == "--output") {
      if (i + 1 >= args.size()) throw ESetupError(args[i] + " needs a value");
      output = args[++i];
    } else if (file.empty() && !args[i].starts_with("--")) {
      file = args[i];
    } else {
      throw ESetupError("unknown option " + args[i]);
    }
  }
  if (file.empty() || !signing.Enabled()) throw ESetupError("sign needs a file, --sign KEY.pem and --cert CERT.pem");
  const TSetupSigner signer(signing);
  const std::string signedBytes = SignSetupFile(machine, file, signer);
  if (output.empty()) output = file;
  WriteProgramFile(output, {signedBytes});
  std::printf("%s: signed by %s\n", output.c_str(), signer.Subject().c_str());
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
    else if (arg == "--json")
      options.json = true;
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
    if (command == "check") return Check(machine, args);
    if (command == "sign") return Sign(machine, args);
    return Fail("unknown command " + command + "\n" + kUsage);
  } catch (const std::exception& error) {
    return Fail(error.what());
  }
}

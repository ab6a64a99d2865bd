// Helper of scripts/bench.sh.
//
// `suite OUTPUT-DIR SIZE-MIB [NAME]` writes the content tree and descriptor
// of a benchmark suite (public name NAME, default "Studio"): several
// products, each with assemblies and XML documentation (mapped into the
// System folder), C# sources (mapped into Sources), tools, sample data and
// demos, plus shared support and common files. Sizes spread from 1 KiB to a
// few MiB; contents are text-like, binary-like or incompressible. About one
// file in ten repeats another file's bytes in another product's folders (a
// shared assembly, a common source file, a sample picture), as in real
// component suites. Every content file is mapped into the installation, so
// setup extracts all of them.
//
// It writes OUTPUT-DIR/content/ and OUTPUT-DIR/suite.xml and prints the
// number of content files.
//
// `incompressible-suite OUTPUT-DIR SIZE-MIB [NAME]` writes the same tree
// (the same paths, sizes and repeated files) with every file's bytes
// replaced by random bytes: the content that makes each compressed block as
// large as it can be, and so the decoder's memory as large as it can be.
//
// `measure PROGRAM [ARGUMENTS...]` runs the program (output to /dev/null)
// and prints its wall time in seconds and the peak resident size in KiB of
// the largest process it waited for; exits with the program's exit code.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kProducts = {"Grids", "Charts", "Editors", "Reports",
                                            "Scheduler", "Maps", "Gauges", "Pivot"};

class TContentMaker {
 public:
  TContentMaker() : random_(20261215) {
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      for (size_t k = 0, n = 2 + random_() % 10; k < n; ++k) word += static_cast<char>('a' + random_() % 26);
      words_.push_back(word);
    }
  }

  uint64_t Next() { return random_(); }
  size_t Between(size_t low, size_t high) { return low + random_() % (high - low + 1); }
  // Sizes spread evenly over the orders of magnitude between low and high.
  size_t LogBetween(size_t low, size_t high) {
    double t = static_cast<double>(random_() % 10000) / 10000.0;
    return static_cast<size_t>(std::exp(std::log(double(low)) + t * (std::log(double(high)) - std::log(double(low)))));
  }

  // C#-like lines: indentation, keywords, a skewed choice of identifiers.
  std::string SourceText(size_t size) {
    static const char* const kKeywords[] = {"public", "private", "void", "var", "return", "if", "new", "int",
                                            "string", "override"};
    std::string text = "// Copyright (c) Velmora. All rights reserved.\r\nusing System;\r\n\r\n";
    while (text.size() < size) {
      text.append(4 * (1 + random_() % 3), ' ');
      text += kKeywords[random_() % 10];
      for (size_t k = 0, n = 1 + random_() % 6; k < n; ++k) {
        text += ' ';
        text += Word();
      }
      text += random_() % 4 ? ";\r\n" : " {\r\n";
    }
    text.resize(size);
    return text;
  }

  std::string XmlText(size_t size) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<doc>\r\n";
    while (text.size() < size) {
      text += "  <member name=\"M:Velmora." + Word() + "." + Word() + "\">\r\n    <summary>";
      for (size_t k = 0, n = 4 + random_() % 12; k < n; ++k) text += Word() + " ";
      text += "</summary>\r\n  </member>\r\n";
    }
    text.resize(size);
    return text;
  }

  // Machine-code-like bytes: low bytes vary, high bytes repeat, as in
  // assemblies and native tools (compresses to roughly half).
  std::string BinaryBytes(size_t size) {
    std::string bytes = "MZ";
    bytes.reserve(size);
    while (bytes.size() < size) {
      uint64_t value = random_();
      for (int k = 0; k < 8; ++k) bytes += static_cast<char>(k < 3 ? (value >> (8 * k)) & 0xFF : (value >> 40) & 7);
    }
    bytes.resize(size);
    return bytes;
  }

  // Already compressed data such as images and help files.
  std::string RandomBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
      uint64_t value = random_();
      for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(value >> (8 * k));
    }
    return bytes;
  }

 private:
  const std::string& Word() { return words_[static_cast<size_t>(std::pow(random_() % 3000 / 3000.0, 3) * 3000)]; }

  std::mt19937_64 random_;
  std::vector<std::string> words_;
};

// Random bytes of the same size, seeded by the bytes themselves so that
// identical files stay identical.
std::string Scrambled(const std::string& bytes) {
  std::mt19937_64 random(std::hash<std::string>{}(bytes));
  std::string scrambled(bytes.size(), '\0');
  for (size_t i = 0; i < scrambled.size(); i += 8) {
    uint64_t value = random();
    std::memcpy(scrambled.data() + i, &value, std::min<size_t>(8, scrambled.size() - i));
  }
  return scrambled;
}

class TSuiteWriter {
 public:
  TSuiteWriter(fs::path content, bool incompressible) : content_(std::move(content)), incompressible_(incompressible) {}

  void Write(const std::string& relative, const std::string& bytes) {
    Store(relative, incompressible_ ? Scrambled(bytes) : bytes);
  }

  // A product's own file that may be repeated in another product's folder:
  // prefix + product + suffix ("" + "Maps" + "/Demos/Images/picture9.jpg").
  void WriteRepeatable(const std::string& prefix, const std::string& product, const std::string& suffix,
                       const std::string& bytes) {
    Write(prefix + product + suffix, bytes);
    repeatable_.push_back({prefix, product, suffix});
  }

  // Copies an earlier product file into the same place of another product;
  // false when there was none to copy or the place is taken.
  bool RepeatOne(TContentMaker& maker) {
    if (repeatable_.empty()) return false;
    const TPlace& from = repeatable_[maker.Next() % repeatable_.size()];
    const std::string& other = kProducts[maker.Next() % kProducts.size()];
    const std::string target = from.prefix + other + from.suffix;
    if (other == from.product || fs::exists(content_ / target)) return false;
    std::ifstream in(content_ / (from.prefix + from.product + from.suffix), std::ios::binary);
    Store(target, std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    ++repeats_;
    return true;
  }

  uint64_t Bytes() const { return bytes_; }
  size_t Files() const { return files_; }
  size_t Repeats() const { return repeats_; }

 private:
  struct TPlace {
    std::string prefix, product, suffix;
  };

  // Writes the bytes as they are (a repeat copies a written file's bytes).
  void Store(const std::string& relative, const std::string& bytes) {
    fs::path path = content_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
    bytes_ += bytes.size();
    ++files_;
  }

  fs::path content_;
  bool incompressible_;
  std::vector<TPlace> repeatable_;
  uint64_t bytes_ = 0;
  size_t files_ = 0;
  size_t repeats_ = 0;
};

// Files every product carries with identical bytes (a shared core assembly
// and its documentation, a shared icon set).
void WriteSharedFiles(TContentMaker& maker, TSuiteWriter& writer) {
  const std::string core = maker.BinaryBytes(1536 * 1024);
  const std::string coreDoc = maker.XmlText(384 * 1024);
  const std::string icons = maker.RandomBytes(96 * 1024);
  for (const std::string& product : kProducts) {
    writer.Write(product + "/Bin/Velmora.Core.dll", core);
    writer.Write(product + "/Bin/Velmora.Core.xml", coreDoc);
    writer.Write(product + "/Demos/Images/icons.png", icons);
  }
  const std::string& first = kProducts.front();
  for (int i = 0; i < 6; ++i) writer.Write(first + "/Support/guide" + std::to_string(i) + ".txt", maker.XmlText(20 * 1024));
  writer.Write(first + "/Support/Velmora.chm", maker.RandomBytes(4 << 20));
  for (int i = 0; i < 30; ++i)
    writer.Write("Common/Sources/Shared/Common" + std::to_string(i) + ".cs", maker.SourceText(maker.Between(1024, 24 * 1024)));
  writer.Write("Common/Tools/Velmora.Licensing.exe", maker.BinaryBytes(600 * 1024));
  writer.Write("Common/SamplesData/common.mdb", maker.RandomBytes(2 << 20));
}

// One product's files, round by round, until the suite reaches its size.
void WriteProductFile(TContentMaker& maker, TSuiteWriter& writer, size_t round) {
  const std::string& product = kProducts[round % kProducts.size()];
  const std::string n = std::to_string(round);
  switch (round / kProducts.size() % 20) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 10: {
      std::string folder = std::string("/Source/") + (round % 3 ? "Core" : "Design") + "/Part" + std::to_string(round % 7);
      writer.WriteRepeatable("", product, folder + "/" + product + "Type" + n + ".cs",
                             maker.SourceText(maker.LogBetween(1024, 64 * 1024)));
      break;
    }
    case 11: case 12:
      writer.WriteRepeatable("", product, "/Source/Properties/Resources" + n + ".resx",
                             maker.XmlText(maker.LogBetween(2048, 96 * 1024)));
      break;
    case 13: case 14:
      writer.WriteRepeatable("", product, "/Bin/Velmora." + product + ".Part" + n + ".dll",
                             maker.BinaryBytes(maker.LogBetween(48 * 1024, 2 << 20)));
      break;
    case 15:
      writer.WriteRepeatable("", product, "/Bin/Velmora." + product + ".Part" + n + ".xml",
                             maker.XmlText(maker.LogBetween(16 * 1024, 512 * 1024)));
      break;
    case 16:
      writer.WriteRepeatable("", product, "/Tools/" + product + "Tool" + n + ".exe",
                             maker.BinaryBytes(maker.LogBetween(64 * 1024, 1 << 20)));
      break;
    case 17:
      writer.WriteRepeatable("", product, "/SamplesData/" + product + "Sample" + n + ".xml",
                             maker.XmlText(maker.LogBetween(8 * 1024, 256 * 1024)));
      break;
    case 18:
      writer.WriteRepeatable("", product, "/Demos/Images/picture" + n + ".jpg",
                             maker.RandomBytes(maker.LogBetween(8 * 1024, 512 * 1024)));
      break;
    default:
      writer.WriteRepeatable("", product, "/Demos/" + product + "Demo" + n + ".exe",
                             maker.BinaryBytes(maker.LogBetween(32 * 1024, 768 * 1024)));
      break;
  }
}

std::string Descriptor(const std::string& name, size_t fileCount) {
  std::string subProducts;
  std::string products;
  for (const std::string& product : kProducts) {
    subProducts += "        <SubProduct Name=\"" + product + "\" />\n";
    products +=
        "    <Product Name=\"" + product + "\" AddToolBoxIcons=\"false\">\n"
        "      <ProductInformation>\n"
        "        <PublicName>Velmora " + product + "</PublicName>\n"
        "        <Version>14.2.5.0</Version>\n"
        "        <DemosName>" + product + "</DemosName>\n"
        "      </ProductInformation>\n"
        "      <Mapping>\n"
        "        <CopyItem Source=\"" + product + "\\Bin\" DestTemplate=\"[QXSYS]\\Bin\" IsDirectory=\"true\" />\n"
        "        <CopyItem Source=\"" + product + "\\Source\" DestTemplate=\"[QXSRC]\\" + product + "\" IsDirectory=\"true\" />\n"
        "      </Mapping>\n"
        "    </Product>\n";
  }
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<Setup Full=\"true\" FileCount=\"" + std::to_string(fileCount) + "\">\n"
         "  <ProductInformation>\n"
         "    <PublicName>" + name + "</PublicName>\n"
         "    <Version>14.2.5.0</Version>\n"
         "    <Comments>Velmora " + name + " benchmark suite</Comments>\n"
         "    <Suite>true</Suite>\n"
         "  </ProductInformation>\n"
         "  <Eula>VELMORA END-USER LICENSE AGREEMENT</Eula>\n"
         "  <Products>\n"
         "    <Product Name=\"" + name + "\" AddToolBoxIcons=\"false\">\n"
         "      <ProductInformation>\n"
         "        <PublicName>Velmora " + name + "</PublicName>\n"
         "        <Version>14.2.5.0</Version>\n"
         "        <Suite>true</Suite>\n"
         "      </ProductInformation>\n"
         "      <SubProducts>\n" + subProducts +
         "      </SubProducts>\n"
         "    </Product>\n" + products +
         "  </Products>\n"
         "</Setup>\n";
}

int WriteSuite(const fs::path& output, uint64_t sizeMiB, const std::string& name, bool incompressible) {
  fs::remove_all(output / "content");
  TContentMaker maker;
  TSuiteWriter writer(output / "content", incompressible);
  WriteSharedFiles(maker, writer);
  // Every tenth file repeats an earlier one elsewhere.
  for (size_t round = 0; writer.Bytes() < (sizeMiB << 20);) {
    if (writer.Files() % 10 == 9 && writer.RepeatOne(maker)) continue;
    WriteProductFile(maker, writer, round++);
  }
  std::ofstream(output / "suite.xml", std::ios::binary | std::ios::trunc) << Descriptor(name, writer.Files());
  std::cout << writer.Files() << "\n";
  return 0;
}

int Measure(char** argv) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvp(argv[0], argv);
    std::perror(argv[0]);
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) < 0) throw std::runtime_error("wait failed");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.6f %ld\n", seconds, usage.ru_maxrss);  // start-up takes a few milliseconds
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if ((command == "suite" || command == "incompressible-suite") && (argc == 4 || argc == 5))
      return WriteSuite(argv[2], std::strtoull(argv[3], nullptr, 10), argc == 5 ? argv[4] : "Studio",
                        command == "incompressible-suite");
    if (command == "measure" && argc > 2) return Measure(argv + 2);
  } catch (const std::exception& error) {
    std::cerr << "velmora-bench-helper: " << error.what() << "\n";
    return 1;
  }
  std::cerr << "usage: velmora-bench-helper suite|incompressible-suite OUTPUT-DIR SIZE-MIB [NAME]\n"
               "       velmora-bench-helper measure PROGRAM [ARGUMENTS...]\n";
  return 2;
}

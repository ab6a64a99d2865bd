// velmora-machine reg: query, add, delete and export in the manner of reg.exe
// and regedit's "Windows Registry Editor Version 5.00" files.
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/text.h"
#include "machine_tool.h"
#include "platform/machine/registry.h"

namespace velmora {
namespace {

// The parsed form of a query, add or delete command line. ParseOptions fills it and the command
// functions only read it; Export takes its arguments apart itself.
struct TRegOptions {
  // The two are joined with a backslash wherever the full name is shown, so path is kept without a
  // leading one. It is empty when the root key itself is meant.
  std::string hive, path;  // the key
  // Kept apart from valueName because an empty name is a real one: it stands for the key's default
  // value.
  bool hasValue = false;
  std::string valueName;
  std::string type = "REG_SZ";
  std::string data;
  bool recursive = false;
  TRegView view = rv64;
};

// Marks a mistake in the command line. RegCommand catches this type alone and turns it into exit
// code 2; a plain ESetupError passes through to its caller.
class EUsage : public ESetupError {
 public:
  using ESetupError::ESetupError;
};

// Reads the key from args[first] and the options after it. Option names are matched in lower case,
// while value names and data keep their case. A repeated option overrides the earlier one, and /f
// is accepted without effect because no command here asks before it overwrites or deletes.
TRegOptions ParseOptions(const TArguments& args, size_t first) {
  TRegOptions options;
  if (first >= args.size()) throw EUsage("a registry key is needed");
  if (!SplitRegistryPath(args[first], options.hive, options.path))
    throw EUsage("unknown root key in \"" + args[first] + "\" (use HKLM or HKCU)");
  for (size_t i = first + 1; i < args.size(); ++i) {
    std::string option = LowerAscii(args[i]);
    // Takes the argument after the current option and moves i onto it, so the loop does not read
    // it as an option. It must be called once per option; the error is raised before i moves and
    // so names the option.
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw EUsage(args[i] + " needs a value");
      return args[++i];
    };
    if (option == "/v") {
      options.hasValue = true;
      options.valueName = value();
    } else if (option == "/ve") {
      options.hasValue = true;
      options.valueName.clear();
    } else if (option == "/t") {
      // Add compares the type with upper-case names, so reg_dword works too.
      options.type = UpperAscii(value());
    } else if (option == "/d") {
      options.data = value();
    } else if (option == "/s") {
      options.recursive = true;
    } else if (option == "/f") {
    } else if (option == "/reg:32") {
      options.view = rv32;
    } else if (option == "/reg:64") {
      options.view = rv64;
    } else {
      throw EUsage("unknown option " + args[i]);
    }
  }
  return options;
}

// The separator also picks the letter case: an empty one gives upper-case digits run together,
// another one gives lower-case digits with it between the bytes.
std::string Hex(const std::string& bytes, const char* separator) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && *separator) text += separator;
    text += Format(*separator ? "%02x" : "%02X", static_cast<unsigned char>(bytes[i]));
  }
  return text;
}

// Works from the last byte down, so the first byte ends up lowest: 0a 01 00 00 becomes 0x10a.
// Empty data gives 0, and data shorter than the type's normal size is read as if padded with
// zeros.
uint64_t LittleEndianValue(const std::string& data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;) value = (value << 8) | static_cast<unsigned char>(data[i]);
  return value;
}

// Data as reg query shows it.
std::string QueryText(TRegDataType type, const std::string& data) {
  switch (type) {
    case rdString:
    case rdExpandString:
      return data;
    case rdDword:
    case rdQword:
      return Format("0x%llx", static_cast<unsigned long long>(LittleEndianValue(data)));
    case rdMultiString: {
      std::string text;
      size_t start = 0;
      while (start < data.size()) {
        size_t end = data.find('\0', start);
        // Testing start as well covers an empty first string: text is still empty then, but the
        // second string needs its separator.
        if (!text.empty() || start) text += "\\0";
        text += data.substr(start, end - start);
        start = end + 1;
      }
      return text;
    }
    default:
      return Hex(data, "");
  }
}

// Reads from the key that reg has open at the moment, so the caller must have opened it. A value
// that cannot be read prints nothing.
void PrintValue(TRegistry& reg, const std::string& name) {
  TRegDataType type;
  std::string data;
  if (!reg.ReadRaw(name, type, data)) return;
  std::cout << "    " << (name.empty() ? "(Default)" : name) << "    " << RegDataTypeName(type) << "    "
            << QueryText(type, data) << "\n";
}

// Prints one key and, if recursive, the tree below it. fullName is only for display, while path is
// what gets opened. matches adds up over the whole recursion and counts values, not keys.
void QueryKey(TRegistry& reg, const std::string& fullName, const std::string& path, bool recursive, int& matches) {
  if (!reg.OpenKeyReadOnly("\\" + path)) return;
  std::cout << "\n" << fullName << "\n";
  for (const auto& value : reg.GetValues()) {
    PrintValue(reg, value.name);
    ++matches;
  }
  // The names are fetched before the recursion because the calls below share reg and leave it open
  // on another key.
  auto subkeys = reg.GetKeyNames();
  // Without /s the direct subkeys are listed by name only, without their values.
  if (!recursive) {
    if (!subkeys.empty()) std::cout << "\n";
    for (const auto& subkey : subkeys) std::cout << fullName << "\\" << subkey << "\n";
    return;
  }
  for (const auto& subkey : subkeys)
    QueryKey(reg, fullName + "\\" + subkey, path.empty() ? subkey : path + "\\" + subkey, true, matches);
}

std::string FullName(const TRegOptions& options) {
  return options.path.empty() ? options.hive : options.hive + "\\" + options.path;
}

int Query(TMachine& machine, const TRegOptions& options) {
  TRegistry reg(machine, options.view, options.hive);
  // The key has to be open before ValueExists can look in it, which the order of the tests
  // ensures. PrintValue below then reads from the same open key.
  if (!reg.OpenKeyReadOnly("\\" + options.path) || (options.hasValue && !reg.ValueExists(options.valueName))) {
    std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
    return 1;
  }
  // With /v only this key is looked at, even if /s was given too.
  if (options.hasValue) {
    std::cout << "\n" << FullName(options) << "\n";
    PrintValue(reg, options.valueName);
    std::cout << "\n";
    return 0;
  }
  int matches = 0;
  QueryKey(reg, FullName(options), options.path, options.recursive, matches);
  if (options.recursive) std::cout << "\nEnd of search: " << matches << " match(es) found.\n";
  return 0;
}

// Accepts a whole number from 0 to limit and throws EUsage for other text. Base 0 lets the prefix
// choose the base: 16 and 0x10 are both sixteen, while 010 is eight.
uint64_t ParseNumber(const std::string& text, uint64_t limit) {
  size_t used = 0;
  uint64_t value = 0;
  try {
    value = std::stoull(text, &used, 0);
  } catch (const std::exception&) {
    // Zero cannot equal the length of a non-empty text, so a failed conversion ends in the check
    // below.
    used = 0;
  }
  // Comparing used with the length refuses trailing characters such as in 12x. The minus sign
  // needs its own test because stoull turns -1 into the largest 64-bit number instead of failing.
  if (text.empty() || used != text.size() || text[0] == '-' || value > limit)
    throw EUsage("invalid number \"" + text + "\"");
  return value;
}

// Opens the key, creating it if needed, and then writes the value in the form its type asks for.
// The data arrives as text, so numbers and hex digits are converted here.
int Add(TMachine& machine, const TRegOptions& options) {
  TRegistry reg(machine, options.view, options.hive);
  if (!reg.OpenKey("\\" + options.path, true)) throw ESetupError("cannot create the key");
  // Without /v or /ve the command only creates the key, and it prints no message.
  if (!options.hasValue) return 0;
  const std::string& name = options.valueName;
  const std::string& type = options.type;
  if (type == "REG_SZ") {
    reg.WriteString(name, options.data);
  } else if (type == "REG_EXPAND_SZ") {
    reg.WriteExpandString(name, options.data);
  } else if (type == "REG_DWORD") {
    reg.WriteDword(name, uint32_t(ParseNumber(options.data, 0xffffffffu)));
  } else if (type == "REG_QWORD") {
    reg.WriteQword(name, ParseNumber(options.data, ~uint64_t(0)));
  } else if (type == "REG_MULTI_SZ") {
    std::vector<std::string> items;
    size_t start = 0;
    // The separator is the two characters backslash and zero as typed, not a NUL byte, hence the
    // step of 2. For a\0b the items are a and b; the last one sets start past the end and stops
    // the loop. Empty data gives an empty list.
    while (start <= options.data.size() && !options.data.empty()) {
      size_t end = options.data.find("\\0", start);
      if (end == std::string::npos) end = options.data.size();
      items.push_back(options.data.substr(start, end - start));
      start = end + 2;
    }
    reg.WriteMultiString(name, items);
  } else if (type == "REG_BINARY") {
    if (options.data.size() % 2) throw EUsage("binary data needs an even number of hex digits");
    std::string bytes;
    // Each pair of digits becomes one byte. The 0x prefix makes ParseNumber read it as hex, and a
    // pair such as zz is refused because only the 0 of 0xzz is used up.
    for (size_t i = 0; i < options.data.size(); i += 2)
      bytes += char(ParseNumber("0x" + options.data.substr(i, 2), 0xff));
    reg.WriteBinary(name, bytes);
  } else {
    throw EUsage("unknown value type " + type);
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// An empty path is refused for a key deletion, so a bare HKLM cannot remove the whole root key; it
// is reported as not found.
int Delete(TMachine& machine, const TRegOptions& options) {
  TRegistry reg(machine, options.view, options.hive);
  bool done = false;
  if (options.hasValue)
    done = reg.OpenKeyReadOnly("\\" + options.path) && reg.DeleteValue(options.valueName);
  else
    done = !options.path.empty() && reg.DeleteKey("\\" + options.path);
  if (!done) {
    std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
    return 1;
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

// ---- export -----------------------------------------------------------------

std::string Utf16Le(const std::string& utf8) {
  std::string out;
  auto unit = [&](uint32_t u) {
    out += char(u & 0xff);
    out += char((u >> 8) & 0xff);
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    // The lead byte's high bits give the length of the UTF-8 sequence: 110 means two bytes, 1110
    // three and 11110 four.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (length > 1 && i + length <= utf8.size()) {
      // The mask keeps the payload bits of the lead byte: 0x1f, 0x0f or 0x07 for two, three or
      // four bytes. For c3 a9 this gives 3, then 3 << 6 | 0x29 = 0xe9.
      cp = c & (0xff >> (length + 1));
      for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    } else if (length > 1) {
      // A sequence cut off by the end of the text becomes the replacement character, and only its
      // lead byte is skipped.
      cp = 0xfffd;
      length = 1;
    }
    i += length;
    if (cp >= 0x10000) {
      // Code points beyond 16 bits need a surrogate pair. U+1F600 leaves 0xf600, which splits into
      // d83d and de00.
      cp -= 0x10000;
      unit(0xd800 + (cp >> 10));
      unit(0xdc00 + (cp & 0x3ff));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// "name"=hex(t):xx,xx,... wrapped as regedit wraps long lines.
std::string HexLine(const std::string& prefix, const std::string& bytes) {
  std::string line = prefix;
  size_t column = line.size();
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::string item = Format("%02x", static_cast<unsigned char>(bytes[i])) + (i + 1 < bytes.size() ? "," : "");
    // Stopping at 78 leaves room for the trailing backslash. A continuation line starts with two
    // blanks and so holds 25 bytes of three characters each. The last byte is never moved to a
    // line of its own.
    if (column + item.size() > 78 && i + 1 < bytes.size()) {
      line += "\\\n  ";
      column = 2;
    }
    line += item;
    column += item.size();
  }
  return line;
}

std::string ExportValue(const std::string& name, TRegDataType type, const std::string& data) {
  std::string prefix = (name.empty() ? "@" : Quoted(name)) + "=";
  switch (type) {
    case rdString:
      // CR, LF and NUL cannot stand in a quoted one-line string, so such text goes out as hex. The
      // explicit length 3 is needed because the literal would otherwise end at its NUL.
      if (data.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return prefix + Quoted(data);
      return HexLine(prefix + "hex(1):", Utf16Le(data) + std::string(2, '\0'));
    case rdDword:
      // The number is written as eight hex digits, so 10 becomes dword:0000000a, whereas a qword
      // is written as its stored bytes.
      return prefix + Format("dword:%08x", unsigned(LittleEndianValue(data)));
    case rdBinary:
      return HexLine(prefix + "hex:", data);
    case rdExpandString:
      return HexLine(prefix + "hex(2):", Utf16Le(data) + std::string(2, '\0'));
    case rdMultiString:
      return HexLine(prefix + "hex(7):", Utf16Le(data) + std::string(2, '\0'));
    case rdQword:
      return HexLine(prefix + "hex(b):", data);
    default:
      return HexLine(prefix + Format("hex(%x):", unsigned(type)), data);
  }
}

// Writes the key's section before those of its subkeys, with a blank line after each. Values must
// be read before the recursion, which reopens reg on the subkeys.
void ExportKey(TRegistry& reg, const std::string& fullName, const std::string& path, std::ostream& out) {
  if (!reg.OpenKeyReadOnly("\\" + path)) return;
  out << "[" << fullName << "]\n";
  for (const auto& value : reg.GetValues()) {
    TRegDataType type;
    std::string data;
    if (reg.ReadRaw(value.name, type, data)) out << ExportValue(value.name, type, data) << "\n";
  }
  out << "\n";
  for (const auto& subkey : reg.GetKeyNames())
    ExportKey(reg, fullName + "\\" + subkey, path.empty() ? subkey : path + "\\" + subkey, out);
}

// Both arguments are optional: without a key the whole of HKLM is exported, and without a file the
// text goes to standard output with no closing message.
int Export(TMachine& machine, const TArguments& args) {
  std::string hive = kHKLM, path, file;
  size_t next = 1;
  if (next < args.size()) {
    std::string maybeHive, maybePath;
    // A first argument that does not parse as a key is taken as the file name, unless it starts
    // with HK. That exception keeps a mistyped root key from becoming a file.
    if (SplitRegistryPath(args[next], maybeHive, maybePath)) {
      hive = maybeHive;
      path = maybePath;
      ++next;
    } else if (StartsWithTextAscii(args[next], "HK")) {
      throw EUsage("unknown root key in \"" + args[next] + "\"");
    }
  }
  if (next < args.size()) file = args[next++];
  if (next < args.size()) throw EUsage("too many arguments");

  TRegistry reg(machine, rv64, hive);
  if (!path.empty() && !reg.KeyExists("\\" + path)) {
    std::cerr << "ERROR: The system was unable to find the specified registry key or value.\n";
    return 1;
  }
  // The export is collected in memory first, so an existing file is not truncated until the
  // registry has been read.
  std::ostringstream text;
  text << "Windows Registry Editor Version 5.00\n\n";
  ExportKey(reg, path.empty() ? hive : hive + "\\" + path, path, text);
  if (file.empty()) {
    std::cout << text.str();
    return 0;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text.str();
  out.close();
  // Tested after close because buffered data may fail to reach the disk only then. A file that
  // could not be opened ends up here as well.
  if (!out) {
    std::cerr << "ERROR: cannot write " << file << "\n";
    return 1;
  }
  std::cout << "The operation completed successfully.\n";
  return 0;
}

}  // namespace

// Returns 0 on success, 1 when a key or value is not found or the export file cannot be written,
// and 2 for a wrong command line. Without arguments the command is empty and falls through to the
// usage error.
int RegCommand(TMachine& machine, const TArguments& args) {
  try {
    std::string command = args.empty() ? std::string() : LowerAscii(args[0]);
    if (command == "query") return Query(machine, ParseOptions(args, 1));
    if (command == "add") return Add(machine, ParseOptions(args, 1));
    if (command == "delete") return Delete(machine, ParseOptions(args, 1));
    if (command == "export") return Export(machine, args);
    throw EUsage("reg needs query, add, delete or export");
  } catch (const EUsage& e) {
    std::cerr << "velmora-machine reg: " << e.what() << "\n";
    return 2;
  }
}

}  // namespace velmora

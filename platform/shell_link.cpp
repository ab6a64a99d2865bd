/*
 * Builds Windows shortcut files in memory and edits desktop.ini so that a file appears under a
 * name taken from a module's resources. CreateShellLink gathers the target's attributes, size and
 * icon in a TShellLinkData, BuildShellLink turns that into bytes in the fixed order of the format,
 * and the result is written as one file. Nested blocks are assembled from the inside out, because
 * each begins with its own size. The localized name is recorded only after the shortcut was saved,
 * by reading the ini file into lines, changing one entry and writing everything back.
 */
#include "platform/shell_link.h"

#include <unistd.h>

#include <vector>

#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/shell.h"
#include "platform/utf16.h"

namespace velmora {
namespace {

// ShellLinkHeader.LinkFlags
enum : uint32_t {
  // Each flag tells a reader that the matching part is present. A flag without its part, or a part
  // without its flag, would shift everything that follows.
  lfHasLinkInfo = 0x00000002,
  lfHasWorkingDir = 0x00000010,
  lfHasArguments = 0x00000020,
  lfHasIconLocation = 0x00000040,
  lfIsUnicode = 0x00000080,
};

constexpr uint32_t kFileAttributeDirectory = 0x10;
constexpr uint32_t kFileAttributeArchive = 0x20;
constexpr uint32_t kShowNormal = 1;
constexpr uint32_t kDriveFixed = 3;
constexpr uint32_t kPropertyStoreSignature = 0xA0000009;
constexpr uint32_t kPropertyStorageVersion = 0x53505331;  // "1SPS"
constexpr uint16_t kVtLpwstr = 0x001F;
constexpr uint32_t kAppUserModelIdProperty = 5;
// {00021401-0000-0000-C000-000000000046}
constexpr unsigned char kLinkClsid[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                          0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
// {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}: the application user model properties.
constexpr unsigned char kAppUserModelFormatId[16] = {0x55, 0x28, 0x4C, 0x9F, 0x79, 0x9F, 0x39, 0x4B,
                                                     0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3};

// An append-only buffer that writes integers low byte first whatever the host's byte order, as the
// shortcut format demands: U32(0x4C) adds 4C 00 00 00. The appending methods return the object, so
// a chain of calls reads like the layout it produces.
class TBytes {
 public:
  TBytes& U16(uint16_t v) {
    for (int i = 0; i < 2; ++i) bytes_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  TBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  TBytes& U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_ += static_cast<char>(v >> (8 * i));
    return *this;
  }
  TBytes& Raw(std::string_view data) {
    bytes_.append(data);
    return *this;
  }
  // Copies the identifier unchanged; the constants already hold its first three groups low byte
  // first, so 00021401 is stored as 01 14 02 00.
  TBytes& Raw(const unsigned char (&data)[16]) {
    bytes_.append(reinterpret_cast<const char*>(data), 16);
    return *this;
  }
  TBytes& Zeros(size_t count) {
    bytes_.append(count, '\0');
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const std::string& str() const { return bytes_; }

 private:
  std::string bytes_;
};

uint32_t Size32(size_t size) { return static_cast<uint32_t>(size); }

// VolumeID of a fixed drive without a label.
std::string VolumeId() {
  TBytes b;
  // The size 0x11 covers four 4-byte fields and one zero byte, the terminator of the empty label.
  // The label starts at offset 0x10, right after the fields, and the serial number is left 0.
  b.U32(0x11).U32(kDriveFixed).U32(0).U32(0x10).Zeros(1);
  return b.str();
}

// LinkInfo with a local base path in both 8-bit and UTF-16 form.
std::string LinkInfo(const std::string& target) {
  // 0x24 is 36 bytes: the nine 4-byte fields written below, up to and including the two offsets of
  // the UTF-16 strings.
  constexpr uint32_t kHeaderSize = 0x24;
  std::string volume = VolumeId();
  std::string basePath = target + '\0';
  // The base path already holds the complete target, so the suffix that a reader appends to it is
  // empty, just a terminator.
  std::string suffix(1, '\0');
  std::string basePathUnicode = Utf16LeBytes(Utf8ToUtf16(target)) + std::string(2, '\0');
  std::string suffixUnicode(2, '\0');
  // Offsets count from the start of this block, each adding the size of the part before it. For
  // "C:\a.exe" they are 36, 53, 62, 63 and 81, and the total is 83.
  uint32_t volumeAt = kHeaderSize;
  uint32_t baseAt = volumeAt + Size32(volume.size());
  uint32_t suffixAt = baseAt + Size32(basePath.size());
  uint32_t baseUnicodeAt = suffixAt + Size32(suffix.size());
  uint32_t suffixUnicodeAt = baseUnicodeAt + Size32(basePathUnicode.size());
  uint32_t total = suffixUnicodeAt + Size32(suffixUnicode.size());
  TBytes b;
  b.U32(total).U32(kHeaderSize).U32(1 /* VolumeIDAndLocalBasePath */).U32(volumeAt).U32(baseAt).U32(0);
  b.U32(suffixAt).U32(baseUnicodeAt).U32(suffixUnicodeAt);
  // The parts must follow in the order in which the offsets were computed.
  b.Raw(volume).Raw(basePath).Raw(suffix).Raw(basePathUnicode).Raw(suffixUnicode);
  return b.str();
}

// A StringData entry: count of UTF-16 units, then the units.
std::string CountedString(const std::string& text) {
  std::u16string units = Utf8ToUtf16(text);
  TBytes b;
  // The count field has 16 bits, so count and text are both cut at 0xFFFF units and always agree.
  // There is no terminator: "a" gives 01 00 61 00.
  b.U16(static_cast<uint16_t>(std::min<size_t>(units.size(), 0xFFFF)));
  b.Raw(Utf16LeBytes(units.substr(0, 0xFFFF)));
  return b.str();
}

// PropertyStoreDataBlock holding System.AppUserModel.ID as VT_LPWSTR.
std::string AppIdBlock(const std::string& appId) {
  std::u16string units = Utf8ToUtf16(appId);
  std::string characters = Utf16LeBytes(units) + std::string(2, '\0');
  // Pads the terminated text to a multiple of four bytes. "Ab" takes 6 bytes with its terminator
  // and gets 2 more; the outer expression "% 4" adds nothing when the length already fits.
  characters.append((4 - characters.size() % 4) % 4, '\0');
  TBytes value;
  // Sizes include their own field and the padding. For "Ab" the value takes 17 + 8 = 25 bytes, the
  // storage 53 and the whole block 65.
  uint32_t valueSize = Size32(4 + 4 + 1 + 2 + 2 + 4 + characters.size());
  value.U32(valueSize).U32(kAppUserModelIdProperty).Zeros(1).U16(kVtLpwstr).U16(0);
  // The length counts UTF-16 units with the terminator but without the padding, so "Ab" gives 3.
  value.U32(Size32(units.size() + 1)).Raw(characters);
  TBytes storage;
  uint32_t storageSize = Size32(4 + 4 + 16 + value.size() + 4);
  // The closing zero ends the list of values in this storage; the one written after the storage
  // below ends the list of storages.
  storage.U32(storageSize).U32(kPropertyStorageVersion).Raw(kAppUserModelFormatId).Raw(value.str()).U32(0);
  TBytes block;
  block.U32(Size32(8 + storage.size() + 4)).U32(kPropertyStoreSignature).Raw(storage.str()).U32(0);
  return block.str();
}

// The text of an ini file: UTF-16LE with its byte-order mark, or 8-bit text.
std::string DecodeIniText(const std::string& bytes) {
  if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE') {
    std::u16string units;
    // Starts behind the byte-order mark and ignores an odd last byte. The casts to unsigned char
    // in the loop keep bytes from 0x80 up from being sign-extended into the other half of the
    // unit.
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      units +=
          static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return Utf16ToUtf8(units);
  }
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return bytes.substr(3);
  return bytes;
}

std::vector<std::string> IniLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // A line break at the very end yields no extra empty line: "a\r\nb\r\n" gives "a" and "b". Since
  // the writer ends each line with a break, repeated updates do not make the file grow.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// Sets key=value in the section (names ignore case), adding what is missing.
void SetIniValue(std::vector<std::string>& lines, const std::string& section, const std::string& key,
                 const std::string& value) {
  std::string header = "[" + section + "]";
  size_t i = 0;
  while (i < lines.size() && !SameTextAscii(Trimmed(lines[i]), header)) ++i;
  if (i == lines.size()) {
    lines.push_back(header);
    lines.push_back(key + "=" + value);
    return;
  }
  // The section reaches to the next line that starts with a bracket, or to the end of the file.
  size_t end = i + 1;
  while (end < lines.size() && Trimmed(lines[end]).rfind('[', 0) != 0) ++end;
  for (size_t j = i + 1; j < end; ++j) {
    size_t equals = lines[j].find('=');
    if (equals != std::string::npos && SameName(Trimmed(lines[j].substr(0, equals)), key)) {
      // Replaced in place, so the order of entries stays and setting the same key again does not
      // add a second one.
      lines[j] = key + "=" + value;
      return;
    }
  }
  // After the section's last entry, before any blank lines that end it.
  size_t at = end;
  while (at > i + 1 && Trimmed(lines[at - 1]).empty()) --at;
  // With the lines "[A]", "x=1", a blank one and "[B]", a new key of section A goes in at index 2,
  // directly after "x=1".
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), key + "=" + value);
}

// The HRESULT of a Windows error code, as the shell reports it.
int HResultFromError(int code) {
  // Puts the code into the low 16 bits of a failure value of the Windows facility: error 5 becomes
  // 0x80070005, while 0 stays success.
  return code == 0 ? 0 : static_cast<int>(0x80070000u | (static_cast<uint32_t>(code) & 0xFFFF));
}

}  // namespace

void ParseIconLocation(const std::string& icon, std::string& file, int& index) {
  size_t comma = icon.find(',');
  file = icon.substr(0, comma);
  // A negative index is kept, so "app.exe,-101" gives -101; text that is not a number gives 0.
  index = comma == std::string::npos ? 0 : std::atoi(icon.c_str() + comma + 1);
}

std::string BuildShellLink(const TShellLinkData& link) {
  uint32_t flags = lfHasLinkInfo | lfIsUnicode;
  if (!link.workingFolder.empty()) flags |= lfHasWorkingDir;
  if (!link.arguments.empty()) flags |= lfHasArguments;
  if (!link.iconFile.empty()) flags |= lfHasIconLocation;
  TBytes b;
  // 0x4C is the size of the fixed header, 76 bytes, which ends with the reserved fields before
  // LinkInfo.
  b.U32(0x4C).Raw(kLinkClsid).U32(flags).U32(link.fileAttributes);
  b.U64(0).U64(0).U64(0);  // creation, access and write times: unknown
  b.U32(link.fileSize).U32(static_cast<uint32_t>(link.iconIndex)).U32(kShowNormal);
  b.U16(0).U16(0).U32(0).U32(0);  // hot key, reserved
  b.Raw(LinkInfo(link.target));
  // These strings carry no tags: a reader knows them only by the flags and by this order, working
  // folder, arguments, icon.
  if (flags & lfHasWorkingDir) b.Raw(CountedString(link.workingFolder));
  if (flags & lfHasArguments) b.Raw(CountedString(link.arguments));
  if (flags & lfHasIconLocation) b.Raw(CountedString(link.iconFile));
  // No flag announces this block. A reader recognises it by its size and signature and goes on
  // until the terminal block.
  if (!link.appId.empty()) b.Raw(AppIdBlock(link.appId));
  b.U32(0);  // terminal block
  return b.str();
}

bool CreateShellLink(TMachine& machine, const std::string& linkPath, const std::string& target,
                     const std::string& workingFolder, const std::string& appId, int nameResourceId,
                     const std::string& nameResourceModule, const std::string& icon, const std::string& arguments) {
  machine.Trace().TraceWrite(tkDetail, "create link: " + ExtractFileName(linkPath));
  // An internet shortcut is already a link file, so it is copied rather than wrapped: for the link
  // path "C:\x\Site.lnk" the copy becomes "C:\x\Site.url".
  if (SameTextAscii(ExtractFileExt(target), ".url")) {
    ForceFolder(machine, ExtractFileFolder(linkPath));
    return CopyFileLogged(machine, target, ChangeFileExt(linkPath, ".url"));
  }
  TShellLinkData link;
  link.target = target;
  link.arguments = arguments;
  link.workingFolder = workingFolder;
  if (!icon.empty()) ParseIconLocation(icon, link.iconFile, link.iconIndex);
  // Shortcut identities exist from Windows 8 (6.2) on.
  if (!appId.empty() && IsWindowsVersionAtLeast(6, 2)) link.appId = appId;
  // A target that does not exist leaves attributes and size at 0, and the shortcut is written all
  // the same.
  if (FolderExists(machine, target)) {
    link.fileAttributes = kFileAttributeDirectory;
  } else if (FileExists(machine, target)) {
    link.fileAttributes = kFileAttributeArchive;
    link.fileSize = static_cast<uint32_t>(FileSize(machine, target));
  }
  ForceFolder(machine, ExtractFileFolder(linkPath));
  bool saved = WriteMachineFile(machine, linkPath, BuildShellLink(link));
  if (!saved) {
    machine.Trace().TraceWriteF(tkValue, "save link failed -%d", HResultFromError(MachineLastError()));
    return false;
  }
  // The result is not passed on: once the shortcut is saved, a failure to record its name still
  // returns true.
  if (!nameResourceModule.empty()) SetLocalizedLinkName(machine, linkPath, nameResourceModule, nameResourceId);
  return true;
}

bool SetLocalizedLinkName(TMachine& machine, const std::string& linkPath, const std::string& resourceModule,
                          int resourceId) {
  std::string iniPath = ExtractFileFolder(linkPath) + "desktop.ini";
  std::vector<std::string> lines = IniLines(DecodeIniText(ReadMachineFile(machine, iniPath)));
  // The minus sign marks the number as a resource id, so module "m.dll" with id 7 is stored as
  // "@m.dll,-7".
  SetIniValue(lines, "LocalizedFileNames", ExtractFileName(linkPath),
              Format("@%s,-%d", resourceModule.c_str(), resourceId));
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // The shell keeps desktop.ini as UTF-16LE with a byte-order mark.
  return WriteMachineFile(machine, iniPath, "\xFF\xFE" + Utf16LeBytes(Utf8ToUtf16(text)));
}

}  // namespace velmora

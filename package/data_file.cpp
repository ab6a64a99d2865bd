/*
 * Opens the 7z archive that starts at an offset inside a package file, reads its first item as a
 * list of names and sizes, and cuts the second item into files by those sizes. A connection must
 * come first; Process then reads the list and either extracts or only walks it. During extraction
 * the bytes run from the plug-in through TSReader and a write-behind stream into TFileSplitStream,
 * which asks the file handler for each target. An error with one file is counted and the run goes
 * on, while damage found during extraction throws EDamagedData.
 */
#include "package/data_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <exception>

#include "base/cancel_token.h"
#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "package/descriptor.h"
#include "package/long_range_reader.h"
#include "package/package_connector.h"
#include "package/package_file.h"
#include "package/password_buffer.h"
#include "package/sevenzip_password.h"
#include "package/sevenzip_streams.h"
#include "package/write_behind_stream.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/machine.h"
#include "platform/machine/transaction.h"

#ifndef VELMORA_PASSWORD_TEXT
#error "VELMORA_PASSWORD_TEXT must be set by the build"
#endif

namespace velmora {

using namespace sevenzip;

namespace {

// The items are found by position, not by name, so both indexes must agree with the order in which
// the archive writer adds them.
constexpr uint32_t kFileListIndex = 0;
// What waits to be written behind the decoding: two long-range blocks.
constexpr size_t kWriteBehindBytes = size_t(16) << 20;
constexpr uint32_t kContentsIndex = 1;

// An empty folder gives the bare name, and a folder ending in either kind of slash gets no second
// one: "C:\App" and "a.txt" give "C:\App\a.txt". A leading backslash of the name is kept, unlike
// in JoinWinPath.
std::string JoinWindowsPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  char last = folder.back();
  return last == '\\' || last == '/' ? folder + name : folder + "\\" + name;
}

// Answers the plug-in during one item's extraction: the stream for the
// wanted item, its operation result and the password. Never lets an
// exception through.
class TExtractCallback final : public TPasswordExtractCallback {
 public:
  // Keeps references only, so the data file and the stream must outlive the Extract call.
  TExtractCallback(TDataFile& dataFile, TStream& stream, uint32_t index)
      : dataFile_(dataFile), stream_(stream), index_(index) {}

  HRESULT GetStream(uint32_t index, ISequentialOutStream** stream, int32_t askMode) override {
    if (!stream) return hrInvalidArgument;
    *stream = nullptr;
    // The wanted item's result counts whatever the plug-in asks for it.
    wanted_ = index == index_;
    // In a test or skip mode the plug-in can report success although no byte was delivered. The
    // flag lets ExtractItem turn such a result into orUnavailable.
    if (wanted_ && askMode != amExtract) notExtracted_ = true;
    try {
      // Items the plug-in passes on the way (solid blocks) get no stream.
      if (askMode != amExtract || index != index_) return hrOk;
      // A cancel that came before the item started ends the whole Extract call.
      if (dataFile_.Aborted()) return hrAbort;
      auto* adapter = new TOutStreamAdapter(&stream_, false, dataFile_.Machine().Trace());
      adapter->AddRef();
      *stream = adapter;
      return hrOk;
    } catch (const std::exception& error) {
      TraceQuietly(std::string("GetStream: ") + error.what());
    } catch (...) {
      TraceQuietly("GetStream: unknown error");
    }
    // The plug-in still gets hrOk with no stream; the failure travels through StreamFailed(),
    // which ExtractItem checks after the call.
    streamFailed_ = true;
    return hrOk;
  }

  HRESULT PrepareOperation(int32_t) override { return hrOk; }

  // The call names no item, so wanted_, set by the latest GetStream, tells whose result this is.
  // It is cleared afterwards so that a further result without a new GetStream is not taken for the
  // wanted item's.
  HRESULT SetOperationResult(int32_t result) override {
    try {
      if (!wanted_) return hrOk;
      wanted_ = false;
      reported_ = true;
      dataFile_.SetOperationResult(result);
      return hrOk;
    } catch (const std::exception& error) {
      TraceQuietly(std::string("SetOperationResult: ") + error.what());
    } catch (...) {
      TraceQuietly("SetOperationResult: unknown error");
    }
    return hrOk;
  }

  // The package key: the first 224 bytes of PasswordBuffer.
  HRESULT CryptoGetTextPassword(BSTR* password) override {
    if (!password) return hrInvalidArgument;
    // PasswordBuffer() must already hold the package's key, so DecodeDescriptor has to run before
    // an item is extracted.
    TPasswordUnits key = PasswordUnitsFromBytes(PasswordBuffer(), kPasswordBufferSize);
    *password = MakeKeyBstr(key);
    // The local copy is wiped as soon as the plug-in's own text has been made from it.
    key.fill(0);
    return *password ? hrOk : hrOutOfMemory;
  }

  bool Reported() const { return reported_; }
  // The wanted item's bytes did not reach the stream.
  bool StreamFailed() const { return streamFailed_ || notExtracted_; }

 private:
  // Runs inside catch blocks of calls that must not throw, so an error of the trace itself is
  // swallowed.
  void TraceQuietly(const std::string& text) noexcept {
    try {
      dataFile_.Machine().Trace().TraceError(text, 0);
    } catch (...) {
    }
  }

  TDataFile& dataFile_;
  TStream& stream_;
  uint32_t index_;
  bool wanted_ = false;
  bool notExtracted_ = false;
  bool reported_ = false;
  bool streamFailed_ = false;
};

// The plug-in decrypts and decodes in threads of its own, independent LZMA2
// blocks side by side. Its calls into our streams still come one at a time,
// in order, while Extract runs, though not always on the calling thread.
bool SetDecoderThreads(IInArchive& archive, uint32_t threads) {
  TComPtr<ISetProperties> setter;
  if (archive.QueryInterface(IID_ISetProperties, setter.OutVoid()) != hrOk || !setter) return false;
  const wchar_t* names[] = {L"mt", L"mtf"};
  // Both values are held inline, a number and a boolean, so nothing has to be cleared after the
  // call.
  TPropVariant values[2] = {};
  SetUInt32(values[0], threads);
  SetBool(values[1], false);
  return setter->SetProperties(names, values, 2) == hrOk;
}

// A size of a method text: "24" is 2^24 bytes, "12k", "3m", "1g" are KiB, MiB,
// GiB. False for other text.
bool ParseCoderSize(std::string_view text, uint64_t& bytes) {
  uint64_t value = 0;
  // The conversion stops at the first character that is not a digit, which leaves the unit: "12k"
  // gives the value 12 and the unit "k", hence 12 << 10 = 12288 bytes.
  auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || rest == text.data()) return false;
  const std::string_view unit(rest, size_t(text.data() + text.size() - rest));
  int shift = -1;
  if (unit.empty()) {
    // A bare number is an exponent, and shifting a 64-bit value by 64 or more is undefined, so 63
    // is the largest accepted.
    if (value > 63) return false;
    bytes = uint64_t(1) << value;
    return true;
  }
  if (unit == "b") shift = 0;
  if (unit == "k") shift = 10;
  if (unit == "m") shift = 20;
  if (unit == "g") shift = 30;
  // An unknown unit leaves the shift at -1 and is refused before it is used for shifting. The
  // second test stops overflow: for "g" the limit is 2^34 - 1, so 17179869184g is refused.
  if (shift < 0 || value > (UINT64_MAX >> shift)) return false;
  bytes = value << shift;
  return true;
}

}  // namespace

// Returns the largest memory size that one coder of the method text names, not the sum. "LZMA2:24
// 7zAES:19" gives 2^24 bytes, or 16 MiB, because only LZMA, LZMA2 and PPMD sizes are looked at.
// The result is 0 when no such size can be read.
uint64_t CoderMemoryOfMethod(std::string_view method) {
  // Coders are separated by blanks, their settings by ":".
  auto split = [](std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0; start <= text.size();) {
      const size_t end = std::min(text.find(separator, start), text.size());
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return parts;
  };
  uint64_t largest = 0;
  for (std::string_view coder : split(method, ' ')) {
    const std::vector<std::string_view> parts = split(coder, ':');
    uint64_t bytes = 0;
    const std::string name = UpperAscii(std::string(parts[0]));
    if ((name == "LZMA" || name == "LZMA2") && parts.size() > 1 && ParseCoderSize(parts[1], bytes))
      largest = std::max(largest, bytes);
    // PPMD carries its memory in a setting that may stand at any place after the name, so all are
    // searched: "PPMD:o6:mem24" gives 2^24 bytes.
    if (name == "PPMD")
      for (size_t i = 1; i < parts.size(); ++i)
        if (parts[i].starts_with("mem") && ParseCoderSize(parts[i].substr(3), bytes))
          largest = std::max(largest, bytes);
  }
  return largest;
}

uint64_t DecoderThreadBytes(uint64_t dictionaryBytes) {
  // The packed input is read in buffers of 256 KiB: one more than a block.
  return 2 * std::max<uint64_t>(dictionaryBytes, uint64_t(1) << 20) + (uint64_t(256) << 10);
}

// Divides the budget by the need of one thread and caps the result at the processor count: 64 MiB
// at 4.25 MiB each fits 15 threads, so 8 processors give 8. The result is at least 1 even when the
// budget is too small for one thread, and zero arguments cause neither a division by zero nor an
// inverted range.
uint32_t DecoderThreadsWithin(uint64_t budgetBytes, uint32_t processors, uint64_t threadBytes) {
  const uint64_t fitting = budgetBytes / std::max<uint64_t>(threadBytes, 1);
  return uint32_t(std::clamp<uint64_t>(fitting, 1, std::max<uint32_t>(processors, 1)));
}

// ---- file list ----

std::vector<TArchiveFileEntry> ParseFileList(std::string_view text) {
  // Each line is "name,size". Cutting at the last comma lets a name contain commas: "a,b.txt,120"
  // is the file "a,b.txt" of 120 bytes.
  std::vector<TArchiveFileEntry> entries;
  size_t position = 0;
  while (position < text.size()) {
    size_t end = text.find('\n', position);
    std::string_view line =
        text.substr(position, end == std::string_view::npos ? std::string_view::npos : end - position);
    position = end == std::string_view::npos ? text.size() : end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first empty line ends the list; text after it is not looked at.
    if (line.empty()) break;
    size_t comma = line.rfind(',');
    std::string_view sizeText = comma == std::string_view::npos ? line : line.substr(comma + 1);
    // Tested before the entry is added, so a list of exactly kMaxArchiveFiles passes. The limits
    // throw EDamagedData, while a bad number below throws ESetupError, and ReadFileList handles
    // the two differently.
    if (entries.size() == kMaxArchiveFiles)
      throw EDamagedData(Format("its file list holds more than %zu files", kMaxArchiveFiles));
    // The position of the last comma is also the length of the name.
    if (comma != std::string_view::npos && comma > kMaxArchiveNameLength)
      throw EDamagedData(
          Format("its file list holds a name of %zu characters (at most %zu)", comma, kMaxArchiveNameLength));
    TArchiveFileEntry entry;
    // A line without a comma is read as a size with an empty name. Such an entry is refused later,
    // but its size still counts when the contents are cut.
    if (comma != std::string_view::npos) entry.name = std::string(line.substr(0, comma));
    auto [rest, error] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), entry.size);
    // The whole text must be used up as a number, so "12x" and " 12" are both refused.
    if (sizeText.empty() || error != std::errc() || rest != sizeText.data() + sizeText.size())
      throw ESetupError(Format("'%s' is not a valid integer value", std::string(sizeText).c_str()));
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The splitter and WalkFileList both ask this before a handler sees the entry. An empty name is
// refused as well, since it would name the folder itself.
bool IsSafeArchiveName(std::string_view name) { return !name.empty() && StaysBelowItsFolder(name); }

// ---- extract-all handler ----

std::optional<TArchiveFileTarget> TExtractAllHandler::BeginArchiveFile(TDataFile&, const TArchiveFileEntry& entry) {
  // Names are noted here at the start and in completed_ at the end, so a name found only in seen_
  // was begun but not finished, or only listed.
  seen_.push_back(entry.name);
  size_t slash = entry.name.find_last_of("\\/");
  TArchiveFileTarget target;
  // The last slash of either kind divides the name: "sub\a.txt" below "C:\Out" gives the folder
  // "C:\Out\sub" and the file "a.txt".
  target.folder = slash == std::string::npos ? folder_ : JoinWindowsPath(folder_, entry.name.substr(0, slash));
  target.fileName = slash == std::string::npos ? entry.name : entry.name.substr(slash + 1);
  return target;
}

void TExtractAllHandler::EndArchiveFile(TDataFile&, const TArchiveFileEntry& entry, const TArchiveFileTarget&) {
  // Reached only after the file has been closed without an error, see FinishCurrent.
  completed_.push_back(entry.name);
}

// ---- splitter ----

TFileSplitStream::TFileSplitStream(const std::vector<TArchiveFileEntry>& files, TDataFile& dataFile)
    : files_(files), dataFile_(dataFile) {}

// A file whose bytes did not all arrive is not left half written.
TFileSplitStream::~TFileSplitStream() { file_.Discard(); }

// Cuts the incoming bytes at the listed sizes, whatever the size of the chunks. With files of 5
// and 3 bytes, one write of 10 fills both, counts 2 as excess and still returns 10. A return value
// below the count means that the run was stopped.
size_t TFileSplitStream::Write(const void* data, size_t count) {
  if (dataFile_.Stopped()) return 0;
  // The first file is begun only when data arrives, or by Finish, so creating the stream touches
  // neither the handler nor the disk.
  if (!started_) {
    started_ = true;
    StartNext();
  }
  const char* bytes = static_cast<const char*>(data);
  size_t left = count;
  while (left > 0) {
    if (!current_) {
      // Everything listed is complete: the rest stays unconsumed (counted).
      excess_ += left;
      break;
    }
    // A step never crosses the end of the current file; the loop takes the rest for the next one.
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, remaining_));
    // When no file is open, because it was refused, declined or could not be created, its bytes
    // are still counted off below. Otherwise the next file would start with bytes of this one.
    if (file_.IsOpen() && !file_.WriteAll(std::string_view(bytes, n))) {
      std::string path = JoinWindowsPath(target_.folder, target_.fileName);
      dataFile_.Machine().Trace().TraceError(
          Format("Cannot write %s: %s", path.c_str(), MachineLastErrorText().c_str()), 0);
      // Only this file is given up: unless the run has stopped, its remaining bytes are counted
      // down as usual.
      file_.Discard();
      dataFile_.AddFailedFile();
      // A machine that takes no more files ends the extraction here.
      if (dataFile_.Stopped()) return 0;
    }
    remaining_ -= n;
    bytes += n;
    left -= n;
    if (remaining_ == 0) {
      FinishCurrent();
      // A cancel takes effect between files: no further file is started.
      if (dataFile_.Aborted()) return count - left;
      StartNext();
    }
  }
  return count;
}

// Empty contents may cause no Write at all, yet the list can still hold empty files. An empty
// write starts the first entry, and StartNext runs through those that follow.
void TFileSplitStream::Finish() {
  if (!started_) Write(nullptr, 0);
}

// Begins entries until one needs bytes. Entries of size 0 are opened and finished right here,
// because Write acts only on arriving bytes and would not complete them. Leaving the loop with
// current_ false means that the list is used up.
void TFileSplitStream::StartNext() {
  while (next_ < files_.size()) {
    const TArchiveFileEntry& entry = files_[next_++];
    current_ = true;
    remaining_ = entry.size;
    dataFile_.SetCurrentArchiveName(entry.name);
    if (!IsSafeArchiveName(entry.name)) {
      dataFile_.Machine().Trace().TraceError(
          Format("Refused archive name outside the destination: %s", entry.name.c_str()), 0);
      dataFile_.AddFailedFile();
    } else if (IArchiveFileHandler* handler = dataFile_.FileHandler()) {
      // A handler that returns no target declines the file; its bytes are then passed over without
      // being written.
      if (auto target = handler->BeginArchiveFile(dataFile_, entry)) OpenTarget(*target);
    }
    if (remaining_ > 0) return;
    FinishCurrent();
  }
  current_ = false;
}

// Counts every entry whose bytes have gone by, including refused, declined and failed ones. The
// count therefore shows how far the contents reached, not how many files were written.
void TFileSplitStream::FinishCurrent() {
  // StartNext has already moved next_ on, so the entry being finished is the one before it.
  const TArchiveFileEntry& entry = files_[next_ - 1];
  current_ = false;
  ++completed_;
  if (!file_.IsOpen()) return;
  CloseTarget();
  // CloseTarget empties the name when closing failed, so the handler hears only of files that were
  // closed properly.
  if (!target_.fileName.empty()) {
    if (IArchiveFileHandler* handler = dataFile_.FileHandler()) handler->EndArchiveFile(dataFile_, entry, target_);
  }
  target_ = {};
}

// Each failure is traced, counts as one failed file and leaves no file open, so Write passes over
// the bytes. target_ is set only after the file is open.
void TFileSplitStream::OpenTarget(const TArchiveFileTarget& target) {
  TMachine& machine = dataFile_.Machine();
  std::string path = JoinWindowsPath(target.folder, target.fileName);
  // A folder is remembered only after it was created, so after a failure the next file in it tries
  // again.
  if (!createdFolders_.count(target.folder)) {
    if (!CreateFolders(machine, target.folder)) {
      machine.Trace().TraceError(
          Format("Cannot create folder %s: %s", target.folder.c_str(), MachineLastErrorText().c_str()), 0);
      dataFile_.AddFailedFile();
      return;
    }
    createdFolders_.insert(target.folder);
  }
  // Replacing a file checks that no running program uses it; the set of
  // files in use is read once per run, when the first existing file is met.
  if (!inUse_ && FileExists(machine, path)) inUse_ = std::make_unique<TInUseSnapshot>(TInUseSnapshot::Take());
  if (!file_.Open(machine, path, omCreateAlways, inUse_.get())) {
    machine.Trace().TraceError(Format("Cannot create file %s: %s", path.c_str(), MachineLastErrorText().c_str()), 0);
    dataFile_.AddFailedFile();
    return;
  }
  target_ = target;
}

void TFileSplitStream::CloseTarget() {
  // Closing can reveal that written data did not reach the file, so it counts as a write error.
  if (!file_.Close()) {
    std::string path = JoinWindowsPath(target_.folder, target_.fileName);
    dataFile_.Machine().Trace().TraceError(Format("Cannot write %s: %s", path.c_str(), MachineLastErrorText().c_str()),
                                           0);
    dataFile_.AddFailedFile();
    target_.fileName.clear();
  }
}

// ---- data file ----

TDataFile::TDataFile(TMachine& machine) : machine_(machine), passwordText_(VELMORA_PASSWORD_TEXT) {}

// Either the public flag or the cancel token is enough.
bool TDataFile::Aborted() const { return abort || (cancel_ && cancel_->Cancelled()); }

// Wider than Aborted(): a source that cannot be read or a machine that refuses further work also
// ends the run. Process relies on the difference, as only a cancel is no failure there.
bool TDataFile::Stopped() const { return Aborted() || SourceFailed() || MachineRefusal(machine_) != mrNone; }

namespace {

// What the plug-in's result says of the data, in words.
std::string DamageText(const char* what, HRESULT result, int32_t operationResult) {
  // The operation result is considered only when the call itself succeeded; otherwise the call's
  // code is the one to report.
  if (result != hrOk) return Format("%s cannot be read (%d)", what, result);
  switch (operationResult) {
    case orWrongPassword:
      return "it cannot be decrypted: the key does not fit";
    case orDataError:
      return Format("%s do not decode (a data error)", what);
    case orCrcError:
      return Format("%s fail their check (a CRC error)", what);
    case orUnexpectedEnd:
      return Format("%s end too early", what);
    case orUnsupportedMethod:
      return Format("%s use a method that cannot be decoded", what);
    default:
      return Format("%s cannot be extracted (%d)", what, operationResult);
  }
}

}  // namespace

TDataFile::~TDataFile() { Disconnect(); }

bool TDataFile::Exists() { return PackageFileExists(machine_, path_); }

bool TDataFile::Connect(bool extract) { return ConnectAt(offset_, extract); }

// Drops an earlier connection first, so a failed attempt leaves the object disconnected. A package
// file that cannot be opened or positioned is traced and gives false, whereas an exception from
// DecodeDescriptor goes on to the caller.
bool TDataFile::ConnectAt(int64_t offset, bool extract) {
  Disconnect();
  std::unique_ptr<TStream> input;
  try {
    input = std::make_unique<TPackageFileStream>(machine_, path_);
    input->Seek(offset, soBeginning);
  } catch (const std::exception& error) {
    machine_.Trace().TraceWrite(tkValue, error.what());
    return false;
  }
  extract_ = extract;
  if (extract) DecodeDescriptor(descriptorText_, true, true);
  return OpenArchive(std::move(input));
}

// Takes over the input, already positioned at the start of the archive. archive_ is set only on
// the last step, so every failure leaves the data file unconnected.
bool TDataFile::OpenArchive(std::unique_ptr<TStream> input) {
  ITraceLog& trace = machine_.Trace();
  if (!EnsurePluginLoaded(trace)) {
    trace.TraceWrite(tkValue, PluginUnavailableMessage());
    return false;
  }
  TComPtr<IInArchive> archive;
  HRESULT result = CreateObjectTarget()(&CLSID_Format7z, &IID_IInArchive, archive.OutVoid());
  if (result != hrOk || !archive) {
    trace.TraceWrite(tkValue, Format("Cannot create the archive object: %d", result));
    return false;
  }
  // One thread until an item's coders are known (ExtractItem).
  if (!SetDecoderThreads(*archive.Get(), 1)) {
    trace.TraceWrite(tkValue, "The archive object refused its settings");
    return false;
  }
  auto stream = Hold(new TInStreamAdapter(input.release(), true, trace));
  // A search limit of 0 makes the plug-in accept the archive only where the stream stands, instead
  // of searching for a signature further on.
  const uint64_t maxStart = 0;
  result = archive->Open(stream.Get(), &maxStart, nullptr);
  uint32_t items = 0;
  if (result == hrOk) archive->GetNumberOfItems(&items);
  // Both the file list and the contents must be there, so fewer than two items count as a failed
  // open.
  if (result != hrOk || items < 2) {
    trace.TraceWrite(tkValue, Format("Cannot open the data file archive: %d, %u item(s)", result, items));
    archive->Close();
    return false;
  }
  archive_ = std::move(archive);
  return true;
}

void TDataFile::SetDescriptorText(const std::string& text) { descriptorText_ = text; }

// May be called repeatedly, as ConnectAt and the destructor do. The archive is closed before its
// reference is dropped, so that it lets go of the input stream.
void TDataFile::Disconnect() {
  if (!archive_) return;
  archive_->Close();
  archive_.Reset();
}

void TDataFile::UsePasswordText(const std::string&) {}

// Compares what the archive declares with the limits before anything is decoded, so an excessive
// demand is refused before its memory is allocated. Returns the coder memory, from which
// ExtractItem works out the threads, or 0 when the archive names no method.
uint64_t TDataFile::CheckItemLimits(uint32_t index) {
  TPropVariant value{};
  // A missing size passes this test; the capped output stream in ReadFileList still catches a list
  // that turns out too long.
  if (archive_->GetProperty(index, kpidSize, &value) == hrOk && value.vt == vtUi8 && index == kFileListIndex &&
      value.uhVal > kMaxFileListBytes)
    Damaged(Format("its file list is larger than %zu MiB", kMaxFileListBytes >> 20));
  ClearPropVariant(value);
  if (archive_->GetProperty(index, kpidMethod, &value) != hrOk || value.vt != vtBstr) return 0;
  // The text is copied first, because clearing the value frees it.
  const std::string method = BstrToUtf8(value.bstrVal);
  ClearPropVariant(value);
  const uint64_t memory = CoderMemoryOfMethod(method);
  if (memory > kMaxCoderMemory)
    Damaged(Format("its archive's coders (%s) want %llu MiB of memory, more than the %llu MiB a package may use",
                   method.c_str(), static_cast<unsigned long long>(memory >> 20),
                   static_cast<unsigned long long>(kMaxCoderMemory >> 20)));
  return memory;
}

// Two results come back: the return value tells whether the call worked, and operationResult_
// tells what became of the item. Callers must check both, since a wrong key or damaged data can
// leave the call itself at hrOk.
HRESULT TDataFile::ExtractItem(uint32_t index, TStream& stream) {
  const uint64_t coderMemory = CheckItemLimits(index);
  // The contents decode on as many threads as their blocks fit the budget;
  // the small file list on one.
  decoderThreads_ =
      index == kContentsIndex ? DecoderThreadsWithin(decoderBudget_, ProcessorCount(), DecoderThreadBytes(coderMemory)) : 1;
  // The setting stays with the archive object, so it is renewed for each item before Extract.
  if (!SetDecoderThreads(*archive_.Get(), decoderThreads_)) return hrFail;
  if (index == kContentsIndex)
    machine_.Trace().TraceWriteF(tkValue, "Decoding on %u thread(s), %llu MiB of coder memory", decoderThreads_,
                                 static_cast<unsigned long long>(coderMemory >> 20));
  // Cleared so that a result of the previous item cannot be mistaken for this one's.
  operationResult_ = 0;
  auto callback = Hold(new TExtractCallback(*this, stream, index));
  // One index is requested with test mode off, so the wanted item is to be delivered, not merely
  // checked.
  HRESULT result = archive_->Extract(&index, 1, 0, callback.Get());
  // An item that reported no result was not extracted.
  if (result == hrOk && (!callback->Reported() || callback->StreamFailed()) && operationResult_ == 0)
    operationResult_ = orUnavailable;
  return result;
}

// Needs an open connection. The counters are reset on each run, but the outcome has to be read
// from several places: an exception, the failed flag and the number of failed files.
void TDataFile::Process() {
  if (!archive_) throw ESetupError("The data file is not connected");
  // Connect decodes the descriptor only for extraction; a run that only lists gets its key here.
  DecodeDescriptor(descriptorText_, true, true);
  failedCount_ = 0;
  completedFiles_ = 0;
  missingFiles_ = 0;
  // Set in advance, so that an early return or an exception leaves the run marked as failed.
  processFailed_ = true;
  if (!ReadFileList()) return;
  if (extract_)
    ExtractContents();
  else
    WalkFileList();
  // A listing that got this far has succeeded, and a cancel is not a failure. A finished
  // extraction has already cleared the flag in ExtractContents.
  if (!extract_ || Aborted()) processFailed_ = false;
}

// Tries the key and the list without extracting files. It replaces an existing connection and ends
// disconnected, so Connect is needed again before Process.
bool TDataFile::CheckFileList() {
  if (!ConnectAt(offset_ + OffsetOfEnclosingSetup(), false)) {
    machine_.Trace().TraceError("Cannot open the data file " + path_, 0);
    return false;
  }
  bool read = false;
  try {
    DecodeDescriptor(descriptorText_, true, true);  // the key of the list
    read = ReadFileList();
  } catch (const EDamagedData&) {
    // Recorded where it was found.
  } catch (const std::exception& error) {
    machine_.Trace().TraceError(Format("Cannot read the file list of %s: %s", path_.c_str(), error.what()), 0);
  }
  Disconnect();
  return read;
}

void TDataFile::Damaged(const std::string& detail) { Refused("The data file is damaged: " + detail); }

// When the package itself is known to be corrupt, that message replaces the detail, which would
// only be a consequence. The cause is traced here, so whoever catches EDamagedData need not trace
// it again.
void TDataFile::Refused(const std::string& message) {
  const std::string cause = packageCorrupt_ && packageCorrupt_() ? std::string(kCorruptSetupMessage) : message;
  machine_.Trace().TraceError(cause, 0);
  throw EDamagedData(cause);
}

// Fills files_ and sets fileListRead_ only at the very end, so the flag vouches for a complete
// list. When extracting, a bad list throws EDamagedData; when only listing, a failed extraction of
// the item is traced and gives false.
bool TDataFile::ReadFileList() {
  files_.clear();
  fileListRead_ = false;
  TMemoryOutputStream list(kMaxFileListBytes);
  HRESULT result = ExtractItem(kFileListIndex, list);
  // Asked before the extraction result, so that a list over the limit gets its own message and not
  // that of the extraction it broke off.
  if (list.Overflowed()) Damaged(Format("its file list is larger than %zu MiB", kMaxFileListBytes >> 20));
  if (result != hrOk || operationResult_ != 0) {
    // A stopped run says nothing about the data, so it is not reported as damage.
    if (Stopped()) return false;
    // The list is the first item the key opens: what does not decode there,
    // in a package read as it was written, was sealed with another key.
    if (result == hrOk && (operationResult_ == orDataError || operationResult_ == orCrcError)) {
      const std::string message = Format(
          "The data file cannot be decrypted: the key of its descriptor does not open its file list (7-Zip reports a "
          "%s error)",
          operationResult_ == orDataError ? "data" : "CRC");
      if (extract_) Refused(message);
      machine_.Trace().TraceError(message, 0);
    } else if (extract_) {
      Damaged(DamageText("the lines of its file list", result, operationResult_));
    } else {
      machine_.Trace().TraceError(Format("Extract failed: %d", result != hrOk ? result : operationResult_), 0);
    }
    return false;
  }
  try {
    files_ = ParseFileList(list.Bytes());
  } catch (const EDamagedData& error) {
    // Parsing knows only the detail; Damaged adds the common wording and the trace entry.
    Damaged(error.what());
  } catch (const std::exception& error) {
    machine_.Trace().TraceWrite(tkError, std::string("File list: ") + error.what());
    // Listing passes the original error on to its caller; extraction reports it as damage to the
    // package.
    if (!extract_) throw;
    Damaged(std::string("its file list does not decode: ") + error.what());
  }
  fileListRead_ = true;
  return true;
}

void TDataFile::ExtractContents() {
  auto splitter = std::make_unique<TFileSplitStream>(files_, *this);
  // The reader owns the write-behind stream, which in turn owns the splitter. The plain references
  // stay valid as long as the reader lives, to the end of this method.
  TFileSplitStream& split = *splitter;
  // The files are written behind the decoding: the plug-in's threads go on
  // with the next blocks meanwhile.
  auto behind = std::make_unique<TWriteBehindStream>(std::move(splitter), kWriteBehindBytes);
  TWriteBehindStream& writes = *behind;
  TSReader reader(std::move(behind));
  HRESULT result = ExtractItem(kContentsIndex, reader);
  // The splitter works behind the decoder, so its counters mean something only after the waiting
  // bytes are written.
  writes.Drain();
  // The reader's own finding comes first, being more exact than the plug-in's result.
  if (!reader.DamageText().empty()) Damaged(reader.DamageText());
  // Runs only after a clean extraction, so contents that failed to decode do not lead to empty
  // files being created.
  if (result == hrOk && operationResult_ == 0) split.Finish();
  completedFiles_ = split.CompletedCount();
  // With 10 files listed and 7 passed, 3 are missing. Files that could not be written are not
  // among them, as they count as completed here.
  missingFiles_ = files_.size() - completedFiles_;
  ITraceLog& trace = machine_.Trace();
  // The failed flag stays set on this path; Process clears it afterwards if the cause was a
  // cancel.
  if (Stopped()) {
    trace.TraceWrite(tkValue, Format("Extraction aborted after %zu file(s)", completedFiles_));
    return;
  }
  // Damaged contents end the operation: they are not one file's error.
  if (result != hrOk || operationResult_ != 0) Damaged(DamageText("its contents", result, operationResult_));
  // Ending inside a block is damage even when each listed file got its bytes; the message then
  // names 1 file instead of 0.
  if (missingFiles_ > 0 || !reader.AtBlockBoundary())
    Damaged(Format("it ended before %zu listed file(s)", std::max<size_t>(missingFiles_, 1)));
  // Bytes after the last listed file are left unread, as other builders may
  // append them; the trace tells how many.
  if (split.ExcessBytes() > 0)
    trace.TraceWrite(tkValue, Format("The data file holds %llu byte(s) more than its file list describes",
                                     static_cast<unsigned long long>(split.ExcessBytes())));
  processFailed_ = false;
}

// Shows each entry to the handler without creating anything: the returned target is ignored and
// EndArchiveFile is not called.
void TDataFile::WalkFileList() {
  for (const TArchiveFileEntry& entry : files_) {
    if (Aborted()) break;
    currentArchiveName_ = entry.name;
    if (!IsSafeArchiveName(entry.name)) {
      machine_.Trace().TraceError(Format("Refused archive name outside the destination: %s", entry.name.c_str()), 0);
      AddFailedFile();
      continue;
    }
    if (fileHandler_) fileHandler_->BeginArchiveFile(*this, entry);
  }
}

std::string TDataFile::GetDescriptorXml() { return DecodeDescriptor(descriptorText_, false, true); }

// Reads the list through a connection without extraction and with no file handler set, so no file
// is written.
std::vector<TArchiveFileEntry> ListDataFileNames(TMachine& machine, const std::string& windowsPath, int64_t offset,
                                                 const std::string& descriptorText) {
  // Tools that inspect packages run on the build host: without a resource of
  // their own they use its installed plug-in.
  RegisterPlugin(HostPluginImage);
  TDataFile dataFile(machine);
  dataFile.SetPath(windowsPath);
  dataFile.SetOffset(static_cast<int32_t>(offset));
  dataFile.SetDescriptorText(descriptorText);
  if (!dataFile.Connect(false)) throw ESetupError("Cannot open the data file " + windowsPath);
  dataFile.Process();
  // Process can return without an exception although the list was not read, so the flag is checked
  // before the files are handed out.
  if (!dataFile.FileListRead()) throw ESetupError("Cannot read the file list of " + windowsPath);
  return dataFile.Files();
}

}  // namespace velmora

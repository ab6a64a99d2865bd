#include "package/download.h"

#include <algorithm>
#include <cstring>

#include "base/text.h"
#include "base/trace_log.h"
#include "package/data_file.h"
#include "package/descriptor.h"
#include "platform/machine/digest.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

// Bounds how long a waiting reader goes without asking aborting_ again, since a stopping session
// does not signal stored_ by itself.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
constexpr auto kPauseStep = std::chrono::milliseconds(20);

bool DigestMatches(const std::string& bytes, const TChunkDigest& expected) {
  const std::string digest = ComputeDigest(dkMd5, bytes);
  return digest.size() == expected.size() && std::memcmp(digest.data(), expected.data(), expected.size()) == 0;
}

}  // namespace

std::string DownloadErrorText(int error) {
  switch (error) {
    case deNone:
      return "no error";
    case deDigest:
      return "a chunk did not match its digest";
    case deSeek:
      return "the local file could not be positioned";
    case deWrite:
      return "the local file could not be written";
    default:
      return HttpErrorText(error);
  }
}

// ---- the download thread ----

TDownloadThread::TDownloadThread(TMachine& machine, IDownloadHost* host, std::function<bool()> aborting,
                                 TDownloadTarget target, TDownloadSettings settings)
    : machine_(machine),
      host_(host),
      aborting_(std::move(aborting)),
      target_(std::move(target)),
      settings_(std::move(settings)),
      blocksPerChunk_(std::max<uint32_t>(target_.chunkSize / kDownloadBlockSize, 1)) {
  if (!settings_.transport) settings_.transport = MakeHttpTransport(HttpSettingsFromEnvironment());
  queue_.resize(target_.digests.size());
  for (uint32_t i = 0; i < queue_.size(); ++i) queue_[i] = i;
  blocksReported_.assign(queue_.size(), 0);
  CheckLocalFile();
}

TDownloadThread::~TDownloadThread() {
  Stop();
  Wait();
}

// Runs in the constructor, before the thread exists, and so uses queue_ and file_ without the
// lock. A failure is kept in failed_ instead of being thrown; Start then launches no thread.
void TDownloadThread::CheckLocalFile() {
  if (!file_.Open(machine_, target_.localPath, omOpenAlways)) {
    machine_.Trace().TraceError(
        Format("Cannot open the download file %s: %s", target_.localPath.c_str(), MachineLastErrorText().c_str()), 0);
    failed_ = true;
    return;
  }
  const int64_t size = file_.Size();
  if (size > int64_t(target_.totalSize) && !file_.Truncate(target_.totalSize)) {
    machine_.Trace().TraceError(
        Format("Cannot cut the download file %s: %s", target_.localPath.c_str(), MachineLastErrorText().c_str()), 0);
    failed_ = true;
    return;
  }
  std::string bytes;
  for (uint32_t chunk = 0; chunk < target_.digests.size(); ++chunk) {
    const int64_t offset = int64_t(chunk) * target_.chunkSize;
    if (offset >= size) break;  // every later chunk reads short and fails
    bytes.resize(target_.chunkSize);
    // Shrinks to what was read, so that a short last chunk is hashed at its true length: of 2.5
    // MiB in 1 MiB chunks, chunk 2 yields 524,288 bytes.
    bytes.resize(file_.ReadAt(offset, bytes.data(), bytes.size()));
    if (!DigestMatches(bytes, target_.digests[chunk])) continue;
    queue_.erase(std::find(queue_.begin(), queue_.end(), chunk));
    ReportRemainingBlocks(chunk);
  }
}

void TDownloadThread::Start() {
  if (thread_.joinable()) return;
  if (failed_) {
    std::lock_guard guard(lock_);
    ended_ = true;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

void TDownloadThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TDownloadThread::Stop() {
  stop_ = true;
  stored_.notify_all();
}

std::vector<uint32_t> TDownloadThread::Queue() const {
  std::lock_guard guard(lock_);
  return queue_;
}

// The caller holds lock_, which is not recursive, so this must not lock as Queue() does.
bool TDownloadThread::Queued(uint32_t chunk) const {
  return std::find(queue_.begin(), queue_.end(), chunk) != queue_.end();
}

namespace {

// A ranged request kept open: it serves the chunks that follow the last one
// read from it.
struct TOpenRequest {
  uint64_t next = 0;  // the offset of its next byte
  uint64_t lastUse = 0;
  std::unique_ptr<IHttpConnection> connection;
};

// Three requests stay open, so that the download's own order, the reader's
// way through the archive and its look at the archive's end each keep their
// request instead of opening new ones (every request closed early has sent
// bytes nobody reads). When a fourth is needed, one at the end of the file
// or else the one unused the longest goes.
constexpr size_t kOpenRequests = 3;

// Requests at the end of the file order first, then those with the lower lastUse. In a 10 MiB
// file, a request at 10 MiB with use 9 goes before one at 4 MiB with use 3.
std::vector<TOpenRequest>::iterator LeastUseful(std::vector<TOpenRequest>& requests, uint64_t totalSize) {
  return std::min_element(requests.begin(), requests.end(), [totalSize](const TOpenRequest& a, const TOpenRequest& b) {
    const bool aDone = a.next >= totalSize, bDone = b.next >= totalSize;
    return aDone != bDone ? aDone : a.lastUse < b.lastUse;
  });
}

}  // namespace

// Each pass tries the front chunk once. The lock is held at the top of the loop and at every
// continue and break, and released for the question, the pause and the transfer. A new exit path
// must retake it first, because ended_ is set under it after the loop.
void TDownloadThread::Run() {
  ITraceLog& trace = machine_.Trace();
  std::unique_lock lock(lock_);
  int attempts = 0;
  std::vector<TOpenRequest> requests;
  uint64_t uses = 0;
  int lastError = deNone;
  std::string bytes;
  const THttpStopQuery stop = [this] { return Stopping(); };
  while (true) {
    if (++attempts > kDownloadAttemptsBeforeQuestion) {
      lock.unlock();
      const bool retry = !Stopping() && host_ && host_->DownloadRetryQuestion();
      lock.lock();
      if (!retry) {
        // A stop also leaves retry false, but does not count as a failure.
        if (!Stopping()) {
          failed_ = true;
          RecordFailure(lastError);
        }
        break;
      }
      // A new count of ten starts with this attempt.
      attempts = 1;
    }
    if (queue_.empty() || Stopping()) break;
    // The chunk stays at the front while it is fetched: readers see it as not yet stored, and
    // ReadDownloaded inserts behind it.
    const uint32_t chunk = queue_.front();
    const uint64_t offset = uint64_t(chunk) * target_.chunkSize;
    lock.unlock();
    if (attempts > 1) PauseBeforeRetry();
    if (Stopping()) {
      lock.lock();
      break;
    }
    auto request = std::find_if(requests.begin(), requests.end(),
                                [offset](const TOpenRequest& open) { return open.next == offset; });
    if (request == requests.end()) {
      int error = kHttpOk;
      THttpRequest asked{target_.address, offset, Format("%s?e=%d", target_.address.c_str(), lastError)};
      std::unique_ptr<IHttpConnection> connection = settings_.transport->Open(asked, stop, error);
      if (!connection) {
        lock.lock();
        if (Stopping()) break;
        lastError = error;
        trace.TraceWriteF(tkValue, error == kHttpFailedInit ? "InternetOpen - %d" : "InternetOpenURL - %d", error);
        continue;
      }
      if (requests.size() >= kOpenRequests) requests.erase(LeastUseful(requests, target_.totalSize));
      requests.push_back(TOpenRequest{offset, 0, std::move(connection)});
      // Taken anew, since erase and push_back invalidate iterators.
      request = requests.end() - 1;
    }
    request->lastUse = ++uses;
    const bool open = ReadChunk(request->connection, chunk, bytes, lastError);
    lock.lock();
    // Must precede the digest check: a read cut short by a stop also returns true, and its partial
    // bytes would pass for a bad chunk.
    if (Stopping()) break;
    if (!open) {
      requests.erase(request);
      continue;
    }
    if (!DigestMatches(bytes, target_.digests[chunk])) {
      trace.TraceWrite(tkValue, "InvalidHash");
      requests.erase(request);
      lastError = deDigest;
      continue;
    }
    if (!StoreChunk(chunk, bytes, lastError)) {
      // The request has moved past this chunk: the retry asks again.
      requests.erase(request);
      continue;
    }
    request->next = bytes.size() < target_.chunkSize ? target_.totalSize : offset + target_.chunkSize;
    // Must leave the queue before the requests are sifted. In a file of 2.5 MiB the short last
    // chunk sets next to 2,621,440, which divides to chunk 2; were that still queued, the finished
    // request would be kept.
    queue_.erase(std::find(queue_.begin(), queue_.end(), chunk));
    // A request whose next chunk is stored already would only send bytes
    // nobody reads (two requests met, or the data ended).
    std::erase_if(requests, [this](const TOpenRequest& open) { return !Queued(uint32_t(open.next / target_.chunkSize)); });
    stored_.notify_all();
    attempts = 0;
    // Calls the host with the lock held, so AddDownloadBlock must not call back into Queue() or
    // ReadDownloaded.
    ReportRemainingBlocks(chunk);
  }
  ended_ = true;
  stored_.notify_all();
  lock.unlock();
  requests.clear();
}

void TDownloadThread::PauseBeforeRetry() {
  const auto until = std::chrono::steady_clock::now() + settings_.retryPause;
  while (!Stopping() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(kPauseStep);
}

bool TDownloadThread::ReadChunk(std::unique_ptr<IHttpConnection>& connection, uint32_t chunk, std::string& bytes,
                                int& lastError) {
  bytes.resize(target_.chunkSize);
  size_t filled = 0;
  while (filled < bytes.size() && !Stopping()) {
    const size_t want = std::min<size_t>(kDownloadBlockSize, bytes.size() - filled);
    int error = kHttpOk;
    const size_t n = connection->Read(bytes.data() + filled, want, error);
    filled += n;
    if (n > 0) ReportBlock(chunk);
    if (error != kHttpOk) {
      if (error == kHttpStopped) break;
      lastError = error;
      machine_.Trace().TraceWriteF(tkValue, "InternetReadFile - %d", error);
      connection.reset();
      return false;
    }
    if (n < want) break;  // the server ended the data
  }
  bytes.resize(filled);
  return true;
}

bool TDownloadThread::StoreChunk(uint32_t chunk, const std::string& bytes, int& lastError) {
  const int64_t offset = int64_t(chunk) * target_.chunkSize;
  if (file_.WriteAt(offset, bytes)) return true;
  // A position the file cannot take (beyond a file-size limit) is a seek
  // error; anything else a write error.
  if (MachineLastError() == kErrorInvalidParameter || MachineLastError() == kErrorFileTooLarge) {
    machine_.Trace().TraceWrite(tkValue, "File Seek Error");
    lastError = deSeek;
  } else {
    machine_.Trace().TraceWrite(tkValue, "File Write Error");
    lastError = deWrite;
  }
  return false;
}

// The cap keeps retries from counting twice: if five of eight blocks were reported before a
// failure, the retry reports its first three reads and the rest add nothing.
void TDownloadThread::ReportBlock(uint32_t chunk) {
  if (blocksReported_[chunk] >= blocksPerChunk_) return;
  ++blocksReported_[chunk];
  if (host_) host_->AddDownloadBlock();
}

// Brings every stored chunk to the same count. With 1 MiB chunks, a last chunk of 524,288 bytes
// reports four blocks while it is read and four here.
void TDownloadThread::ReportRemainingBlocks(uint32_t chunk) {
  while (blocksReported_[chunk] < blocksPerChunk_) ReportBlock(chunk);
}

void TDownloadThread::RecordFailure(int lastError) {
  machine_.Trace().TraceError(Format("Download of %s failed after %d attempts in a row: %s (%d)",
                                     target_.address.c_str(), kDownloadAttemptsBeforeQuestion,
                                     DownloadErrorText(lastError).c_str(), lastError),
                              0);
}

// Waits for one chunk at a time, so a later chunk moves up only after the one before it is stored.
// The lock is let go between chunks and during waits. A stop or failure gives 0 even if part of
// the range is present.
size_t TDownloadThread::ReadDownloaded(uint64_t position, void* buffer, size_t count) {
  if (count == 0 || target_.chunkSize == 0) return 0;
  const uint64_t first = position / target_.chunkSize;
  const uint64_t last = (position + count - 1) / target_.chunkSize;
  for (uint64_t index = first; index <= last; ++index) {
    std::unique_lock lock(lock_);
    if (Stopping() || failed_) return 0;
    auto place = std::find(queue_.begin(), queue_.end(), index);
    if (place == queue_.end()) continue;  // stored already, or beyond the end
    // The front chunk is the one being fetched and the second is next already, so neither gains
    // from a move.
    if (place - queue_.begin() > 1) {
      queue_.erase(place);
      queue_.insert(queue_.begin() + 1, uint32_t(index));
    }
    while (Queued(uint32_t(index))) {
      // ended_ covers a thread that has gone while the chunk is still queued: nobody would fetch
      // it any more.
      if (Stopping() || failed_ || ended_) return 0;
      stored_.wait_for(lock, kPollInterval);
    }
  }
  std::lock_guard guard(lock_);
  if (position >= target_.totalSize) return 0;
  const size_t wanted = size_t(std::min<uint64_t>(count, target_.totalSize - position));
  return file_.ReadAt(int64_t(position), buffer, wanted);
}

// ---- the stream ----

size_t TDownloadStream::Read(void* data, size_t count) {
  const size_t n = thread_.ReadDownloaded(position_, data, count);
  position_ += n;
  return n;
}

// Offsets count from the start of the remote file, even for a stream opened at startOffset_. From
// the end, -32 in a file of 1,000 bytes gives 968. A position past the end is accepted; reads
// there return 0.
int64_t TDownloadStream::Seek(int64_t offset, TSeekOrigin origin) {
  const int64_t base = origin == soBeginning ? 0
                       : origin == soCurrent ? int64_t(position_)
                       : origin == soEnd     ? int64_t(thread_.TotalSize())
                                             : -1;
  if (base < 0 || (offset < 0 && base < -offset)) throw ESetupError(kDownloadStreamMessage);
  position_ = uint64_t(base + offset);
  return int64_t(position_);
}

size_t TDownloadStream::Write(const void*, size_t) { throw ESetupError(kDownloadStreamMessage); }

// ---- the remote data file ----

TRemoteDataFile::~TRemoteDataFile() {
  // Stopping first frees a reader that waits for a chunk. Unlike Disconnect, this does not wait
  // for the rest of the file or raise EDownloadAborted.
  if (download_) download_->Stop();
  TDataFile::Disconnect();
  download_.reset();
}

// Refuses separators, the colon and the dot names, which could lead to another directory or drive.
// The cast lets UTF-8 bytes from 0x80 through, which a signed char would put below 0x20.
bool TRemoteDataFile::IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return c == '\\' || c == '/' || c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

TDownloadTarget TRemoteDataFile::Target() const {
  return TDownloadTarget{Address(), path_, totalSize_, chunkSize_, digests_};
}

// The abort query captures this, so the download must not outlive the data file. The constructor
// hashes the local file on the calling thread, before the new thread starts.
std::unique_ptr<TDownloadThread> TRemoteDataFile::StartDownload() {
  auto download = std::make_unique<TDownloadThread>(
      machine_, downloadHost_, [this] { return Aborted(); }, Target(), downloadSettings_);
  download->Start();
  return download;
}

bool TRemoteDataFile::Connect(bool extract) {
  if (!extract || !downloadEnabled_) return TDataFile::Connect(extract);
  Disconnect();
  download_ = StartDownload();
  extract_ = true;
  DecodeDescriptor(descriptorText_, true, true);
  const bool opened = OpenArchive(std::make_unique<TDownloadStream>(*download_, startOffset_));
  if (opened && !download_->Failed()) return true;
  // Comes before the reset because the archive's stream refers to the download. Stop spares
  // fetching the rest, and Failed() is read after Wait, when the thread can no longer change it.
  TDataFile::Disconnect();
  download_->Stop();
  download_->Wait();
  const bool failed = download_->Failed();
  download_.reset();
  if (failed && !Aborted()) throw EDownloadAborted();
  return false;
}

// Waits for the rest of the file instead of stopping the download, so the local copy gets
// completed unless the transfer fails or the session stops. The reset comes before the throw, so
// no ended download stays behind.
void TRemoteDataFile::Disconnect() {
  TDataFile::Disconnect();
  if (!download_) return;
  download_->Wait();
  const bool failed = download_->Failed();
  download_.reset();
  if (failed && !Aborted()) throw EDownloadAborted();
}

void TRemoteDataFile::FetchNow() {
  Disconnect();
  std::unique_ptr<TDownloadThread> download = StartDownload();
  download->Wait();
  if (download->Failed() && !Aborted()) throw EDownloadAborted();
}

bool TRemoteDataFile::SourceFailed() const { return download_ && download_->Failed(); }

}  // namespace velmora

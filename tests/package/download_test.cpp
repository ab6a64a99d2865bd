// The download thread against a real HTTP server on the loopback: fresh and
// resumed downloads, checked chunks, retries and the retry question, the
// reader jumping ahead, stalls and termination; and the download stream.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <optional>

#include "base/cancel_token.h"
#include "tests/package/download_fixture.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

// The fixture holds what has to outlive a download: the remote body, the host and the cancel
// token. Servers and threads are locals of the tests. A thread from NewThread keeps a pointer to
// host_ and a query bound to this fixture, so it must end before the fixture does.
class DownloadTest : public MachineTest {
 protected:
  // Chunk indices run from 0 to 5, and chunk 5 holds just 12345 bytes, so the ordinary cases also
  // cover a chunk that ends early.
  static constexpr uint32_t kSize = 5 * kChunk + 12345;  // six chunks, the last one short

  std::string LocalPath() { return ToWindowsPath(machine_, dir_ / "local.bin"); }
  std::string LocalBytes() { return ReadFileBytes(dir_ / "local.bin"); }

  // Builds a thread without starting it. Size and digests are taken from body_ at this moment, so
  // a test that wants another body must assign body_ first.
  std::unique_ptr<TDownloadThread> NewThread(TTestHttpServer& server, const std::string& path = "/remote.bin",
                                             std::chrono::milliseconds pause = 10ms,
                                             std::shared_ptr<IHttpTransport> transport = nullptr) {
    // The digests describe body_, not what the server sends, so bytes that the server damages or
    // shifts are noticed.
    TDownloadTarget target{server.Address(path), LocalPath(), uint32_t(body_.size()), kChunk,
                           RemoteChunkDigests(body_)};
    // The query reads cancel_ anew at each call, so a Cancel() after Start() still reaches the
    // running download.
    return std::make_unique<TDownloadThread>(machine_, &host_, [this] { return cancel_.Cancelled(); },
                                             std::move(target), TDownloadSettings{pause, std::move(transport)});
  }

  // Runs a download to its end.
  void Download(TTestHttpServer& server, std::chrono::milliseconds pause = 10ms) {
    // Waits for the end before returning, so the caller can compare the file, the requests and the
    // block count without racing the download.
    auto thread = NewThread(server, "/remote.bin", pause);
    thread->Start();
    thread->Wait();
    EXPECT_FALSE(thread->Failed());
  }

  std::string body_ = RemoteBody(kSize);
  TRecordingDownloadHost host_;
  TCancelToken cancel_;
};

// With no local file there is nothing to keep, so one request from byte 0 carries the six chunks
// in a row. The e in the referer is the last error, 0 before the first failure. The bytes sent
// equal the body's size because no chunk is fetched twice.
TEST_F(DownloadTest, AFreshDownloadFetchesEveryChunkWithOneRangedRequest) {
  TTestHttpServer server(body_);
  Download(server);

  EXPECT_EQ(LocalBytes(), body_);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_TRUE(server.Requests()[0].ranged);
  EXPECT_EQ(server.Requests()[0].start, 0u);
  EXPECT_EQ(server.Requests()[0].referer, server.Address() + "?e=0");
  EXPECT_EQ(server.BytesSent(), body_.size());
  // Every chunk counts eight blocks of 128 KiB, the short last one too.
  EXPECT_EQ(host_.blocks, 6 * 8);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(DownloadTest, AResumeFetchesOnlyTheMissingOrDamagedChunks) {
  // Gives the first bytes of the body, as many as keep says, with one bit flipped at byte 77 of
  // the chosen chunks. The length stays right, so the digest has to find the damage. Byte 77 of a
  // chosen chunk must lie within keep.
  auto damaged = [&](std::initializer_list<uint32_t> chunks, size_t keep) {
    std::string local = body_.substr(0, keep);
    for (uint32_t chunk : chunks) local[size_t(chunk) * kChunk + 77] ^= 1;
    return local;
  };
  // With 4 chunks and 5 bytes on disk, chunk 4 is incomplete, so the request starts at 4 * kChunk
  // and brings kChunk + 12345 bytes. With chunks 1 and 3 damaged, the response for chunk 1 is left
  // at the good chunk 2, and a second request starts at chunk 3. The server may have sent part of
  // chunk 2 by then, hence no exact count. A file that is too long is cut to the total size
  // without a request.
  struct TCase {
    const char* name;
    std::string local;
    std::vector<uint64_t> requests;  // range starts
    int64_t bytesSent;               // -1: not exact (a response left early)
  } cases[] = {
      {"the tail is missing", body_.substr(0, 4 * kChunk + 5), {4ull * kChunk}, int64_t(kSize - 4 * kChunk)},
      {"the last chunks are damaged", damaged({4, 5}, kSize), {4ull * kChunk}, int64_t(kSize - 4 * kChunk)},
      {"chunks in the middle are damaged", damaged({1, 3}, kSize), {1ull * kChunk, 3ull * kChunk}, -1},
      {"the file is complete", body_, {}, 0},
      {"the file is longer than the total size", body_ + std::string(70000, 'x'), {}, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir_ / "local.bin", c.local);
    TTestHttpServer server(body_);
    // host_ serves the whole table, so its count starts again here; otherwise the second case
    // would see 96 blocks instead of 48.
    host_.blocks = 0;
    Download(server);
    EXPECT_EQ(LocalBytes(), body_);
    EXPECT_EQ(server.RangeStarts(), c.requests);
    if (c.bytesSent >= 0) {
      EXPECT_EQ(server.BytesSent(), uint64_t(c.bytesSent));
    }
    // Chunks found good on disk count as progress too: 48 blocks even where no request was made.
    EXPECT_EQ(host_.blocks, 6 * 8);
  }
  // InvalidHash lines stand for fetched chunks that failed their digest; damage found in the local
  // file is not traced that way.
  EXPECT_EQ(CountLines(trace_, "InvalidHash"), 0u);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

// The server spoils chunk 2 three times. The first request runs from byte 0 into the bad chunk,
// the next two start at chunk 2 and get it bad again, and the fourth gets it right and goes on to
// the end. Three failures stay below the ten that bring up the retry question, which host_ would
// answer with no.
TEST_F(DownloadTest, AChunkFailingItsDigestThreeTimesIsFetchedAgainAfterPauses) {
  TTestHttpServer server(body_);
  server.DamageChunk(2, kChunk, 3);
  Download(server, 1500ms);

  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_EQ(CountLines(trace_, "InvalidHash"), 3u);
  const std::vector<TServedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].referer, server.Address() + "?e=0");
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].start, 2ull * kChunk) << i;
    // The code of a chunk whose digest did not match is -1.
    EXPECT_EQ(requests[i].referer, server.Address() + "?e=-1") << i;
    // This is a lower bound, since the time to transfer a chunk comes on top of the pause.
    EXPECT_GE(requests[i].time - requests[i - 1].time, 1500ms) << i;
  }
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

// Three good chunks are on disk, so the request asks for byte 3 * kChunk, but the answer starts at
// byte 0 and the download has to pass over the chunks in front. If it took the first bytes for
// chunk 3, the digest would fail and leave an InvalidHash line, which is why their absence is
// checked.
TEST_F(DownloadTest, AServerThatIgnoresRangesGivesTheRightBytes) {
  WriteFileBytes(dir_ / "local.bin", body_.substr(0, 3 * kChunk));
  TTestHttpServer server(body_);
  server.IgnoreRanges(true);
  Download(server);

  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_EQ(server.RangeStarts(), std::vector<uint64_t>{3ull * kChunk});
  EXPECT_EQ(CountLines(trace_, "InvalidHash"), 0u);
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(DownloadTest, FailedRequestsAndCutResponsesAreRetriedWithTheLastErrorInTheReferer) {
  TTestHttpServer server(body_);
  // Chunk 0 arrives whole and is stored, but of chunk 1 come just 1000 bytes. The retry starts at
  // kChunk, not at kChunk + 1000: a chunk is stored whole or fetched again.
  server.CutNextResponseAfter(kChunk + 1000);
  Download(server);

  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_EQ(server.RangeStarts(), (std::vector<uint64_t>{0, kChunk}));
  // The connection closed inside chunk 1: a failed read, libcurl's code 18.
  EXPECT_EQ(CountLines(trace_, "InternetReadFile - 18"), 1u);
  EXPECT_EQ(server.Requests()[1].referer, server.Address() + "?e=18");

  // Two refusals in a row, then success. The trace is shared with the first half of the test, but
  // the lines counted there have another text, so the counts do not mix.
  TTestHttpServer refusing(body_);
  refusing.RefuseNextRequests(2, 404);
  // The file is complete by now and would need no request at all.
  std::filesystem::remove(dir_ / "local.bin");
  Download(refusing);
  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_EQ(CountLines(trace_, "InternetOpenURL - 404"), 2u);
  EXPECT_EQ(refusing.Requests()[1].referer, refusing.Address() + "?e=404");
  EXPECT_EQ(refusing.Requests()[2].referer, refusing.Address() + "?e=404");
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

TEST_F(DownloadTest, TenFailedAttemptsInARowAskWhetherToRetry) {
  // Twelve refusals and a yes give ten failures, the question, two more failures and a success: 13
  // requests but one question, since the yes restarts the count. A host without answers says no,
  // and the download ends as failed after ten requests. Nine refusals stop one short of the
  // question, and the tenth request succeeds.
  struct TCase {
    const char* name;
    std::deque<bool> answers;
    int refused;
    bool failed;
    int questions;
  } cases[] = {
      {"retry accepted", {true}, 12, false, 1},
      {"retry refused", {}, 100, true, 1},
      {"ninth failure, then success", {}, 9, false, 0},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a local file and with a server and host of its own, so that
    // requests and questions count from zero.
    std::filesystem::remove(dir_ / "local.bin");
    TTestHttpServer server(body_);
    server.RefuseNextRequests(c.refused);
    TRecordingDownloadHost host(c.answers);
    std::vector<size_t> requestsAtQuestion;
    // Runs inside DownloadRetryQuestion before the answer is given, so it records how many
    // requests were served up to that moment. The vector is read after Wait().
    host.onQuestion = [&] { requestsAtQuestion.push_back(server.Requests().size()); };
    TDownloadTarget target{server.Address(), LocalPath(), kSize, kChunk, RemoteChunkDigests(body_)};
    TDownloadThread thread(machine_, &host, {}, target, TDownloadSettings{1ms, nullptr});
    // trace_ gathers errors over the whole table, so each case compares with the count it began
    // with.
    const size_t errorsBefore = trace_.RecordedErrors().size();
    thread.Start();
    thread.Wait();

    EXPECT_EQ(thread.Failed(), c.failed);
    EXPECT_EQ(host.questions, c.questions);
    // The question comes before the eleventh attempt, and an accepted one
    // starts a new count of ten.
    for (size_t asked : requestsAtQuestion) EXPECT_EQ(asked, 10u);
    if (c.failed) {
      EXPECT_EQ(server.Requests().size(), 10u);
      // Ten failed attempts give one recorded error, for the download as a whole. Failures that
      // are followed by a success record none, as the other branch checks.
      ASSERT_EQ(trace_.RecordedErrors().size(), errorsBefore + 1);
      EXPECT_NE(trace_.RecordedErrors().back().find("HTTP status 503 (503)"), std::string::npos)
          << trace_.RecordedErrors().back();
    } else {
      EXPECT_EQ(server.Requests().size(), size_t(c.refused) + 1);
      EXPECT_EQ(LocalBytes(), body_);
      EXPECT_EQ(trace_.RecordedErrors().size(), errorsBefore);
    }
  }
}

TEST_F(DownloadTest, ALocalFileThatCannotTakeAChunkIsAFailedAttempt) {
  // A file size limit of two chunks: storing the third one fails.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Going past the file size limit raises SIGXFSZ, which by default ends the process. With the
  // signal ignored, the system call fails instead and the download gets an error it can handle.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // The hard limit is left alone, so the old soft limit can be set again without privileges.
  // Chunks 0 and 1 fill the new limit exactly, and chunk 2 is the first that does not fit.
  limited.rlim_cur = 2 * kChunk;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  TTestHttpServer server(body_);
  TRecordingDownloadHost host({true});
  // The question comes after ten failures and lifts the limit, so the attempt that follows the yes
  // can store its chunk.
  host.onQuestion = [&] { ::setrlimit(RLIMIT_FSIZE, &saved); };
  TDownloadTarget target{server.Address(), LocalPath(), kSize, kChunk, RemoteChunkDigests(body_)};
  TDownloadThread thread(machine_, &host, {}, target, TDownloadSettings{1ms, nullptr});
  thread.Start();
  thread.Wait();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The limit and the signal's handling belong to the whole process, so both go back before the
  // checks and before other tests run.
  std::signal(SIGXFSZ, previous);

  EXPECT_FALSE(thread.Failed());
  EXPECT_EQ(LocalBytes(), body_);
  // Ten failures and none after the limit was lifted. The retries start at chunk 2 because the
  // first two chunks were stored, and -2 is the code of this error.
  EXPECT_EQ(CountLines(trace_, "File Seek Error"), 10u);
  EXPECT_EQ(host.questions, 1);
  const std::vector<TServedRequest> requests = server.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[1].start, 2ull * kChunk);
  EXPECT_EQ(requests[1].referer, server.Address() + "?e=-2");
}

// /dev/full can be opened and positioned but refuses writes, so this test reaches the write error,
// where the size limit shows up as a seek error. Nothing is stored, so the retries start at byte 0
// again and carry the code -3. host_ has no answers, so the tenth failure ends the download.
TEST_F(DownloadTest, ALocalFileThatCannotBeWrittenIsAFailedAttempt) {
  // A full device takes no byte.
  std::filesystem::create_symlink("/dev/full", dir_ / "local.bin");
  TTestHttpServer server(body_);
  auto thread = NewThread(server, "/remote.bin", 1ms);
  thread->Start();
  thread->Wait();
  EXPECT_TRUE(thread->Failed());
  EXPECT_EQ(CountLines(trace_, "File Write Error"), 10u);
  EXPECT_EQ(host_.questions, 1);
  const std::vector<TServedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 10u);
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].start, 0u) << i;
    EXPECT_EQ(requests[i].referer, server.Address() + "?e=-3") << i;
  }
  ASSERT_FALSE(trace_.RecordedErrors().empty());
  EXPECT_NE(trace_.RecordedErrors().back().find("the local file could not be written (-3)"), std::string::npos)
      << trace_.RecordedErrors().back();
}

// Requests through libcurl, except that the first ones cannot be set up.
class TFailingSetupTransport : public IHttpTransport {
 public:
  explicit TFailingSetupTransport(int failures) : failures_(failures) {}
  // Returns null and sets error for the first calls, which is how a transport says that it has no
  // connection. Later calls pass their arguments on unchanged and behave as with libcurl alone.
  std::unique_ptr<IHttpConnection> Open(const THttpRequest& request, const THttpStopQuery& stop, int& error) override {
    if (failures_ > 0) {
      --failures_;
      error = kHttpFailedInit;
      return nullptr;
    }
    return real_->Open(request, stop, error);
  }

 private:
  int failures_;
  std::shared_ptr<IHttpTransport> real_ = MakeHttpTransport();
};

// The two failed setups happen before anything is sent, so the server sees a single request. They
// count as failed attempts all the same: the referer of that request carries their code, 2.
TEST_F(DownloadTest, ATransferThatCannotBeSetUpIsAFailedAttempt) {
  TTestHttpServer server(body_);
  auto thread = NewThread(server, "/remote.bin", 1ms, std::make_shared<TFailingSetupTransport>(2));
  thread->Start();
  thread->Wait();
  EXPECT_FALSE(thread->Failed());
  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_EQ(CountLines(trace_, "InternetOpen - 2"), 2u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].referer, server.Address() + "?e=2");
}

TEST_F(DownloadTest, TheReaderJumpingAheadHasItsChunkFetchedNext) {
  // Has to come before NewThread, which takes the size and the digests from body_.
  body_ = RemoteBody(8 * kChunk);
  TTestHttpServer server(body_);
  server.Pace(15ms);  // about a quarter of a second per chunk
  auto thread = NewThread(server);
  thread->Start();
  // The 5000 bytes lie inside chunk 7, so the read waits for that chunk alone and not for the ones
  // before it.
  const uint64_t position = 7ull * kChunk + 1000;
  std::string bytes(5000, '\0');
  ASSERT_EQ(thread->ReadDownloaded(position, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(bytes, body_.substr(position, bytes.size()));

  // The chunk being fetched was finished, then the reader's chunk came next
  // from a request of its own; the chunks between still wait.
  const std::vector<uint64_t> starts = server.RangeStarts();
  ASSERT_GE(starts.size(), 2u);
  EXPECT_EQ(starts[0], 0u);
  EXPECT_EQ(starts[1], 7ull * kChunk);
  // Of chunks 1 to 6 at least five must still be queued; one may have left the queue since the
  // read returned.
  const std::vector<uint32_t> queue = thread->Queue();
  EXPECT_EQ(std::count(queue.begin(), queue.end(), 7u), 0);
  EXPECT_GE(queue.size(), 5u);
  server.Pace(0ms);
  thread->Wait();
  EXPECT_EQ(LocalBytes(), body_);
  // The download went on with its first request: it was kept open.
  EXPECT_EQ(server.RangeStarts(), (std::vector<uint64_t>{0, 7ull * kChunk}));
}

// The read starts in the middle of chunk 0 and is three chunks long, so it touches chunks 0 to 3
// and can return once those four are in.
TEST_F(DownloadTest, ReadsSpanningChunksWaitForEachOfThem) {
  TTestHttpServer server(body_);
  auto thread = NewThread(server);
  thread->Start();
  std::string bytes(3 * kChunk, '\0');
  ASSERT_EQ(thread->ReadDownloaded(kChunk / 2, bytes.data(), bytes.size()), bytes.size());
  EXPECT_EQ(bytes, body_.substr(kChunk / 2, bytes.size()));
  // The end of the file reads short; past it nothing.
  EXPECT_EQ(thread->ReadDownloaded(kSize - 10, bytes.data(), 100), 10u);
  EXPECT_EQ(thread->ReadDownloaded(kSize + 10, bytes.data(), 100), 0u);
  thread->Wait();
}

TEST_F(DownloadTest, AStalledConnectionIsAFailedAttempt) {
  TTestHttpServer server(body_);
  server.Stall(true);
  // The stall limit of 300 ms brings the timeout soon; 28 is libcurl's code for it.
  auto transport = MakeHttpTransport(THttpSettings{300ms, {}});
  auto thread = NewThread(server, "/remote.bin", 10ms, transport);
  thread->Start();
  // The headers may come before the stall or not: the open or the read fails.
  while (CountLines(trace_, " - 28") == 0) std::this_thread::sleep_for(20ms);
  // The server is released after a timeout was traced, so at least one attempt has failed. More
  // may have failed by then, hence the lower bound on the requests and the look at the last
  // referer.
  server.Stall(false);
  thread->Wait();
  EXPECT_FALSE(thread->Failed());
  EXPECT_EQ(LocalBytes(), body_);
  EXPECT_GE(server.Requests().size(), 2u);
  EXPECT_NE(server.Requests().back().referer.find("?e=28"), std::string::npos);
}

// A server that trickles a byte now and then never stalls, but sends less
// than the low speed: each attempt fails, and the ten attempts of the retry
// rule end the download.
TEST_F(DownloadTest, ATricklingServerFailsEveryAttemptAndTheRetryRuleEndsIt) {
  TTestHttpServer server(body_);
  // One byte every 50 ms is about 20 bytes a second, far below the 1000 demanded over 300 ms. The
  // stall limit of 30 s is not reached because bytes keep coming.
  server.Trickle(1, 50ms);
  TRecordingDownloadHost host({false});
  auto transport = MakeHttpTransport(THttpSettings{30s, {}, 1000, 300ms});
  TDownloadTarget target{server.Address(), LocalPath(), kSize, kChunk, RemoteChunkDigests(body_)};
  TDownloadThread thread(machine_, &host, {}, target, TDownloadSettings{1ms, transport});
  thread.Start();
  thread.Wait();
  server.Trickle(0, 0ms);
  EXPECT_TRUE(thread.Failed());
  EXPECT_EQ(host.questions, 1);
  // This 1000 is the error code of a transfer that is too slow, not the speed limit set above,
  // which has the same value.
  EXPECT_EQ(CountLines(trace_, " - 1000"), 10u);
  const std::vector<TServedRequest> requests = server.Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests.back().referer, server.Address() + "?e=1000");
  EXPECT_TRUE(test_.TraceHas("the server sent its data too slowly (1000)")) << trace_.GetErrorsText();
}

// A server fast enough for the low speed passes it, however long it takes.
TEST_F(DownloadTest, AServerAboveTheLowSpeedIsNotCutOff) {
  // 64 KiB in pieces of 4096 bytes every 20 ms are 16 pieces and take about 320 ms. That is longer
  // than the 100 ms over which the speed is judged, so the rule has time to act, and the speed is
  // about four times the 50000 bytes a second demanded. The transport is used directly, without a
  // download thread.
  TTestHttpServer server(body_.substr(0, 64 * 1024));
  server.Trickle(4096, 20ms);  // about 200 KB/s
  auto transport = MakeHttpTransport(THttpSettings{30s, {}, 50000, 100ms});
  int error = kHttpOk;
  auto connection = transport->Open(THttpRequest{server.Address(), 0, ""}, {}, error);
  ASSERT_TRUE(connection) << error;
  std::string bytes(64 * 1024, '\0');
  EXPECT_EQ(connection->Read(bytes.data(), bytes.size(), error), bytes.size());
  EXPECT_EQ(error, kHttpOk);
  EXPECT_EQ(bytes, body_.substr(0, 64 * 1024));
}

// Redirects that are not followed and answers that are not read, each said
// in words (not "HTTP status 302", not "Out of memory").
TEST_F(DownloadTest, RefusedRedirectsAndHugeHeadersAreSaidInWords) {
  TTestHttpServer server(body_);
  auto transport = MakeHttpTransport();
  struct TCase {
    const char* name;
    std::string redirectTo;  // for /redirect
    size_t header;
    int error;
    const char* text;
  } cases[] = {
      {"a redirect loop", server.Address("/redirect"), 0, kHttpRedirectLoop,
       "the server redirected more than 10 times (a redirect loop)"},
      {"a redirect to file://", "file:///etc/passwd", 0, kHttpRedirectScheme,
       "the server redirected to an address that is not http or https"},
      {"a redirect to ftp://", "ftp://127.0.0.1/remote.bin", 0, kHttpRedirectScheme,
       "the server redirected to an address that is not http or https"},
      {"a redirect to gopher://", "gopher://127.0.0.1/remote.bin", 0, kHttpRedirectScheme,
       "the server redirected to an address that is not http or https"},
      {"a header of 200 KB", "", 200 * 1024, kHttpHeaderTooLarge,
       "the server's answer has a header larger than a download reads (100 KB), or memory ran out"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both settings are given in each case, so an empty redirect or a zero header undoes what the
    // case before had set.
    server.RedirectTo(c.redirectTo);
    server.AddHugeHeader(c.header);
    int error = kHttpOk;
    // A case with a redirect target asks for /redirect, which in the loop case points back at
    // itself. The header case asks for the file.
    auto connection = transport->Open(
        THttpRequest{server.Address(c.redirectTo.empty() ? "/remote.bin" : "/redirect"), 0, ""}, {}, error);
    EXPECT_FALSE(connection);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(HttpErrorText(error), c.text);
  }
}

// A value is taken whole or not at all: 5k and 2.5 give the defaults, not 5 or 2. So do zero, a
// letter, a negative number and 86401, which is beyond the range.
TEST(HttpSettingsTest, TheEnvironmentShortensTheLimitsWithinRange) {
  struct TCase {
    const char* stall;
    const char* speed;
    const char* time;
    std::chrono::milliseconds stallTime;
    uint32_t lowSpeed;
    std::chrono::milliseconds lowSpeedTime;
  } cases[] = {
      {nullptr, nullptr, nullptr, kHttpDefaultStallTime, kHttpDefaultLowSpeed, kHttpDefaultLowSpeedTime},
      {"5", "100", "3", 5s, 100, 3s},
      {"0", "x", "-1", kHttpDefaultStallTime, kHttpDefaultLowSpeed, kHttpDefaultLowSpeedTime},
      {"86401", "5k", "2.5", kHttpDefaultStallTime, kHttpDefaultLowSpeed, kHttpDefaultLowSpeedTime},
  };
  for (const TCase& c : cases) {
    // Null removes the variable, so neither an earlier case nor the environment the tests were
    // started in shows through.
    auto set = [](const char* name, const char* value) {
      if (value)
        ::setenv(name, value, 1);
      else
        ::unsetenv(name);
    };
    set("VELMORA_DOWNLOAD_STALL_SECONDS", c.stall);
    set("VELMORA_DOWNLOAD_LOW_SPEED", c.speed);
    set("VELMORA_DOWNLOAD_LOW_SPEED_SECONDS", c.time);
    const THttpSettings settings = HttpSettingsFromEnvironment();
    EXPECT_EQ(settings.stallTime, c.stallTime);
    EXPECT_EQ(settings.lowSpeed, c.lowSpeed);
    EXPECT_EQ(settings.lowSpeedTime, c.lowSpeedTime);
  }
  // The environment belongs to the process, so the last case's values are removed before other
  // tests run.
  for (const char* name :
       {"VELMORA_DOWNLOAD_STALL_SECONDS", "VELMORA_DOWNLOAD_LOW_SPEED", "VELMORA_DOWNLOAD_LOW_SPEED_SECONDS"})
    ::unsetenv(name);
}

TEST_F(DownloadTest, TerminationEndsAStalledDownloadAndAWaitingReader) {
  TTestHttpServer server(body_);
  server.Stall(true);
  auto thread = NewThread(server);
  thread->Start();
  // The read blocks for chunk 3, which the stalled server does not deliver, so it needs a thread
  // of its own while the test cancels.
  auto reader = std::async(std::launch::async, [&] {
    char byte = 0;
    return thread->ReadDownloaded(3 * kChunk, &byte, 1);
  });
  while (server.Requests().empty()) std::this_thread::sleep_for(10ms);
  // A request has reached the server by now, so the cancel meets a transfer under way and not a
  // download that is yet to start.
  cancel_.Cancel();
  ASSERT_EQ(reader.wait_for(30s), std::future_status::ready);
  // A cancelled read returns no bytes. Cancelling is kept apart from failing: the thread is not
  // failed and the trace holds no error.
  EXPECT_EQ(reader.get(), 0u);
  auto waiting = std::async(std::launch::async, [&] { thread->Wait(); });
  ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(thread->Failed());
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
  server.Stall(false);
}

TEST_F(DownloadTest, RedirectsAreFollowedBetweenHttpAndHttps) {
  // Declared before the servers, which are given a pointer to it, so it is destroyed after them.
  const TTestCertificate certificate;
  WriteFileBytes(dir_ / "trusted.pem", certificate.Pem());
  // The system does not know the test certificate, so the https legs need this file to trust it.
  auto transport = MakeHttpTransport(THttpSettings{60s, dir_ / "trusted.pem"});
  struct TCase {
    const char* name;
    bool fromTls;
    bool toTls;
  } cases[] = {{"http to http", false, false}, {"http to https", false, true}, {"https to http", true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_ / "local.bin");
    // Two servers with request logs of their own show who was asked for what: the first sees just
    // /redirect, the second the file, with the range still in the request.
    TTestHttpServer from(body_, c.fromTls ? &certificate : nullptr);
    TTestHttpServer to(body_, c.toTls ? &certificate : nullptr);
    from.RedirectTo(to.Address());
    auto thread = NewThread(from, "/redirect", 10ms, transport);
    thread->Start();
    thread->Wait();
    EXPECT_FALSE(thread->Failed());
    EXPECT_EQ(LocalBytes(), body_);
    ASSERT_EQ(from.Requests().size(), 1u);
    EXPECT_EQ(from.Requests()[0].path, "/redirect");
    ASSERT_EQ(to.Requests().size(), 1u);
    EXPECT_EQ(to.Requests()[0].path, "/remote.bin");
    EXPECT_EQ(to.Requests()[0].start, 0u);
    EXPECT_TRUE(to.Requests()[0].ranged);
  }
  EXPECT_FALSE(trace_.HasErrors()) << trace_.GetErrorsText();
}

// The handshake fails before a request can be sent, so the server logs none although ten attempts
// were made. host_ then answers the question with no.
TEST_F(DownloadTest, HttpsServersAreVerifiedAgainstTheTrustedCertificates) {
  const TTestCertificate certificate;
  TTestHttpServer server(body_, &certificate);

  // The system's certificates do not vouch for the server: every attempt
  // fails its handshake (libcurl's code 60) and nothing is stored.
  auto thread = NewThread(server, "/remote.bin", 1ms);
  thread->Start();
  thread->Wait();
  EXPECT_TRUE(thread->Failed());
  EXPECT_EQ(CountLines(trace_, "InternetOpenURL - 60"), 10u);
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_EQ(LocalBytes(), "");

  // Trusting its certificate, the same server serves the file.
  WriteFileBytes(dir_ / "trusted.pem", certificate.Pem());
  // A new thread is needed, since the first has ended as failed. The transport is what differs, so
  // the success comes from the trusted file.
  thread = NewThread(server, "/remote.bin", 1ms, MakeHttpTransport(THttpSettings{60s, dir_ / "trusted.pem"}));
  thread->Start();
  thread->Wait();
  EXPECT_FALSE(thread->Failed());
  EXPECT_EQ(LocalBytes(), body_);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].start, 0u);
}

// Sets an environment variable for the test's time (unset with null).
class TScopedEnvironment {
 public:
  TScopedEnvironment(const char* name, const char* value) : name_(name) {
    // The old value is copied, because a later setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = ::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~TScopedEnvironment() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  // Not copied, so the name must outlive the object; string literals do.
  const char* name_;
  // No value means that the variable was not set, which differs from being set to an empty string.
  // The destructor then removes it again.
  std::optional<std::string> old_;
};

TEST_F(DownloadTest, TheProxyComesFromTheEnvironment) {
  // The test server plays the proxy. A client sends a proxy the full address in the request line,
  // so the server logs the whole address as the path.
  TTestHttpServer proxy(body_);
  const std::string proxyAddress = "http://127.0.0.1:" + std::to_string(proxy.Port());
  TScopedEnvironment httpProxy("http_proxy", proxyAddress.c_str());
  // libcurl reads this variable in both spellings, and an entry in either could send the request
  // around the proxy, so both are removed for the test.
  TScopedEnvironment noProxy("no_proxy", nullptr);
  TScopedEnvironment noProxyUpper("NO_PROXY", nullptr);

  // The host does not exist: only the proxy can answer for it.
  const std::string address = "http://files.invalid/remote.bin";
  TDownloadTarget target{address, LocalPath(), kSize, kChunk, RemoteChunkDigests(body_)};
  TDownloadThread thread(machine_, &host_, {}, target, TDownloadSettings{1ms, nullptr});
  thread.Start();
  thread.Wait();
  EXPECT_FALSE(thread.Failed());
  EXPECT_EQ(LocalBytes(), body_);
  const std::vector<TServedRequest> requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, address);
  EXPECT_EQ(requests[0].referer, address + "?e=0");
}

// Without a file there is nowhere to put a chunk, so the download fails before its first attempt:
// no request and one recorded error.
TEST_F(DownloadTest, ALocalFileThatCannotBeOpenedFailsTheDownloadAtOnce) {
  TTestHttpServer server(body_);
  TDownloadTarget target{server.Address(), "C:\\no such folder\\local.bin", kSize, kChunk, RemoteChunkDigests(body_)};
  TDownloadThread thread(machine_, &host_, {}, target, {});
  thread.Start();
  thread.Wait();
  EXPECT_TRUE(thread.Failed());
  EXPECT_TRUE(server.Requests().empty());
  ASSERT_EQ(trace_.RecordedErrors().size(), 1u);
  EXPECT_NE(trace_.RecordedErrors()[0].find("Cannot open the download file"), std::string::npos);
}

TEST_F(DownloadTest, TheStreamIsAReadOnlyViewOfTheRemoteFile) {
  // The complete file is on disk, so the reads are served from it and the server is not asked.
  WriteFileBytes(dir_ / "local.bin", body_);
  TTestHttpServer server(body_);
  auto thread = NewThread(server);
  thread->Start();
  // The stream starts at byte 100, but its positions are those of the file: after 4 bytes it
  // stands at 104, and 10 further is 114. A seek from the beginning does not add the 100.
  TDownloadStream stream(*thread, 100);
  char bytes[4];
  ASSERT_EQ(stream.Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), body_.substr(100, 4));
  EXPECT_EQ(stream.Seek(10, soCurrent), 114);
  EXPECT_EQ(stream.Seek(2 * kChunk, soBeginning), int64_t(2 * kChunk));
  ASSERT_EQ(stream.Read(bytes, 4), 4u);
  EXPECT_EQ(std::string(bytes, 4), body_.substr(2 * kChunk, 4));
  EXPECT_EQ(stream.Seek(-4, soEnd), int64_t(kSize - 4));
  // Four bytes before the end, a read of eight returns four.
  ASSERT_EQ(stream.Read(bytes, 8), 4u);
  EXPECT_EQ(std::string(bytes, 4), body_.substr(kSize - 4));
  // The two seeks aim one byte before the start, once from the beginning and once from the end,
  // and the write breaks the read-only rule. All three must throw.
  for (auto action : std::vector<std::function<void()>>{[&] { stream.Seek(-1, soBeginning); },
                                                         [&] { stream.Seek(-int64_t(kSize) - 1, soEnd); },
                                                         [&] { stream.Write(bytes, 1); }}) {
    try {
      action();
      ADD_FAILURE() << "no error";
    } catch (const ESetupError& error) {
      EXPECT_STREQ(error.what(), "Error Message");
    }
  }
  thread->Wait();
  EXPECT_TRUE(server.Requests().empty());
}

// Capitals, extra spaces and an unknown total (*) are accepted. A value without both a start and
// an end is refused, as are another unit and a negative number. The row of nines does not fit 64
// bits and must be refused, not wrapped to a smaller start.
TEST(ContentRangeTest, StartsOfContentRangeValues) {
  struct TCase {
    const char* value;
    bool ok;
    uint64_t start;
  } cases[] = {
      {"bytes 100-199/1000", true, 100},  {"bytes 0-0/1", true, 0},
      {"BYTES 7-9/*", true, 7},           {" bytes  42-50/51", true, 42},
      {"bytes */1000", false, 0},         {"bytes 100/1000", false, 0},
      {"bytes -5-9/10", false, 0},        {"items 1-2/3", false, 0},
      {"bytes 99999999999999999999-1/2", false, 0},
      {"bytes ", false, 0},               {"", false, 0},
      {"bytes 12", false, 0},
  };
  for (const TCase& c : cases) {
    uint64_t start = 0;
    EXPECT_EQ(ParseContentRangeStart(c.value, start), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(start, c.start) << c.value;
    }
  }
}

}  // namespace
}  // namespace velmora::testing

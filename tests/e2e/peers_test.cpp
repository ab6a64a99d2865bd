// Peers that hold setup up or send it the wrong way: a download server that
// trickles a byte now and then, one whose redirects are not to be followed,
// one whose answer header is huge, and a controller that never reads its
// pipe. None of them holds setup longer than its documented limits, and each
// ends with a message that says what happened.
#include <chrono>

#include "e2e_fixture.h"
#include "package/package_connector.h"
#include "platform/machine/pipe.h"
#include "support/http_test_server.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;

const std::string kFullName = "setup-suite-full.exe";
const std::string kWebName = "setup-suite-web.exe";

class E2ePeersTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    InitMachine();
    image_ = ReadImage(machine_, BuiltProgram("app/setup"));
    bundle_ = BuildBundleItems(machine_,
                               TBundleInput{SuiteDescriptor("Components", "14.2.5.0"), WriteContent("c", "b5"), ""});
    // A low-speed time of 1 s instead of 60 s: the rule is the same.
    ::setenv("VELMORA_DOWNLOAD_LOW_SPEED_SECONDS", "1", 1);
  }
  void TearDown() override { ::unsetenv("VELMORA_DOWNLOAD_LOW_SPEED_SECONDS"); }

  // The remote file of the suite, served by the test's servers.
  std::string RemoteFile() { return BuildRemoteBundle(image_, bundle_, "unused;" + kFullName, false).remoteFile; }
  // The web setup of the suite whose data file lies at the address.
  std::string WebSetup(const std::string& address) {
    TRemoteBundle remote = BuildRemoteBundle(image_, bundle_, address + ";" + kFullName, false);
    std::filesystem::create_directories(dir_ / "pkg");
    WriteSetupFile(dir_ / ("pkg/" + kWebName), image_, remote.items);
    return dir_ / ("pkg/" + kWebName);
  }

  size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::string image_;
  TBundleItems bundle_;
};

// The server sends one byte every 200 ms: never silent for the 60 s of the
// stall rule, but far below the low speed. Each attempt ends after the
// low-speed time, and the ten attempts of the retry rule end the download.
TEST_F(E2ePeersTest, ATricklingServerEndsWithinTheDocumentedAttempts) {
  TTestHttpServer trickling(RemoteFile());
  const std::string slow = WebSetup(trickling.Address("/" + kFullName));
  trickling.Trickle(1, 200ms);
  const auto start = std::chrono::steady_clock::now();
  // timeout answers 137 when it had to kill a setup that did not end.
  const int code = RunSetup("/usr/bin/timeout", {"-s", "KILL", "200", slow, "/Q", "/EULA=Accept", "/DEBUG"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  trickling.Trickle(0, 0ms);
  std::printf("trickling server: setup ended after %.1f s, %zu requests\n", seconds, trickling.Requests().size());
  EXPECT_NE(code, 0) << DebugTrace();
  EXPECT_LT(code, 128) << "setup did not end by itself";
  const std::string trace = DebugTrace();
  EXPECT_EQ(Count(trace, " - 1000\r\n"), 10u) << trace;
  EXPECT_NE(trace.find("failed after 10 attempts in a row: the server sent its data too slowly (1000)"),
            std::string::npos)
      << trace;
  EXPECT_EQ(trickling.Requests().size(), 10u);
  EXPECT_EQ(trace.find("==[Install complete]"), std::string::npos);
  EXPECT_FALSE(KeyExists(kBundleKey));
}

struct TRefusedAnswer {
  const char* name;
  const char* redirectTo;  // where /redirect leads ("" to itself); "none": no redirect
  size_t header;           // bytes of a huge header in the answer
  const char* text;
  int code;
};

class E2eRefusedAnswerTest : public E2ePeersTest, public ::testing::WithParamInterface<TRefusedAnswer> {};

// Redirects that are not followed and answers that are not read: said in
// words, not as "HTTP status 302" or "Out of memory".
TEST_P(E2eRefusedAnswerTest, EndsTheDownloadWithItsMessage) {
  const TRefusedAnswer& c = GetParam();
  TTestHttpServer refusing(RemoteFile());
  const bool redirecting = std::string(c.redirectTo) != "none";
  const std::string web = WebSetup(refusing.Address(redirecting ? "/redirect" : "/" + kFullName));
  if (redirecting) refusing.RedirectTo(*c.redirectTo ? std::string(c.redirectTo) : refusing.Address("/redirect"));
  refusing.AddHugeHeader(c.header);
  EXPECT_NE(RunSetup(web, {"/Q", "/EULA=Accept", "/DEBUG"}), 0) << DebugTrace();
  const std::string trace = DebugTrace();
  EXPECT_NE(
      trace.find("failed after 10 attempts in a row: " + std::string(c.text) + " (" + std::to_string(c.code) + ")"),
      std::string::npos)
      << trace;
  EXPECT_EQ(trace.find("HTTP status 3"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("Out of memory"), std::string::npos) << trace;
  EXPECT_FALSE(KeyExists(kBundleKey));
}

void PrintTo(const TRefusedAnswer& answer, std::ostream* out) { *out << answer.name; }

INSTANTIATE_TEST_SUITE_P(
    Answers, E2eRefusedAnswerTest,
    ::testing::Values(
        TRefusedAnswer{"RedirectLoop", "", 0, "the server redirected more than 10 times (a redirect loop)", 1001},
        TRefusedAnswer{"RedirectToFile", "file:///etc/passwd", 0,
                       "the server redirected to an address that is not http or https", 1002},
        TRefusedAnswer{"RedirectToFtp", "ftp://127.0.0.1/setup-suite-full.exe", 0,
                       "the server redirected to an address that is not http or https", 1002},
        TRefusedAnswer{"RedirectToGopher", "gopher://127.0.0.1/setup-suite-full.exe", 0,
                       "the server redirected to an address that is not http or https", 1002},
        TRefusedAnswer{"HugeHeader", "none", 200 * 1024,
                       "the server's answer has a header larger than a download reads (100 KB), or memory ran out",
                       1003}),
    [](const ::testing::TestParamInfo<TRefusedAnswer>& info) { return std::string(info.param.name); });

// A controller that creates its pipes and then reads nothing, during a run
// with thousands of messages for it (a file in the way of a folder that
// 3,000 files go to: an error for each): setup's writes fill the pipe, the
// next waits 10 s, and then setup lets the controller go and installs the
// rest as without one.
TEST_F(E2ePeersTest, AControllerThatNeverReadsDoesNotStopTheInstall) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const TPlacedFile& f : SuiteFiles("b5")) files.emplace_back(f.archiveName, f.bytes);
  for (int i = 0; i < 3000; ++i) files.emplace_back(Format("Grids\\Tools\\many\\f%04d.txt", i), "x");
  const std::string package =
      WritePackage("pkg/" + kSetupName, ItemsWithFiles(SuiteDescriptor("Components", "14.2.5.0"), files));
  WriteFileBytes(Host(kInstallDir + "Tools\\many"), "in the way");
  std::string error;
  const int out = ListenPipe(machine_, "never-read-out", error);
  const int in = ListenPipe(machine_, "never-read-in", error);
  ASSERT_GE(out, 0) << error;
  ASSERT_GE(in, 0) << error;
  const auto start = std::chrono::steady_clock::now();
  const int code = RunSetup(
      "/usr/bin/timeout", {"-s", "KILL", "120", package, "/Q=never-read-out;never-read-in", "/EULA=Accept", "/DEBUG"});
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(out);
  ::close(in);
  std::printf("controller that never reads: setup ended after %.1f s\n", seconds);
  EXPECT_EQ(code, 1) << DebugTrace();  // the files in the way
  const std::string trace = DebugTrace();
  EXPECT_EQ(Count(trace, "Controller disconnected: it read nothing for 10 s; the run goes on without it"), 1u) << trace;
  EXPECT_EQ(Count(trace, "Cannot create folder"), 3000u);
  EXPECT_NE(trace.find("==[Install complete]"), std::string::npos) << trace;
  ExpectSuiteFiles("b5", AllFiles);
  EXPECT_TRUE(KeyExists(kBundleKey));
}

}  // namespace
}  // namespace velmora::testing

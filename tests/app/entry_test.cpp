#include "app/entry/entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "app/controller.h"
#include "app/options.h"
#include "base/errors.h"
#include "base/trace_log.h"
#include "platform/machine/pipe.h"

namespace velmora {
namespace {

// A session whose answers the test sets, recording what the entry asks of it.
class FakeSession : public ISetupSession {
 public:
  // The starting values let a run pass the startup checks and reach its operation, so a test
  // changes only the condition it is about.
  bool initFailed = false, framework = true, regasm = true, admin = true, compatible = true;
  bool installedCopy = false, installed = true, newCoreFiles = false, intact = true;
  bool changes = true, coreSelected = true, newerBuild = false;
  // Read by SelectionProblems, which DeselectByNames also uses, so one entry makes a name fail for
  // installing and removing alike. A name without an entry is a good one.
  std::map<std::string, std::string> problems;  // name -> why it installs (or removes) nothing
  size_t bundles = 1;
  std::string incompatibleMessage = "Product X must be removed first";
  // Each inner list is the result of one look. With two lists the run finds blocking programs
  // twice and none on the third look; left empty, nothing ever blocks.
  std::vector<std::vector<std::string>> runningApps;  // answered in turn, then none
  // Holds only requests that act on the session, in order; plain questions such as HasFramework
  // leave no entry. Comparing the whole vector therefore also proves that no further step was
  // taken.
  std::vector<std::string> calls;
  // Atomic because the cancel test polls it from the controller thread while the run is still
  // going on in the test's own thread.
  std::atomic<bool> terminated{false};

  bool InitFailed() const override { return initFailed; }
  size_t BundleCount() const override { return bundles; }
  bool HasFramework() const override { return framework; }
  std::string RequiredFrameworkText() const override { return "4.0"; }
  bool RegasmFound() const override { return regasm; }
  bool IsAdministrator() const override { return admin; }
  // The message is written only on failure, so on success the caller's string keeps what it held.
  // CheckNoNewerBuild follows the same rule.
  bool CheckIncompatibleProducts(std::string& message) const override {
    if (!compatible) message = incompatibleMessage;
    return compatible;
  }
  bool AnyBundleHasInstalledCopy() const override { return installedCopy; }
  bool AnyBundleInstalled() const override { return installed; }
  void SelectByNames(const std::vector<std::string>& names) override {
    calls.push_back("select " + std::to_string(names.size()));
  }
  void ApplyDefaultSelection() override { calls.push_back("default"); }
  bool AnyCoreFilesNewlyInstalled() const override { return newCoreFiles; }
  std::vector<std::string> SelectionProblems(const std::vector<std::string>& names) const override {
    std::vector<std::string> found;
    for (const std::string& name : names)
      if (problems.count(name)) found.push_back(problems.at(name));
    return found;
  }
  std::vector<std::string> DeselectByNames(const std::vector<std::string>& names) override {
    calls.push_back("deselect " + std::to_string(names.size()));
    return SelectionProblems(names);
  }
  bool SelectionChangesAnything() const override { return changes; }
  bool AnyCoreFilesSelected() const override { return coreSelected; }
  bool CheckNoNewerBuild(std::string& message) const override {
    if (newerBuild) message = "a newer build is installed";
    return !newerBuild;
  }
  // Logged before the result is returned, so a damaged package still leaves "check" as its last
  // entry.
  bool CheckPackage() override {
    calls.push_back("check");
    return intact;
  }
  std::vector<std::string> RunningApplications() override {
    if (runningApps.empty()) return {};
    auto first = runningApps.front();
    runningApps.erase(runningApps.begin());
    return first;
  }
  // The suffix tells the two passes of one operation apart: operation 0 leaves "run 0 count" and
  // then "run 0 work" when the counting pass comes first.
  void RunOperation(int operation, bool counting) override {
    calls.push_back("run " + std::to_string(operation) + (counting ? " count" : " work"));
  }
  bool Terminate() override {
    terminated = true;
    return true;
  }
  bool Terminated() const override { return terminated; }
  // The call is logged before the throw, so a test sees that the wizard was started even when it
  // fails.
  void RunInteractive() override {
    calls.push_back("wizard");
    if (wizardFails) throw ESetupError("the wizard cannot open a display");
  }
  bool wizardFails = false;
  // Empty until the entry sets a listener, so a session that reports progress has to test it
  // first; calling an empty std::function throws.
  std::function<void(int32_t, int32_t)> progress;
  void SetProgressListener(std::function<void(int32_t, int32_t)> listener) override { progress = listener; }
};

// One run of the program as the entry sees it: its options and trace log.
struct TTestRun {
  explicit TTestRun(const std::vector<std::string>& parameters)
      : options(ParseSetupOptions(parameters)), trace(TTraceSettings{options.debug, options.quiet}) {}
  // The declaration order matters: members are initialized in this order, the trace log reads
  // debug and quiet from the options, and the context is built from both.
  TSetupOptions options;
  TTraceLog trace;
  TRunContext context{options, trace};
};

TEST(StartupChecks, EachFailureHasItsMessageAndTerminates) {
  TTestRun run({"/Q"});
  struct Case {
    void (*breakIt)(FakeSession&);
    std::string message;  // empty: no message of its own
  } cases[] = {
      {[](FakeSession& s) { s.initFailed = true; }, ""},
      {[](FakeSession& s) { s.framework = false; },
       "This setup requires .NET Framework 4.0, which is not installed on this machine. velmora-machine init "
       "provisions it."},
      {[](FakeSession& s) { s.regasm = false; }, "System file not found: regasm.exe"},
      {[](FakeSession& s) { s.admin = false; }, "You don't have Administrative privileges on this machine."},
      {[](FakeSession& s) { s.compatible = false; }, "Product X must be removed first"},
      {[](FakeSession& s) { s.newerBuild = true; }, "a newer build is installed"},
  };
  // One trace log serves all cases, so its errors pile up. This is the count before the current
  // case: the first case leaves it at 0, the second must raise it to exactly 1, the third to 2,
  // and errors.back() is then the message of the case at hand.
  size_t recorded = 0;
  for (const Case& c : cases) {
    FakeSession session;
    session.framework = session.regasm = true;
    c.breakIt(session);
    EXPECT_FALSE(StartupChecks(session, run.trace)) << c.message;
    EXPECT_TRUE(session.terminated);
    std::vector<std::string> errors = run.trace.RecordedErrors();
    if (c.message.empty()) {
      EXPECT_EQ(errors.size(), recorded);
    } else {
      ASSERT_EQ(errors.size(), recorded + 1);
      EXPECT_EQ(errors.back(), c.message);
    }
    recorded = errors.size();
  }
}

// Three conditions fail together, yet one error is recorded: the checks stop at the first failure
// instead of collecting them.
TEST(StartupChecks, OnlyTheFirstFailureIsReported) {
  TTestRun run({"/Q"});
  FakeSession session;
  session.framework = false;
  session.regasm = false;
  session.admin = false;
  EXPECT_FALSE(StartupChecks(session, run.trace));
  EXPECT_EQ(run.trace.RecordedErrors().size(), 1u);
}

// The third and fourth cases differ only in /EULA=Accept, which turns the refusal into success.
// Each case has its own trace log, so an error recorded in one cannot change the exit code of the
// next.
TEST(ProgramEntry, ExitCodesOfTheEntryPaths) {
  struct Case {
    std::vector<std::string> options;
    void (*setup)(FakeSession&);
    int exitCode;
  } cases[] = {
      {{"/Q"}, [](FakeSession&) {}, exSuccess},
      {{"/Q"}, [](FakeSession& s) { s.bundles = 2; }, exQuietNotSupported},
      {{"/Q"}, [](FakeSession& s) { s.newCoreFiles = true; }, exEulaNotAccepted},
      {{"/Q", "/EULA=Accept"}, [](FakeSession& s) { s.newCoreFiles = true; }, exSuccess},
      {{"/Q", "-U"}, [](FakeSession& s) { s.newCoreFiles = true; }, exSuccess},  // no EULA for uninstall
      {{"/Q"}, [](FakeSession& s) { s.admin = false; }, exCannotInitialize},     // records: keep last
  };
  for (const Case& c : cases) {
    TTestRun run(c.options);
    FakeSession session;
    c.setup(session);
    // The entry receives a function that yields the session, not the session itself, so a failure
    // while obtaining it falls under the entry's own error handling. The reference stays valid
    // because the session outlives the call.
    EXPECT_EQ(ProgramEntry(run.context, [&]() -> ISetupSession& { return session; }), c.exitCode) << c.options.back();
  }
}

// A product name without /Q still leads to the wizard. The calls must be exactly "wizard": the
// entry itself neither selects, checks the package nor runs an operation on this path.
TEST(ProgramEntry, WithoutQuietTheWizardRunsAndItsFailureEndsWithSix) {
  struct Case {
    bool wizardFails;
    size_t bundles;
    int exitCode;
    std::vector<std::string> recorded;
  } cases[] = {
      {false, 1, exSuccess, {}},
      {false, 3, exSuccess, {}},  // a combined package runs in the wizard
      {true, 1, exCannotInitialize, {"Cannot initialize setup - the wizard cannot open a display"}},
  };
  for (const Case& c : cases) {
    TTestRun run({"Grids"});
    FakeSession session;
    session.wizardFails = c.wizardFails;
    session.bundles = c.bundles;
    EXPECT_EQ(ProgramEntry(run.context, [&]() -> ISetupSession& { return session; }), c.exitCode);
    EXPECT_EQ(session.calls, std::vector<std::string>{"wizard"});
    EXPECT_EQ(run.trace.RecordedErrors(), c.recorded);
  }
}

// The refusal appears in the last trace line but not among the recorded errors, and the empty call
// list shows that the session was not asked to do anything.
TEST(ProgramEntry, QuietNotSupportedIsTracedButNotRecorded) {
  TTestRun run({"/Q"});
  FakeSession session;
  session.bundles = 3;
  EXPECT_EQ(ProgramEntry(run.context, [&]() -> ISetupSession& { return session; }), exQuietNotSupported);
  EXPECT_FALSE(run.trace.HasErrors());
  EXPECT_NE(run.trace.TraceLines().back().find("\r\nQuiet mode not supported\r\n"), std::string::npos);
  EXPECT_TRUE(session.calls.empty());
}

// The cases cover the setup's own error type, two standard exceptions and a plain int. An int
// carries no text, hence "unknown error". The text for bad_alloc is whatever the standard
// library's what() returns, so that expectation depends on the library in use.
TEST(ProgramEntry, AnyExceptionFromTheSessionEndsWithSixAndItsMessageRecorded) {
  struct Case {
    std::function<void()> raise;
    std::string recorded;
  } cases[] = {
      {[] { throw ESetupError("descriptor broken"); }, "Cannot initialize setup - descriptor broken"},
      {[] { throw std::bad_alloc(); }, "Cannot initialize setup - std::bad_alloc"},
      {[] { throw std::out_of_range("vector index"); }, "Cannot initialize setup - vector index"},
      {[] { throw 42; }, "Cannot initialize setup - unknown error"},
  };
  for (const Case& c : cases) {
    TTestRun run({"/Q"});
    EXPECT_EQ(ProgramEntry(run.context,
                           [&]() -> ISetupSession& {
                             c.raise();
                             // Not reached, since every raise throws; it spares the lambda a
                             // return value, as it would otherwise run off its end without the
                             // reference it promises.
                             throw ESetupError("not reached");
                           }),
              exCannotInitialize);
    EXPECT_EQ(run.trace.RecordedErrors(), std::vector<std::string>{c.recorded});
  }
}

// The table fixes which option wins. An installed copy comes first: it gives operation 2 and skips
// selection, even with -U and names. Then -R gives 1, also beside -U. A bare -U gives 3 without a
// package check, and the rest are operation 0 after a selection step.
TEST(QuietRunner, OperationChoiceAndSelection) {
  struct Case {
    std::vector<std::string> options;
    bool installedCopy;
    std::vector<std::string> calls;
  } cases[] = {
      {{"/Q"}, false, {"default", "check", "run 0 count", "run 0 work"}},
      {{"/Q", "Grids", "Charts"}, false, {"select 2", "check", "run 0 count", "run 0 work"}},
      {{"/Q", "-R"}, false, {"check", "run 1 count", "run 1 work"}},
      {{"/Q", "-U"}, false, {"run 3 count", "run 3 work"}},  // the package is not read
      {{"/Q", "-R", "-U"}, false, {"check", "run 1 count", "run 1 work"}},
      {{"/Q", "-U"}, true, {"check", "run 2 count", "run 2 work"}},  // an installed copy apart: update wins
      {{"/Q"}, true, {"check", "run 2 count", "run 2 work"}},
      // -U with names: a modify that deselects them (the package is read), never the whole uninstall.
      {{"/Q", "-U", "Grids"}, false, {"deselect 1", "check", "run 0 count", "run 0 work"}},
      {{"/Q", "-U", "Grids", "Charts"}, true, {"check", "run 2 count", "run 2 work"}},
  };
  for (const Case& c : cases) {
    TTestRun run(c.options);
    FakeSession session;
    session.installedCopy = c.installedCopy;
    EXPECT_EQ(RunQuiet(session, run.context), exSuccess);
    EXPECT_EQ(session.calls, c.calls) << c.options.back();
  }
}

// With coreSelected left true, the same options would be a modify, operation 0 after a package
// check. Here nothing remains selected after the deselection, so the run becomes operation 3 and
// skips the check, as a bare -U does.
TEST(QuietRunner, RemovingEveryNamedProductIsTheUninstall) {
  TTestRun run({"/Q", "-U", "Grids", "Charts"});
  FakeSession session;
  session.coreSelected = false;  // nothing else stays
  EXPECT_EQ(RunQuiet(session, run.context), exSuccess);
  EXPECT_EQ(session.calls, (std::vector<std::string>{"deselect 2", "run 3 count", "run 3 work"}));
}

// A bad name is recorded as an error but does not stop the good ones: "Papers" with "Grids" still
// runs both passes and ends with exErrorsRecorded. Only when the selection changes nothing does
// the run end before the package check. The logged count includes the bad name, hence "select 2".
TEST(QuietRunner, NamesThatInstallOrRemoveNothingAreErrorsAndChangeNothingWhenNothingIsLeft) {
  struct Case {
    std::vector<std::string> options;
    bool changes;  // what the rest of the selection still does
    int exitCode;
    std::vector<std::string> calls;
  } cases[] = {
      {{"/Q", "/EULA=Accept", "Papers"}, false, exErrorsRecorded, {"select 1"}},
      {{"/Q", "/EULA=Accept", "Papers", "Grids"},
       true,
       exErrorsRecorded,
       {"select 2", "check", "run 0 count", "run 0 work"}},
      {{"/Q", "-U", "Papers"}, false, exErrorsRecorded, {"deselect 1"}},
      {{"/Q", "-U", "Papers", "Grids"}, true, exErrorsRecorded, {"deselect 2", "check", "run 0 count", "run 0 work"}},
  };
  for (const Case& c : cases) {
    TTestRun run(c.options);
    FakeSession session;
    session.problems["Papers"] = "Product \"Papers\" is not in this package";
    session.changes = c.changes;
    EXPECT_EQ(RunQuiet(session, run.context), c.exitCode) << c.options.back();
    EXPECT_EQ(session.calls, c.calls) << c.options.back();
    EXPECT_EQ(run.trace.RecordedErrors(), std::vector<std::string>{"Product \"Papers\" is not in this package"});
  }
}

TEST(QuietRunner, ARepairWithNothingInstalledIsAnErrorAndChangesNothing) {
  TTestRun run({"/Q", "-R"});
  FakeSession session;
  session.installed = false;
  EXPECT_EQ(RunQuiet(session, run.context), exErrorsRecorded);
  // The streamed front() is evaluated only when the expectation fails, that is when calls is not
  // empty, so it never touches an empty vector.
  EXPECT_TRUE(session.calls.empty()) << session.calls.front();
  EXPECT_EQ(run.trace.RecordedErrors(), std::vector<std::string>{"Repair stopped: nothing is installed to repair"});
}

TEST(QuietRunner, ADamagedPackageEndsTheRunBeforeItsFirstStep) {
  // The second option stands for an ordinary install, so both a repair and an install are shown to
  // stop at the check.
  for (const char* operation : {"-R", "/EULA=Accept"}) {
    TTestRun run({"/Q", operation});
    FakeSession session;
    session.intact = false;
    EXPECT_EQ(RunQuiet(session, run.context), exCannotInitialize) << operation;
    EXPECT_EQ(session.calls.back(), "check") << operation;
  }
}

// The selection is made before the license is judged, so "select 1" is logged; the missing "check"
// and "run" entries show that the refusal comes before the package is read.
TEST(QuietRunner, EulaRefusalChangesNothing) {
  TTestRun run({"/Q", "Grids"});
  FakeSession session;
  session.newCoreFiles = true;
  EXPECT_EQ(RunQuiet(session, run.context), exEulaNotAccepted);
  EXPECT_EQ(session.calls, std::vector<std::string>{"select 1"});
  // The run says what to add.
  EXPECT_EQ(run.trace.RecordedErrors(),
            std::vector<std::string>{"The license agreement was not accepted: add /EULA=Accept to the command line to "
                                     "accept it and install. Nothing was installed."});
}

// The error is in the trace log before the run starts and the operation itself succeeds, so the
// exit code reflects the whole log and not just what the operation reports.
TEST(QuietRunner, RecordedErrorsGiveOne) {
  TTestRun run({"/Q", "-R"});
  FakeSession session;
  run.trace.TraceError("a file could not be written", 0);
  EXPECT_EQ(RunQuiet(session, run.context), exErrorsRecorded);
}

TEST(QuietRunner, TracesItsModeLine) {
  TTestRun run({"/Q", "-R", "Grids", "Charts"});
  FakeSession session;
  RunQuiet(session, run.context);
  EXPECT_NE(run.trace.TraceLines().front().find("::: !!! QUIET MODE: -R=Yes -U=No Grids,Charts"), std::string::npos);
}

TEST(QuietRunner, AsksTheControllerUntilNoProgramBlocks) {
  TTestRun run({"/Q"});
  // Questions and their answers both travel over the out pair, one in each direction; the in pair
  // carries only the cancel byte. SOCK_SEQPACKET keeps message boundaries, so one recv returns one
  // whole question.
  int out[2], in[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  TControllerChannel channel{TPipeConnection(out[0]), TPipeConnection(in[0])};
  run.context.controller = &channel;
  FakeSession session;
  session.runningApps = {{"Visual Studio (2 instances)", "Demo;App"}, {"Say \"hi\""}};
  // The runner waits between two questions as the wizard does between two looks.
  std::vector<std::chrono::milliseconds> waits;
  // Recording the wait instead of sleeping keeps the test fast and lets it count the pauses.
  run.context.sleep = [&](std::chrono::milliseconds wait) { waits.push_back(wait); };

  // Filled by the controller thread and read only after join(), so it needs no lock.
  std::vector<std::string> seen;
  std::thread controller([&] {
    char buffer[256];
    for (int i = 0; i < 2; ++i) {
      ssize_t n = ::recv(out[1], buffer, sizeof buffer, 0);
      if (n <= 0) return;
      seen.emplace_back(buffer, static_cast<size_t>(n));
      char answer = 0;
      ::send(out[1], &answer, 1, 0);
    }
  });
  EXPECT_EQ(RunQuiet(session, run.context), exSuccess);
  controller.join();
  ASSERT_EQ(seen.size(), 2u);
  // Byte 3 leads the question, then the quoted names separated by semicolons. The quotes keep the
  // semicolon in Demo;App from splitting the name, and a quote inside a name is doubled: Say "hi"
  // becomes "Say ""hi""".
  EXPECT_EQ(seen[0], "\x03\"Visual Studio (2 instances)\";\"Demo;App\"");
  EXPECT_EQ(seen[1], "\x03\"Say \"\"hi\"\"\"");
  // After each answer: two questions, then the look that finds none.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{kRunningAppsInterval, kRunningAppsInterval}));
  // The replaced sleep hides the real length of the pause, so the constant's lower bound is
  // checked on its own.
  EXPECT_GE(kRunningAppsInterval, std::chrono::milliseconds(700));
  EXPECT_EQ(session.calls.back(), "run 0 work");
  ::close(in[1]);  // ends the cancel listener without a byte
  ::close(out[1]);
}

TEST(QuietRunner, CancelByteTerminatesTheSession) {
  TTestRun run({"/Q"});
  int out[2], in[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, in), 0);
  TControllerChannel channel{TPipeConnection(out[0]), TPipeConnection(in[0])};
  run.context.controller = &channel;
  // The session keeps reporting a blocking program until it is terminated.
  struct BlockedSession : FakeSession {
    // Never runs out of blocking programs, so only termination can end the run's questions.
    std::vector<std::string> RunningApplications() override { return {"Blocker"}; }
  } session;
  run.context.sleep = [](std::chrono::milliseconds) {};
  std::thread controller([&] {
    char buffer[256];
    // In a lambda a failed ASSERT leaves just the lambda, so the thread ends and can still be
    // joined.
    ASSERT_GT(::recv(out[1], buffer, sizeof buffer, 0), 0);
    char cancel = 1;
    ::send(in[1], &cancel, 1, 0);
    // The cancel is sent while the run waits for its answer, and the answer is held back until the
    // session is terminated, for at most 200 x 10 ms = 2 s. Answering earlier could let the run
    // ask a second question, which this thread would not answer.
    for (int i = 0; i < 200 && !session.Terminated(); ++i) ::usleep(10000);
    char answer = 0;
    ::send(out[1], &answer, 1, 0);
  });
  RunQuiet(session, run.context);
  controller.join();
  EXPECT_TRUE(session.Terminated());
  ::close(in[1]);
  ::close(out[1]);
}

// Runs the quiet runner with standard error on the given descriptor and
// returns what the working pass's progress wrote there.
std::string ProgressOutput(int stderrFd, int readFd, TTraceLog& trace) {
  // Closes both descriptors it is given. Nothing reads while the run is under way, so the progress
  // text has to fit the buffer of the pipe or terminal.
  TSetupOptions options = ParseSetupOptions({"/Q", "-R"});
  TRunContext run{options, trace};
  struct ProgressSession : FakeSession {
    void RunOperation(int, bool counting) override {
      if (!counting && progress) {
        // The total comes first, then the amount done: (10, 5) is shown as 50% (5/10).
        progress(10, 5);
        progress(10, 10);
      }
    }
  } session;
  // Keeps the real standard error so it can be put back. Putting it back also drops the second
  // copy of stderrFd; with that and the close below, no writer is left here and reading a pipe
  // ends instead of blocking.
  int saved = ::dup(STDERR_FILENO);
  ::dup2(stderrFd, STDERR_FILENO);
  RunQuiet(session, run);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(stderrFd);
  std::string output;
  char buffer[256];
  for (ssize_t n; (n = ::read(readFd, buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<size_t>(n));
  ::close(readFd);
  return output;
}

TEST(QuietRunner, ProgressLineOnlyOnATerminal) {
  int master = -1, slave = -1;
  // The helper reads the master until a read returns no data. Non-blocking mode makes that read
  // fail instead of waiting once the terminal has nothing more to give.
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  TTraceLog trace;
  std::string terminal = ProgressOutput(slave, master, trace);
  EXPECT_NE(terminal.find("setup:  50% (5/10)"), std::string::npos) << terminal;
  EXPECT_NE(terminal.find("setup: 100% (10/10)"), std::string::npos) << terminal;

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  EXPECT_EQ(ProgressOutput(pipeFds[1], pipeFds[0], trace), "");
  // Progress must not end up in the trace log either, neither from the terminal run nor from the
  // pipe run, which share this log.
  for (const std::string& line : trace.TraceLines()) EXPECT_EQ(line.find("setup: "), std::string::npos) << line;
}

}  // namespace
}  // namespace velmora

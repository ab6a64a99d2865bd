// TTransferToCore: the operation — the worker, the progress tick, the retry
// question and the end of the session.
#include <chrono>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "engine/installer.h"
#include "engine/session_facade.h"
#include "ui_bridge/taskbar_progress.h"
#include "ui_bridge/transfer_to_core.h"

namespace velmora {
namespace {

constexpr uint32_t kProgressPeriodMs = 30;

// A call posted to the main thread that runs only while its object lives.
struct TPostedCall {
  std::weak_ptr<int> alive;
  std::function<void()> action;
};

void RunPostedCall(void* context) {
  std::unique_ptr<TPostedCall> call(static_cast<TPostedCall*>(context));
  if (call->alive.lock()) call->action();
}

}  // namespace

TTransferToCore::~TTransferToCore() {
  // A run that ends without Finish (an error left the loop) still stops its
  // worker instead of waiting for an operation nobody watches.
  if (worker_ && !session_.Terminated()) session_.Terminate();
  Answer(ui::ProcessErrorResult::Abort);
  DetachWorker();
  // The worker has ended: what it posted does nothing from now on.
  alive_.reset();
  if (timer_ && services_.dispatcher) services_.dispatcher->StopTimer(timer_);
}

void TTransferToCore::CheckUi(ui::HRESULT hr, const char* method) {
  if (ui::Failed(hr)) throw ESetupError(Format("ITransferToUI.%s failed - %d", method, hr));
}

void TTransferToCore::PostToMain(std::function<void()> action) {
  auto* call = new TPostedCall{alive_, [this, action = std::move(action)] { RunShowingErrors(action); }};
  if (!services_.dispatcher || ui::Failed(services_.dispatcher->Post(RunPostedCall, call))) delete call;
}

void TTransferToCore::RunShowingErrors(const std::function<void()>& action) {
  std::string message;
  try {
    action();
    return;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown error";
  }
  session_.Trace().TraceWrite(tkError, message);
  // One box at a time: the box runs the loop, whose next tick may fail too.
  if (showingError_ || !services_.showError) return;
  showingError_ = true;
  services_.showError(message);
  showingError_ = false;
}

// ---- Install ----------------------------------------------------------------

ui::HRESULT TTransferToCore::Install() {
  if (started_) return ui::E_UNEXPECTED;
  started_ = true;
  return Guarded("Install", [&] {
    StartOperation();
    return ui::S_OK;
  });
}

void TTransferToCore::StartOperation() {
  const auto operation = static_cast<TOperation>(operation_);
  if (operation == opInstall && BundleCount() > 1 && !session_.EditionMark()) session_.DropIdleBundles();
  if (BundleCount() == 0) {
    CheckUi(ui_.Finish(), "Finish");
    return;
  }
  session_.ApplyOptionalParts(demosSelected_, sourcesSelected_);
  if (services_.dispatcher)
    services_.dispatcher->StartTimer(
        kProgressPeriodMs,
        [](void* context) {
          auto* self = static_cast<TTransferToCore*>(context);
          self->RunShowingErrors([self] { self->Tick(); });
        },
        this, &timer_);

  worker_ = std::make_unique<TInstallThread>(session_, operation, verdict_, [this](std::exception_ptr error) {
    PostToMain([this, error] { WorkerEnded(error); });
  });
  TSessionEvents events;
  events.status = [this](int kind, const std::string& text) { StepAnnounced(kind, text); };
  events.progress = [this](int32_t maximum, int32_t position) { ProgressChanged(maximum, position); };
  events.downloadProgress = [this](int32_t total, int32_t done) { DownloadProgressChanged(total, done); };
  events.retryQuestion = [this] { return RetryQuestion(); };
  session_.SetEvents(std::move(events));
  session_.SetStopHandler([this] { return StopWorker(); });

  try {
    session_.RunOperation(operation, true);
  } catch (const std::exception& e) {
    // Nothing was changed yet: the run ends as if the worker had ended.
    session_.Trace().TraceError(e.what(), 0);
    WorkerEnded(nullptr);
    return;
  }
  worker_->Start();
  if (services_.taskbar) {
    services_.taskbar->SetWindow(wizardWindow_);
    services_.taskbar->SetState(ui::TaskbarState::Normal);
  }
}

// ---- worker events (worker thread) --------------------------------------------

void TTransferToCore::StepAnnounced(int kind, const std::string& text) {
  if (kind == skRollingBack) {
    // The undoing begins: its own progress takes the place of the operation's.
    std::lock_guard lock(progressLock_);
    rollingBack_ = true;
    installPosition_ = installMaximum_ = 0;
  }
  if (std::optional<std::string> note = StepNote(kind, text, session_.Terminated()))
    session_.Trace().TraceWrite(tkNote, *note);
}

void TTransferToCore::ProgressChanged(int32_t maximum, int32_t position) {
  std::lock_guard lock(progressLock_);
  if (maximum == installMaximum_ && position == installPosition_) return;
  installMaximum_ = maximum;
  installPosition_ = position;
  reported_ = false;
}

void TTransferToCore::DownloadProgressChanged(int32_t total, int32_t done) {
  std::lock_guard lock(progressLock_);
  if (total == downloadTotal_ && done == downloadDone_) return;
  downloadTotal_ = total;
  downloadDone_ = done;
  reported_ = false;
}

// ---- the progress tick (main thread) --------------------------------------------

void TTransferToCore::Tick() {
  std::unique_lock lock(progressLock_, std::try_to_lock);
  if (!lock) return;  // the worker waits for an answer
  const bool alreadyReported = reported_;
  const int32_t position = installPosition_, maximum = installMaximum_;
  const int32_t done = downloadDone_, total = downloadTotal_;
  const bool withheld = stopping_ && !rollingBack_;
  reported_ = true;
  lock.unlock();
  if (alreadyReported || withheld) return;
  if (stopping_) {
    // What the wizard shows while the operation stops: the undoing alone.
    if (maximum != 0) CheckUi(ui_.SetProgressInstall(position, maximum), "SetProgressInstall");
    if (services_.taskbar) services_.taskbar->SetValue(position, maximum);
    return;
  }
  // The wizard gets bytes: blocks of 128 KiB and MiB, as 32-bit numbers.
  if (total != 0)
    CheckUi(ui_.SetProgressDownload(static_cast<int32_t>(static_cast<uint32_t>(done) << 17),
                                    static_cast<int32_t>(static_cast<uint32_t>(total) << 20)),
            "SetProgressDownload");
  if (maximum != 0 && verdict_.Known()) CheckUi(ui_.SetProgressInstall(position, maximum), "SetProgressInstall");
  if (services_.taskbar) services_.taskbar->SetValue(position, maximum);
}

// ---- the retry question ----------------------------------------------------------

bool TTransferToCore::RetryQuestion() {
  // Held across the whole question: the ticks pause meanwhile.
  std::lock_guard progress(progressLock_);
  uint64_t question = 0;
  {
    std::lock_guard lock(answerLock_);
    question = openQuestion_ = ++questions_;
    answered_ = false;
  }
  PostToMain([this, question] { AskOnMainThread(question); });
  if (session_.Terminated()) Answer(ui::ProcessErrorResult::Abort);
  std::unique_lock lock(answerLock_);
  answerEvent_.wait(lock, [this] { return answered_; });
  openQuestion_ = 0;
  answered_ = false;
  return answer_ == ui::ProcessErrorResult::Continue;
}

void TTransferToCore::AskOnMainThread(uint64_t question) {
  {
    std::lock_guard lock(answerLock_);
    if (openQuestion_ != question || answered_) return;
  }
  if (session_.Terminated()) {
    Answer(ui::ProcessErrorResult::Abort);
    return;
  }
  const ui::HRESULT hr = ui_.RiseProcessError(ui::ProcessErrorType::Connection);
  if (ui::Failed(hr)) Answer(ui::ProcessErrorResult::Abort);  // nobody can answer
  CheckUi(hr, "RiseProcessError");
}

void TTransferToCore::Answer(ui::ProcessErrorResult answer) {
  {
    std::lock_guard lock(answerLock_);
    if (openQuestion_ == 0 || answered_) return;
    answer_ = answer;
    answered_ = true;
  }
  answerEvent_.notify_all();
}

ui::HRESULT TTransferToCore::RiseProcessErrorResult(ui::ProcessErrorResult result) {
  if (result != ui::ProcessErrorResult::Continue && result != ui::ProcessErrorResult::Abort) return ui::E_INVALIDARG;
  Answer(result);
  return ui::S_OK;
}

// ---- the end of the worker and of the session ---------------------------------------

// The session's stop handler: a worker waiting for an answer gets Abort, so
// that waiting for the worker ends. It does not wait itself: after a stop the
// user asked for the window stays and the worker's end reaches the wizard as
// Finish; Finish and the end of the bridge wait.
bool TTransferToCore::StopWorker() {
  Answer(ui::ProcessErrorResult::Abort);
  return true;
}

ui::HRESULT TTransferToCore::StopOperation() {
  if (!worker_ || done_) return ui::S_FALSE;
  if (stopRequested_) return ui::S_OK;
  stopRequested_ = true;
  return Guarded("StopOperation", [&] {
    session_.Trace().TraceError("Installation Aborted", efRecord);
    // No lock here: a worker that waits for an answer holds the progress
    // lock until the termination below answers it.
    stopping_ = true;
    if (services_.taskbar) services_.taskbar->SetState(ui::TaskbarState::Indeterminate);
    session_.Terminate();
    return ui::S_OK;
  });
}

void TTransferToCore::DetachWorker() {
  if (!worker_) return;
  session_.SetEvents({});
  session_.SetStopHandler(nullptr);
  worker_->Wait();
  worker_.reset();
}

void TTransferToCore::WorkerEnded(std::exception_ptr error) {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      session_.Trace().TraceError(e.what(), 0);
    } catch (...) {
      session_.Trace().TraceError("unknown error", 0);
    }
  }
  done_ = true;
  if (timer_ && services_.dispatcher) services_.dispatcher->StopTimer(timer_);
  timer_ = 0;
  DetachWorker();
  CheckUi(ui_.Finish(), "Finish");
  if (services_.taskbar) {
    services_.taskbar->SetState(ui::TaskbarState::NoProgress);
    services_.taskbar->SetWindow(0);
  }
}

ui::HRESULT TTransferToCore::Finish() {
  if (finished_) return ui::S_OK;
  finished_ = true;
  return Guarded("Finish", [&] {
    if (!done_) session_.Trace().TraceError("Installation Aborted", efRecord);
    session_.Terminate();
    if (worker_) worker_->Wait();
    if (services_.dispatcher) services_.dispatcher->Quit();
    return ui::S_OK;
  });
}

}  // namespace velmora

/*
 * Holds an operation back until the package self check has given its verdict, then runs it on a
 * worker thread. The verdict is a pair of mutex-guarded flags that the worker polls together with
 * the session's termination. A corrupt verdict records an error, a good one runs the operation,
 * and giving up does neither. Whichever way it goes, the end callback comes last.
 */
#include "ui_bridge/install_thread.h"

#include <chrono>

#include "base/errors.h"
#include "base/trace_log.h"
#include "engine/installer.h"
#include "engine/session_facade.h"
#include "package/package_connector.h"

namespace velmora {

void TSelfCheckVerdict::Set(bool corrupt) {
  {
    std::lock_guard lock(mutex_);
    known_ = true;
    corrupt_ = corrupt;
  }
  changed_.notify_all();
}

bool TSelfCheckVerdict::Known() const {
  std::lock_guard lock(mutex_);
  return known_;
}

bool TSelfCheckVerdict::Corrupt() const {
  std::lock_guard lock(mutex_);
  return corrupt_;
}

std::optional<bool> TSelfCheckVerdict::Wait(const std::function<bool()>& stop) const {
  std::unique_lock lock(mutex_);
  while (!known_) {
    // Runs with mutex_ held, so `stop` must not call back into this verdict.
    if (stop()) return std::nullopt;
    changed_.wait_for(lock, std::chrono::milliseconds(100));
  }
  return corrupt_;
}

TInstallThread::TInstallThread(TSessionFacade& session, TOperation operation, const TSelfCheckVerdict& verdict,
                               TEnded ended)
    : session_(session), operation_(operation), verdict_(verdict), ended_(std::move(ended)) {}

TInstallThread::~TInstallThread() { Wait(); }

void TInstallThread::Start() {
  thread_ = std::thread([this] { Run(); });
}

void TInstallThread::Wait() {
  if (thread_.joinable()) thread_.join();
}

void TInstallThread::Run() {
  std::exception_ptr error;
  try {
    ITraceLog& trace = session_.Trace();
    const std::optional<bool> corrupt = verdict_.Wait([this] { return session_.Terminated(); });
    if (corrupt && *corrupt) {
      trace.TraceError(kCorruptSetupMessage, 0);
    } else if (corrupt) {
      try {
        // The uninstall reads only the installed copy's list.
        if (operation_ == opUninstall || session_.DataFilesReadable()) session_.RunOperation(operation_, false);
      } catch (const EDamagedData&) {
        // Recorded where the damage was found; the operation was rolled back.
      } catch (const std::exception& e) {
        trace.TraceError(e.what(), 0);
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Still on the worker thread, so the callback must not call Wait() here: a thread cannot join
  // itself. A null error means nothing escaped.
  if (ended_) ended_(error);
}

}  // namespace velmora

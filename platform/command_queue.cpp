/*
 * Hands queued command texts to one worker thread, which journals each command with its undo
 * before it starts the program. Add, Finish and Cancel change the list under lock_ and signal
 * event_; Run takes the entries in order until it meets an empty command. Once the worker runs,
 * slots_ is used by that thread alone and needs no lock.
 */
#include "platform/command_queue.h"

#include <algorithm>

#include "platform/machine/host.h"
#include "platform/machine/transaction.h"

namespace velmora {
namespace {

bool Ended(TProcessHandle process) { return WaitForProcess(process, 0); }

}  // namespace

// The slot count is the processor count held between 1 and kSlots: 4 processors give 4 slots, 16
// give 8. The thread starts in the body, when the members that Run uses are built.
TCommandQueueThread::TCommandQueueThread(TMachine& machine, std::string program)
    : machine_(machine),
      program_(std::move(program)),
      slots_(std::clamp<size_t>(ProcessorCount(), 1, kSlots), kInvalidProcessHandle) {
  worker_ = std::thread([this] { Run(); });
}

TCommandQueueThread::~TCommandQueueThread() {
  if (!worker_.joinable()) return;
  Cancel();
  WaitFor();
}

void TCommandQueueThread::Add(std::string command, std::string undo) {
  std::lock_guard<std::mutex> guard(lock_);
  commands_.push_back({std::move(command), std::move(undo)});
  signalled_ = true;
  event_.notify_one();
}

void TCommandQueueThread::Finish() { Add(std::string()); }

void TCommandQueueThread::Cancel() {
  std::lock_guard<std::mutex> guard(lock_);
  // Moves the read position to where the marker is about to go: with 5 entries it becomes 5, the
  // index the empty command then gets.
  readPosition_ = commands_.size();
  commands_.emplace_back();
  signalled_ = true;
  event_.notify_one();
}

void TCommandQueueThread::WaitFor() {
  if (worker_.joinable()) worker_.join();
}

// The command at the read position, or a wait for the next one.
bool TCommandQueueThread::Take(TQueued& queued) {
  std::unique_lock<std::mutex> guard(lock_);
  if (readPosition_ >= commands_.size()) {
    // Cleared under the same lock that Add holds to set it, so a command added before the wait
    // begins is not missed. After false, Run simply calls again.
    signalled_ = false;
    event_.wait(guard, [this] { return signalled_; });
    return false;
  }
  queued = commands_[readPosition_++];
  return true;
}

void TCommandQueueThread::WaitForFreeSlot() {
  auto busy = [](TProcessHandle process) { return process != kInvalidProcessHandle; };
  while (std::all_of(slots_.begin(), slots_.end(), busy)) {
    WaitForAnyProcess(std::vector<TProcessHandle>(slots_.begin(), slots_.end()));
    // One wait can find several programs ended, so each slot is polled with a zero timeout and
    // freed.
    for (TProcessHandle& process : slots_) {
      if (!Ended(process)) continue;
      CloseProcessHandle(process);
      process = kInvalidProcessHandle;
    }
  }
}

void TCommandQueueThread::ReleaseSlots() {
  // The programs still running go on by themselves.
  for (TProcessHandle& process : slots_) {
    if (process == kInvalidProcessHandle) continue;
    CloseProcessHandle(process);
    process = kInvalidProcessHandle;
  }
}

void TCommandQueueThread::Run() {
  for (;;) {
    TQueued queued;
    if (!Take(queued)) continue;
    if (queued.command.empty()) break;
    WaitForFreeSlot();
    const TCompensation undo = queued.undo.empty() ? TCompensation::None("no undoing command was given")
                                                   : TCompensation::Run(program_, queued.undo);
    // A run that could not be journalled is not started, so no program runs without its entry.
    if (!JournalProgramRun(machine_, program_, queued.command, undo)) continue;
    TProcessHandle process = StartApp(machine_, program_, queued.command);
    if (process == kInvalidProcessHandle) continue;
    *std::find(slots_.begin(), slots_.end(), kInvalidProcessHandle) = process;
  }
  ReleaseSlots();
  size_t position;
  {
    std::lock_guard<std::mutex> guard(lock_);
    position = readPosition_;
  }
  // The marker counts as one entry read: a lone marker gives 1 and skips this, one command and the
  // marker give 2.
  if (position > 1 &&
      JournalProgramRun(machine_, program_, "eqi 2",
                        TCompensation::NotNeeded("it carries out the queued calls, each undone by its own entry"))) {
    TProcessHandle process = StartApp(machine_, program_, "eqi 2");
    if (process != kInvalidProcessHandle) CloseProcessHandle(process);
  }
}

}  // namespace velmora

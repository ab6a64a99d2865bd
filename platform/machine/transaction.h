// Transactions of a machine: an operation either completes or leaves the
// machine as it was. While a TMachineTransaction is open, the machine layer
// writes every change it makes to a journal first, with what undoes it
// (files and folders created, replaced, moved and deleted, registry keys and
// values, programs that changed the machine with their compensating
// command); replaced and deleted files are moved aside, not overwritten.
// Commit forgets that; RollBack undoes every change in reverse order. A
// process that dies with a transaction open leaves the journal behind, and
// the next program that changes the machine rolls it back first
// (RecoverTransaction), under the machine lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TMachine;
class TJournal;

// Runs a program of the machine to its end; true when it succeeded.
using TProgramRunner = std::function<bool(const std::string& program, const std::string& arguments)>;
// Progress of a rollback: changes undone, of all.
using TRollbackProgress = std::function<void(size_t done, size_t total)>;

// What a program run changes and how that is undone.
struct TCompensation {
  enum TKind { ckRun, ckNone, ckNotNeeded };
  TKind kind = ckNone;
  std::string program;    // ckRun: the program that undoes the run
  std::string arguments;  // ckRun: its arguments
  std::string reason;     // ckNone, ckNotNeeded: why

  static TCompensation Run(std::string program, std::string arguments) {
    return {ckRun, std::move(program), std::move(arguments), {}};
  }
  // The program has no inverse: a rollback reports what it may have left.
  static TCompensation None(std::string reason) { return {ckNone, {}, {}, std::move(reason)}; }
  // The run changes nothing that other journal entries do not undo.
  static TCompensation NotNeeded(std::string reason) { return {ckNotNeeded, {}, {}, std::move(reason)}; }
};

// Journals a program run and its compensation before the program starts
// (nothing when no transaction is open). False when the journal cannot take
// it: the program must then not run.
bool JournalProgramRun(TMachine& machine, const std::string& program, const std::string& arguments,
                       const TCompensation& undo);

// How the machine refused what an operation wrote.
enum TMachineRefusal {
  mrNone,
  mrNoSpace,       // no space left on the disk (or the user's quota)
  mrFileTooLarge,  // a file-size limit
  mrReadOnly,      // a read-only file system or a folder that cannot be written
};

struct TRollbackResult {
  // The transaction had committed: only its leftovers were deleted.
  bool committed = false;
  size_t undone = 0;
  // What stays on the machine, each with where it is and why.
  std::vector<std::string> left;
};

class TMachineTransaction {
 public:
  // Opens the journal; throws ESetupError when it cannot be made (or an
  // unfinished one is waiting: recover first). `runner` runs compensating
  // programs on rollback.
  TMachineTransaction(TMachine& machine, const std::string& operation, TProgramRunner runner);
  // A transaction neither committed nor rolled back is rolled back.
  ~TMachineTransaction();
  TMachineTransaction(const TMachineTransaction&) = delete;
  TMachineTransaction& operator=(const TMachineTransaction&) = delete;

  // Keeps every change: deletes what was moved aside and the journal.
  void Commit();
  // Undoes every change, the last first.
  TRollbackResult RollBack(const TRollbackProgress& progress = {});
  bool Finished() const { return finished_; }

  // The first refusal of the machine to take a write during the
  // transaction (sticky), with the file it concerned.
  TMachineRefusal Refusal() const;
  std::string RefusedPath() const;

 private:
  TMachine& machine_;
  TProgramRunner runner_;
  std::unique_ptr<TJournal> journal_;
  bool finished_ = false;
};

// True when a journal is waiting: a process died with a transaction open.
bool TransactionWaiting(const TMachine& machine);
// Rolls back what a dead process left (or finishes its commit when it had
// committed), tracing each step; false when nothing was waiting. Call it
// holding the machine lock.
bool RecoverTransaction(TMachine& machine, const TProgramRunner& runner, TRollbackResult& result);

// The refusal noted by the machine's open transaction (mrNone without one):
// code that writes many files stops at the first.
TMachineRefusal MachineRefusal(TMachine& machine);

// Called by the layer when a write fails in a way the machine cannot take.
void NoteMachineRefusal(TMachine& machine, int hostErrno, const std::string& hostPath);

}  // namespace velmora

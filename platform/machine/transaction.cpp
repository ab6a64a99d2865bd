/*
 * Makes a run's changes to the machine reversible. A transaction attaches a journal to the
 * machine; committing writes a final control line and deletes the originals kept aside, while
 * rolling back walks the journal from the newest change to the oldest and reverses each one. Lines
 * with sequence number 0 are control lines (begin, commit, undone), the others are changes. If the
 * process dies, the journal stays on disk, and the recovery at the end either finishes the
 * commit's clean-up or resumes the rollback. What cannot be reversed is collected as text for the
 * caller and does not stop the rest.
 */
#include "platform/machine/transaction.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/machine/files.h"
#include "platform/machine/host.h"
#include "platform/machine/journal.h"
#include "platform/machine/machine.h"
#include "platform/machine/paths.h"
#include "platform/machine/registry_store.h"

namespace velmora {
namespace {

// Uses lstat, so a symbolic link whose target is gone still counts as existing.
bool LinkExists(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0;
}

// A symbolic link to a folder is not a folder here, so callers unlink the link and do not descend
// into its target.
bool IsFolder(const std::string& host) {
  struct stat st;
  return ::lstat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string HostError() { return std::strerror(errno); }

// The entries of a folder a rollback could not remove, for its report.
std::string EntriesOf(const std::string& folder) {
  // A folder that cannot be opened gives an empty string.
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  // Eight entries become the first five names and "and 3 more".
  if (names.size() > 5) {
    const size_t more = names.size() - 5;
    names.resize(5);
    names.push_back(Format("and %zu more", more));
  }
  return Join(names, ", ");
}

// The kind is found once while listing, so the deleting threads need not look again.
struct TAsideEntry {
  std::string path;
  bool folder;
};

void DeleteAsideEntry(const TAsideEntry& entry) {
  // The error_code overload reports file system errors without throwing; an exception that left a
  // helper thread would end the process.
  if (entry.folder) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path, ignored);
  } else {
    ::unlink(entry.path.c_str());
  }
}

// Most of an unlink's time is the file system freeing the file's blocks
// (on a disk mounted with discard, waiting for the device too), which runs
// side by side for different files: a commit that deleted many files (an
// uninstall, an update) deletes what it kept aside on several threads.
void DeleteAsideEntries(const std::vector<TAsideEntry>& entries) {
  constexpr size_t kEntriesPerThread = 256;
  // The division rounds down: 511 entries give 1 and stay on the calling thread, 1024 give 4 if
  // there are that many processors, and 2048 or more reach the cap of 8.
  const size_t threads = std::min<size_t>({ProcessorCount(), 8, entries.size() / kEntriesPerThread});
  if (threads <= 1) {
    for (const TAsideEntry& entry : entries) DeleteAsideEntry(entry);
    return;
  }
  // Each increment hands an index to exactly one thread, so no entry is deleted twice and a slow
  // deletion does not hold up the others' share.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < entries.size(); i = next++) DeleteAsideEntry(entries[i]);
  };
  // Declared after the counter and the lambda, so its destructor joins the threads before what
  // they refer to goes away. The loop starts at 1 because the calling thread takes a share too.
  std::vector<std::jthread> helpers;
  for (size_t i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
}

// Removes everything below the transaction folder and the folder itself.
void RemoveTransactionArea(const std::string& folder) {
  const std::string aside = folder + "/aside";
  std::vector<TAsideEntry> entries;
  if (DIR* dir = ::opendir(aside.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = aside + "/" + name;
      // Some file systems do not fill in d_type; only then is the extra lstat needed.
      const bool folder = entry->d_type == DT_UNKNOWN ? IsFolder(path) : entry->d_type == DT_DIR;
      entries.push_back({std::move(path), folder});
    }
    ::closedir(dir);
  }
  // The journal must outlast the aside entries: if the process dies during this deletion, the next
  // run still finds the journal and finishes the job. A folder left without a journal is cleared
  // by RecoverTransaction.
  DeleteAsideEntries(entries);
  ::rmdir(aside.c_str());
  ::unlink((folder + "/journal").c_str());
  ::rmdir(folder.c_str());
}

// Puts an aside file back at its place (replacing what is there).
bool Restore(const std::string& aside, const std::string& host, std::string& error) {
  if (::rename(aside.c_str(), host.c_str()) == 0) return true;
  // EISDIR means a file is to replace a folder, ENOTEMPTY that a folder is to replace one with
  // contents.
  if (errno == EISDIR || errno == ENOTEMPTY) {
    error = host + " is a folder now";
    return false;
  }
  if (errno != EXDEV) {
    error = HostError();
    return false;
  }
  // A rename cannot cross file systems, so the content is copied. Unlike the rename this is not
  // atomic, but a stop midway leaves the aside file in place and the entry not noted as undone, so
  // the next recovery copies again.
  std::error_code failure;
  std::filesystem::copy(aside, host,
                        std::filesystem::copy_options::overwrite_existing | std::filesystem::copy_options::copy_symlinks,
                        failure);
  if (failure) {
    error = failure.message();
    return false;
  }
  ::unlink(aside.c_str());
  return true;
}

// Reverses single journal entries. The file handlers look at the disk before acting, because an
// entry may describe a change that never happened (it is journaled first) or one that a stopped
// rollback had already reversed.
class TUndo {
 public:
  TUndo(TMachine& machine, TJournal& journal, const TProgramRunner& runner, TRollbackResult& result)
      : machine_(machine), journal_(journal), runner_(runner), result_(result) {}

  void Entry(const TJournalLine& entry) {
    const std::vector<std::string>& f = entry.fields;
    const std::string& kind = f.empty() ? std::string() : f[0];
    // The aside name follows from the sequence number, so entries do not carry it.
    const std::string aside = journal_.AsidePath(entry.seq);
    // A missing field reads as empty, so a short line never indexes past its end. The empty string
    // is static because it is returned by reference.
    auto field = [&](size_t i) -> const std::string& {
      static const std::string none;
      return i < f.size() ? f[i] : none;
    };
    if (kind == "write")
      UndoWrite(field(1), field(2), field(3) == "aside" ? aside : std::string());
    else if (kind == "delete")
      UndoDelete(field(1), aside);
    else if (kind == "keep")
      UndoKeep(field(1), aside);
    else if (kind == "mkdir")
      UndoMakeFolder(field(1));
    else if (kind == "rmdir")
      UndoRemoveFolder(field(1));
    else if (kind == "move")
      UndoMove(field(1), field(2));
    else if (kind == "settime")
      UndoSetTime(field(1), field(2), field(3));
    else if (kind == "chmod")
      UndoChangeMode(field(1), field(2));
    else if (kind == "regkey")
      Registry([&] { UndoRegistryKey(machine_, field(1)); }, field(1));
    else if (kind == "regvalue")
      Registry([&] { UndoRegistryValue(machine_, std::vector<std::string>(f.begin() + 1, f.end())); }, field(1));
    else if (kind == "regtree")
      Registry([&] { UndoRegistryTree(machine_, std::vector<std::string>(f.begin() + 1, f.end())); }, field(1));
    else if (kind == "program")
      UndoProgram(field(1), field(2), field(3), field(4), field(5));
    // Counts every entry handled, including those that found nothing to do or were reported as
    // left: five entries with one failure give 5 undone and 1 left.
    ++result_.undone;
  }

 private:
  void Left(const std::string& what) {
    result_.left.push_back(what);
    machine_.Trace().TraceWrite(tkValue, "Rollback left: " + what);
  }
  std::string Shown(const std::string& host) const { return ToWindowsPath(machine_, host); }

  // A write that replaced a file gets the old file back from aside; one that made a new file has
  // it removed. The temporary file goes in both cases.
  void UndoWrite(const std::string& host, const std::string& temp, const std::string& aside) {
    if (!temp.empty()) ::unlink(temp.c_str());
    if (!aside.empty()) {
      if (!LinkExists(aside)) return;  // nothing was replaced yet
      std::string error;
      if (!Restore(aside, host, error)) Left(Format("%s is not the file it was: %s", Shown(host).c_str(), error.c_str()));
      return;
    }
    // A folder now at this place is not the written file, so it is left alone without a report.
    if (LinkExists(host) && !IsFolder(host) && ::unlink(host.c_str()) != 0)
      Left(Format("%s stays: %s", Shown(host).c_str(), HostError().c_str()));
  }

  void UndoDelete(const std::string& host, const std::string& aside) {
    // No aside file means the deletion had not happened yet or was already reversed.
    if (!LinkExists(aside)) return;
    std::string error;
    if (!Restore(aside, host, error)) Left(Format("%s is not back: %s", Shown(host).c_str(), error.c_str()));
  }

  void UndoKeep(const std::string& host, const std::string& aside) {
    if (!LinkExists(aside)) return;
    std::string error;
    if (!Restore(aside, host, error)) Left(Format("%s keeps its new bytes: %s", Shown(host).c_str(), error.c_str()));
  }

  void UndoMakeFolder(const std::string& host) {
    // rmdir removes only an empty folder, so files from others survive. Setup's own files there
    // were journaled later and are therefore already gone.
    if (!IsFolder(host) || ::rmdir(host.c_str()) == 0) return;
    // POSIX allows either code for a folder that is not empty.
    if (errno == ENOTEMPTY || errno == EEXIST)
      Left(Format("folder %s stays: it holds what setup did not put there (%s)", Shown(host).c_str(),
                  EntriesOf(host).c_str()));
    else
      Left(Format("folder %s stays: %s", Shown(host).c_str(), HostError().c_str()));
  }

  void UndoRemoveFolder(const std::string& host) {
    // Files deleted before the folder was removed have lower sequence numbers, so the folder is
    // back before they are restored into it.
    if (!LinkExists(host) && ::mkdir(host.c_str(), 0755) != 0)
      Left(Format("folder %s is not back: %s", Shown(host).c_str(), HostError().c_str()));
  }

  void UndoMove(const std::string& from, const std::string& to) {
    // A missing target means there is no move to reverse; an existing source would be overwritten
    // by the rename, so it is kept.
    if (!LinkExists(to) || LinkExists(from)) return;
    if (::rename(to.c_str(), from.c_str()) != 0)
      Left(Format("%s is not back from %s: %s", Shown(from).c_str(), Shown(to).c_str(), HostError().c_str()));
  }

  void UndoSetTime(const std::string& host, const std::string& seconds, const std::string& nanoseconds) {
    if (!LinkExists(host)) return;
    // The first element is the access time, which stays as it is; only the modification time is
    // put back.
    const timespec times[2] = {{0, UTIME_OMIT}, {time_t(std::atoll(seconds.c_str())), std::atol(nanoseconds.c_str())}};
    ::utimensat(AT_FDCWD, host.c_str(), times, 0);
  }

  void UndoChangeMode(const std::string& host, const std::string& mode) {
    // The mode is journaled as octal digits: "644" parses to 0644, which is 420 in decimal.
    if (LinkExists(host)) ::chmod(host.c_str(), mode_t(std::strtoul(mode.c_str(), nullptr, 8)));
  }

  template <typename F>
  void Registry(F&& undo, const std::string& key) {
    // A registry failure becomes a report, so the remaining entries are still reversed.
    try {
      undo();
    } catch (const std::exception& e) {
      Left(Format("registry key %s is not restored: %s", key.c_str(), e.what()));
    }
  }

  void UndoProgram(const std::string& program, const std::string& arguments, const std::string& kind,
                   const std::string& undo, const std::string& undoArguments) {
    if (kind == "not-needed") return;
    // For this kind the undo field holds the reason there is no inverse, not a program (see
    // JournalProgramRun).
    if (kind == "none") {
      Left(Format("%s %s was run and has no inverse (%s): what it changed stays", program.c_str(), arguments.c_str(),
                  undo.c_str()));
      return;
    }
    machine_.Trace().TraceWrite(tkDetail, "undo: " + undo + " " + undoArguments);
    // An empty runner counts as a failed call, so the caller learns that the program's changes may
    // remain.
    if (!runner_ || !runner_(undo, undoArguments))
      Left(Format("the compensating call %s %s failed: what %s %s changed may stay", undo.c_str(),
                  undoArguments.c_str(), program.c_str(), arguments.c_str()));
  }

  TMachine& machine_;
  TJournal& journal_;
  const TProgramRunner& runner_;
  TRollbackResult& result_;
};

bool Committed(const std::vector<TJournalLine>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const TJournalLine& line) {
    return line.seq == 0 && !line.fields.empty() && line.fields[0] == "commit";
  });
}

// Undoes every entry not undone yet, the last first, noting each as undone
// so that a rollback that is itself stopped goes on where it stopped.
TRollbackResult RollBackJournal(TMachine& machine, TJournal& journal, const TProgramRunner& runner,
                                const TRollbackProgress& progress) {
  TRollbackResult result;
  journal.rollingBack = true;
  // Parsed once: the pointers collected below point into this vector, so it must not change while
  // they are in use.
  const std::vector<TJournalLine> lines = ParseJournal(journal.Contents());
  std::set<uint64_t> undone;
  std::vector<const TJournalLine*> entries;
  for (const TJournalLine& line : lines) {
    if (line.seq > 0) {
      entries.push_back(&line);
    } else if (line.fields.size() == 2 && line.fields[0] == "undone") {
      undone.insert(std::strtoull(line.fields[1].c_str(), nullptr, 10));
    }
  }
  // Later changes build on earlier ones, so with 1 mkdir, 2 write and 3 settime the order is 3, 2,
  // 1.
  std::sort(entries.begin(), entries.end(), [](const TJournalLine* a, const TJournalLine* b) { return a->seq > b->seq; });
  // Leaves out entries a stopped rollback already handled, so progress ends at the total: of 10
  // entries with 4 undone, it runs from 1 to 6.
  const size_t total =
      size_t(std::count_if(entries.begin(), entries.end(), [&](const TJournalLine* e) { return !undone.count(e->seq); }));
  TUndo undo(machine, journal, runner, result);
  size_t done = 0;
  for (const TJournalLine* entry : entries) {
    if (undone.count(entry->seq)) continue;
    undo.Entry(*entry);
    // Noted only after the undo. A stop between the two repeats this entry next time; noting it
    // first could skip an undo that never happened.
    journal.WriteControl({"undone", std::to_string(entry->seq)});
    if (progress) progress(++done, total);
  }
  // The undo changed files and folders by direct system calls, so paths resolved earlier may no
  // longer hold.
  ClearPathCache(machine);
  return result;
}

}  // namespace

bool JournalProgramRun(TMachine& machine, const std::string& program, const std::string& arguments,
                       const TCompensation& undo) {
  TJournal* journal = ActiveJournal(machine);
  // Without an active journal there is nothing to record, which is not a failure.
  if (!journal) return true;
  const char* kind = undo.kind == TCompensation::ckRun ? "run" : undo.kind == TCompensation::ckNone ? "none" : "not-needed";
  // UndoProgram reads these fields by position; the fifth is the compensating program for "run"
  // and the reason for the other kinds.
  return journal->Append({"program", program, arguments, kind,
                          undo.kind == TCompensation::ckRun ? undo.program : undo.reason, undo.arguments});
}

TMachineRefusal MachineRefusal(TMachine& machine) {
  TJournal* journal = machine.Journal();
  return journal ? journal->Refusal() : mrNone;
}

void NoteMachineRefusal(TMachine& machine, int hostErrno, const std::string& hostPath) {
  TJournal* journal = ActiveJournal(machine);
  if (!journal) return;
  // Only errors that mean the machine refuses writes are noted; others, such as ENOENT, leave the
  // journal's refusal unchanged.
  switch (hostErrno) {
    case ENOSPC:
    case EDQUOT:
      journal->NoteRefusal(mrNoSpace, hostPath);
      break;
    case EFBIG:
      journal->NoteRefusal(mrFileTooLarge, hostPath);
      break;
    case EROFS:
    case EACCES:
    case EPERM:
      journal->NoteRefusal(mrReadOnly, hostPath);
      break;
    default:
      break;
  }
}

TMachineTransaction::TMachineTransaction(TMachine& machine, const std::string& operation, TProgramRunner runner)
    : machine_(machine), runner_(std::move(runner)), journal_(std::make_unique<TJournal>(machine, operation)) {
  // The machine gets a plain pointer while this object owns the journal, so Commit and RollBack
  // detach it before they destroy the journal.
  machine_.SetJournal(journal_.get());
  machine_.Trace().TraceWrite(tkNote, "Transaction started: " + JournalPath(machine_));
}

// A transaction that was neither committed nor rolled back is rolled back here, for example when
// an exception leaves the scope. Nothing may escape, since an exception leaving a destructor ends
// the process.
TMachineTransaction::~TMachineTransaction() {
  if (finished_) return;
  try {
    RollBack();
  } catch (...) {
    // The journal stays for the next run to roll back.
  }
}

// The journal is gone after Commit or RollBack, and this then gives mrNone; ask before ending the
// transaction.
TMachineRefusal TMachineTransaction::Refusal() const { return journal_ ? journal_->Refusal() : mrNone; }

std::string TMachineTransaction::RefusedPath() const {
  return journal_ ? ToWindowsPath(machine_, journal_->RefusedPath()) : std::string();
}

void TMachineTransaction::Commit() {
  if (finished_) return;
  machine_.SetJournal(nullptr);
  journal_->WriteControl({"commit"});
  // The point of no return: the commit line must be synced before anything aside is deleted.
  // Otherwise a power cut could leave a journal that asks for a rollback whose originals no longer
  // exist.
  journal_->Sync();
  finished_ = true;
  // Copied because the journal object, which is closed before its file is removed, goes first.
  const std::string folder = journal_->Folder();
  journal_.reset();
  RemoveTransactionArea(folder);
}

TRollbackResult TMachineTransaction::RollBack(const TRollbackProgress& progress) {
  if (finished_) return {};
  machine_.Trace().TraceWrite(tkHeader, "Rollback");
  TRollbackResult result = RollBackJournal(machine_, *journal_, runner_, progress);
  machine_.SetJournal(nullptr);
  // Set only after the rollback ran through; if it threw, the destructor tries again.
  finished_ = true;
  const std::string folder = journal_->Folder();
  journal_.reset();
  RemoveTransactionArea(folder);
  machine_.Trace().TraceWriteF(tkNote, "Rollback complete: %zu change(s) undone, %zu left", result.undone,
                               result.left.size());
  return result;
}

// The journal file itself is the mark of an unfinished transaction.
bool TransactionWaiting(const TMachine& machine) { return LinkExists(JournalPath(machine)); }

// Returns true when a waiting transaction was dealt with, and result.committed tells which way.
// False means none was waiting or its journal could not be opened; TransactionWaiting tells these
// apart.
bool RecoverTransaction(TMachine& machine, const TProgramRunner& runner, TRollbackResult& result) {
  result = {};
  if (!TransactionWaiting(machine)) {
    // A run that died between making the area and creating its journal
    // changed nothing yet (the journal comes before every change).
    if (LinkExists(TransactionFolder(machine))) RemoveTransactionArea(TransactionFolder(machine));
    return false;
  }
  std::unique_ptr<TJournal> journal = TJournal::Reopen(machine);
  ITraceLog& trace = machine.Trace();
  if (!journal) {
    trace.TraceError("Cannot open the unfinished transaction's journal " + JournalPath(machine), 0);
    return false;
  }
  const std::vector<TJournalLine> lines = ParseJournal(journal->Contents());
  const std::string folder = journal->Folder();
  // Checked before any undo: the commit may already have deleted part of the aside files, so going
  // back is no longer possible.
  if (Committed(lines)) {
    // It had committed: only what was moved aside is left to delete.
    journal.reset();
    RemoveTransactionArea(folder);
    trace.TraceWrite(tkNote, "An unfinished transaction had committed; its leftovers were deleted");
    result.committed = true;
    return true;
  }
  // Stays in use when the begin line is missing or has fewer than three fields.
  std::string operation = "an operation";
  for (const TJournalLine& line : lines)
    if (line.seq == 0 && line.fields.size() >= 3 && line.fields[0] == "begin")
      operation = Format("%s of process %s", line.fields[1].c_str(), line.fields[2].c_str());
  trace.TraceWrite(tkHeader, "Recover");
  trace.TraceWrite(tkNote, "Rolling back the unfinished transaction of " + operation);
  // Entries noted as undone by an earlier, stopped rollback are skipped; the empty callback means
  // no progress is reported.
  result = RollBackJournal(machine, *journal, runner, {});
  journal.reset();
  RemoveTransactionArea(folder);
  trace.TraceWriteF(tkNote, "Rollback complete: %zu change(s) undone, %zu left", result.undone, result.left.size());
  return true;
}

}  // namespace velmora

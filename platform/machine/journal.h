// The write-ahead journal of a machine's open transaction. Internal to the
// machine layer: files.cpp and registry.cpp write an entry before every
// change they make while a transaction is open, with what undoes it; the
// transaction (transaction.cpp) reads the entries back to roll them back.
//
// On disk: <root>/transaction/journal, one entry per line, its fields
// separated by tabs and escaped ("%" "\t" "\n" "\r" as %25 %09 %0A %0D), so
// that a person can read it:
//
//   begin   <operation> <process id> <time>
//   <seq>   write    <path> <temporary file or ""> new|aside
//   <seq>   delete   <path>                 (the file is in aside/<seq>)
//   <seq>   keep     <path>                 (written in place; the old bytes in aside/<seq>)
//   <seq>   mkdir    <path>
//   <seq>   rmdir    <path>
//   <seq>   move     <from> <to>
//   <seq>   settime  <path> <seconds> <nanoseconds>
//   <seq>   chmod    <path> <octal mode>
//   <seq>   regkey   <key>                   (created)
//   <seq>   regvalue <key> <name> <old type or "none"> <old data in hex> <old row id>
//   <seq>   regtree  <key> {key <relative key>}... {value <relative key> <name> <type> <hex> <id>}...
//   <seq>   program  <program> <arguments> run|none|not-needed <undo program or reason> <undo arguments>
//   undone  <seq>                            (a rollback undid the entry)
//   commit
//
// Paths are host paths. A file the transaction created gets no settime or
// chmod entries: removing it undoes them. Files that are replaced or
// deleted are moved aside (renamed, not copied, when the aside folder is on
// their file system) into <root>/transaction/aside/<seq>. Entries are
// written with one write each into space reserved ahead, so a killed process
// loses nothing that was written, and a full disk is found before the
// change, not after.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/machine/transaction.h"

namespace velmora {

class TMachine;

class TJournal {
 public:
  // Creates the transaction area and the journal; throws ESetupError when
  // it cannot, or when an unfinished journal is there.
  TJournal(TMachine& machine, const std::string& operation);
  // The journal a process left behind, opened to roll it back: new lines go
  // after its last complete line. Null when there is none.
  static std::unique_ptr<TJournal> Reopen(TMachine& machine);
  ~TJournal();
  TJournal(const TJournal&) = delete;
  TJournal& operator=(const TJournal&) = delete;

  // The number of the next entry (entries of several threads may reach the
  // file out of order; the numbers order them).
  uint64_t NextSeq();
  // Writes one entry; false (with the machine's last error) when the journal
  // cannot take it: the change must then not be made.
  bool Write(uint64_t seq, const std::vector<std::string>& fields);
  // NextSeq and Write in one.
  bool Append(const std::vector<std::string>& fields);
  // True when the transaction created the file at the host path (and did
  // nothing else to the path since): undoing the creation undoes every later
  // change of its time or mode.
  bool CreatedHere(const std::string& hostPath);
  // A control line (begin, undone, commit), without a number.
  bool WriteControl(const std::vector<std::string>& fields);
  // Flushes what was written to the disk.
  void Sync();

  // The aside place of an entry: <root>/transaction/aside/<seq>.
  std::string AsidePath(uint64_t seq) const;
  const std::string& Folder() const { return folder_; }

  // The whole journal as written so far.
  std::string Contents();

  // The first write the machine refused during the transaction.
  void NoteRefusal(TMachineRefusal refusal, const std::string& hostPath);
  TMachineRefusal Refusal() const { return refusal_.load(); }
  std::string RefusedPath();

  // Set while the transaction undoes itself: its own undo is not journaled.
  std::atomic<bool> rollingBack{false};

 private:
  explicit TJournal(std::string folder) : folder_(std::move(folder)) {}
  bool WriteLine(const std::string& line);
  bool Reserve(uint64_t size);
  void NoteCreation(const std::vector<std::string>& fields);

  std::string folder_;
  std::atomic<TMachineRefusal> refusal_{mrNone};
  std::string refusedPath_;
  std::mutex mutex_;
  int fd_ = -1;
  uint64_t nextSeq_ = 1;
  uint64_t offset_ = 0;
  uint64_t reserved_ = 0;
  std::set<std::string> created_;  // ordered: the paths below a folder are a range
};

// The journal of the machine's open transaction; null when none is open or
// while it rolls back.
TJournal* ActiveJournal(TMachine& machine);

// The folder of the transaction area and the journal in it.
std::string TransactionFolder(const TMachine& machine);
std::string JournalPath(const TMachine& machine);

// One journal line taken apart: its number (0 for control lines) and fields.
struct TJournalLine {
  uint64_t seq = 0;
  std::vector<std::string> fields;
};
// Every complete line of a journal's bytes (a last line without its end is
// dropped: the process died while writing it).
std::vector<TJournalLine> ParseJournal(const std::string& bytes);

std::string EscapeJournalField(const std::string& field);
std::string UnescapeJournalField(const std::string& field);
std::string HexOf(const std::string& bytes);

}  // namespace velmora

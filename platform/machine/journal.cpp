/*
 * Appends numbered, escaped lines to the transaction's journal file and parses them back. Entries
 * come in through Write or Append and control lines through WriteControl; both end in WriteLine,
 * which asks Reserve for disk space first and then writes at offset_. A new journal starts through
 * the constructor, while Reopen rebuilds offset_, reserved_ and nextSeq_ from the bytes of an
 * existing one. One mutex guards these counters, the set of created paths and the refused path,
 * and it is not recursive, so a method that holds it must not call another that locks it.
 */
#include "platform/machine/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/errors.h"
#include "base/text.h"
#include "platform/machine/files.h"
#include "platform/machine/machine.h"

namespace velmora {
namespace {

// Space taken ahead of the entries, so that an entry never fails for want of
// space once the change it describes is under way.
constexpr uint64_t kReserveStep = 1 << 20;
// Room kept free beyond the line being written. With 1 MiB reserved, the next step is asked for
// once a line would end past 983,040 (1,048,576 - 65,536), while there is still space to fall back
// on.
constexpr uint64_t kReserveSlack = 64 << 10;

std::string TimeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Escaping each field before joining keeps the tabs and the newline unambiguous: a path that holds
// a tab still reads back as one field.
std::string Line(const std::vector<std::string>& fields) {
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) line += '\t';
    line += EscapeJournalField(fields[i]);
  }
  return line + '\n';
}

}  // namespace

std::string TransactionFolder(const TMachine& machine) { return machine.RootPath("transaction"); }
std::string JournalPath(const TMachine& machine) { return machine.RootPath("transaction/journal"); }

TJournal* ActiveJournal(TMachine& machine) {
  TJournal* journal = machine.Journal();
  return journal && !journal->rollingBack ? journal : nullptr;
}

TJournal::TJournal(TMachine& machine, const std::string& operation) : folder_(TransactionFolder(machine)) {
  const std::string path = JournalPath(machine);
  struct stat st;
  // lstat does not follow links, so even a dangling link at this path counts as a journal that is
  // there.
  if (::lstat(path.c_str(), &st) == 0)
    throw ESetupError("An unfinished transaction of the machine is waiting in " + path +
                      ": run velmora-machine recover first");
  // EEXIST is accepted because the folders may remain from an earlier transaction; the journal
  // file alone decides whether one is unfinished.
  if ((::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST) ||
      (::mkdir((folder_ + "/aside").c_str(), 0700) != 0 && errno != EEXIST))
    throw ESetupError("Cannot make the transaction folder " + folder_ + ": " + std::strerror(errno));
  // O_EXCL makes creation fail if another process made the journal after the lstat above, so two
  // transactions cannot both start.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) throw ESetupError("Cannot create the transaction journal " + path + ": " + std::strerror(errno));
  if (!WriteControl({"velmora machine transaction", "1"}) ||
      !WriteControl({"begin", operation, std::to_string(::getpid()), TimeText()})) {
    // The destructor does not run when a constructor throws, so the descriptor is closed here. The
    // file is removed too, or the next transaction would take it for an unfinished one.
    std::string reason = MachineLastErrorText();
    ::close(fd_);
    ::unlink(path.c_str());
    throw ESetupError("Cannot write the transaction journal " + path + ": " + reason);
  }
  Sync();
}

std::unique_ptr<TJournal> TJournal::Reopen(TMachine& machine) {
  const std::string path = JournalPath(machine);
  int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  std::unique_ptr<TJournal> journal(new TJournal(TransactionFolder(machine)));
  journal->fd_ = fd;
  const std::string bytes = journal->Contents();
  // After the last complete line: a line cut short by the death of its
  // writer is overwritten.
  size_t end = std::min(bytes.size(), bytes.find('\0'));
  // For "a\nb\ncu" followed by zero bytes, end is 6, the last newline is at 3 and writing resumes
  // at 4, over "cu". If the new line is shorter than the cut one, the rest of the old text holds
  // no newline and ParseJournal drops it.
  size_t lastNewline = bytes.rfind('\n', end == 0 ? 0 : end - 1);
  journal->offset_ = lastNewline == std::string::npos || end == 0 ? 0 : lastNewline + 1;
  journal->reserved_ = bytes.size();
  // The highest number counts, not the last, since entries can be out of order: 1, 3, 2 gives 4.
  // Reusing a number would also reuse its aside path. Control lines have 0 and change nothing.
  for (const TJournalLine& line : ParseJournal(bytes))
    if (line.seq >= journal->nextSeq_) journal->nextSeq_ = line.seq + 1;
  return journal;
}

// The result includes the zero bytes of the space reserved ahead, which is why Reopen can take its
// size as reserved_.
std::string TJournal::Contents() {
  std::lock_guard lock(mutex_);
  std::string bytes;
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    ssize_t n = ::pread(fd_, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, size_t(n));
    at += n;
  }
  return bytes;
}

void TJournal::NoteRefusal(TMachineRefusal refusal, const std::string& hostPath) {
  std::lock_guard lock(mutex_);
  // The first refusal is kept; later ones are often only its consequences.
  if (refusal_.load() != mrNone) return;
  refusedPath_ = hostPath;
  refusal_.store(refusal);
}

std::string TJournal::RefusedPath() {
  std::lock_guard lock(mutex_);
  return refusedPath_;
}

TJournal::~TJournal() {
  // Only the descriptor is closed. The journal stays on disk, where Reopen can find it.
  if (fd_ >= 0) ::close(fd_);
}

uint64_t TJournal::NextSeq() {
  std::lock_guard lock(mutex_);
  return nextSeq_++;
}

bool TJournal::Write(uint64_t seq, const std::vector<std::string>& fields) {
  std::vector<std::string> numbered{std::to_string(seq)};
  numbered.insert(numbered.end(), fields.begin(), fields.end());
  if (!WriteLine(Line(numbered))) return false;
  // Noted only once the line is in the file, so created_ never names a creation the journal lacks.
  NoteCreation(fields);
  return true;
}

// Files the transaction created: a change to one of them is undone with its
// creation, so it needs no entry of its own. Any other change to the path
// ends that.
void TJournal::NoteCreation(const std::vector<std::string>& fields) {
  if (fields.size() < 2) return;
  std::lock_guard lock(mutex_);
  if (fields[0] == "write" && fields.size() >= 4 && fields[3] == "new") {
    created_.insert(fields[1]);
    return;
  }
  if (fields[0] == "settime" || fields[0] == "chmod") return;
  // A path that changes ends, and so do the paths below it: a folder moved
  // away takes the files created in it along.
  for (size_t i = 1; i < fields.size() && i < 3; ++i) {
    // Fields 1 and 2 cover both ends of a move. Moving /a/b to /c forgets /a/b, /a/b/x and /c, but
    // not /a/bc.
    created_.erase(fields[i]);
    // Every path that begins with "folder/" sorts in ["folder/", "folder0").
    created_.erase(created_.lower_bound(fields[i] + '/'), created_.lower_bound(fields[i] + char('/' + 1)));
  }
}

bool TJournal::CreatedHere(const std::string& hostPath) {
  std::lock_guard lock(mutex_);
  return created_.contains(hostPath);
}

bool TJournal::Append(const std::vector<std::string>& fields) { return Write(NextSeq(), fields); }

bool TJournal::WriteControl(const std::vector<std::string>& fields) { return WriteLine(Line(fields)); }

// offset_ advances only after the whole line is written, so the next line overwrites what a failed
// write left behind.
bool TJournal::WriteLine(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (!Reserve(offset_ + line.size())) return false;
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::pwrite(fd_, line.data() + done, line.size() - done, off_t(offset_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      // Set directly rather than through NoteRefusal, which would lock the mutex already held
      // here.
      if (refusal_.load() == mrNone) {
        refusedPath_ = folder_ + "/journal";
        refusal_.store(error == EFBIG ? mrFileTooLarge : error == EROFS ? mrReadOnly : mrNoSpace);
      }
      SetMachineLastError(112, "cannot write the transaction journal: " + std::string(std::strerror(error)));
      return false;
    }
    done += size_t(n);
  }
  offset_ += line.size();
  return true;
}

// The space ahead is allocated, not only promised: a full disk then fails
// the entry that asks for more room, before its change is made.
bool TJournal::Reserve(uint64_t size) {
  if (size + kReserveSlack <= reserved_) return true;
  uint64_t wanted = reserved_ + kReserveStep;
  while (wanted < size + kReserveSlack) wanted += kReserveStep;
  // posix_fallocate returns its error instead of setting errno. On failure reserved_ stays as it
  // was, so the next line that needs room tries again.
  int error = ::posix_fallocate(fd_, 0, off_t(wanted));
  if (error == 0) {
    reserved_ = wanted;
    return true;
  }
  // A file system that cannot allocate ahead still takes plain writes; the
  // slack left may still be enough for this one.
  if (error == EOPNOTSUPP || error == EINVAL) {
    reserved_ = wanted;
    return true;
  }
  // A full disk does not stop the journal at once: with 1 MiB reserved, lines ending at or before
  // byte 1,048,576 are still accepted.
  if (size <= reserved_) return true;
  if (refusal_.load() == mrNone) {
    refusedPath_ = folder_ + "/journal";
    refusal_.store(error == EFBIG ? mrFileTooLarge : mrNoSpace);
  }
  SetMachineLastError(112, "cannot write the transaction journal: " + std::string(std::strerror(error)));
  return false;
}

void TJournal::Sync() {
  std::lock_guard lock(mutex_);
  ::fdatasync(fd_);
}

std::string TJournal::AsidePath(uint64_t seq) const { return folder_ + "/aside/" + std::to_string(seq); }

std::vector<TJournalLine> ParseJournal(const std::string& bytes) {
  std::vector<TJournalLine> lines;
  // The space reserved ahead reads as zero bytes.
  const size_t end = std::min(bytes.size(), bytes.find('\0'));
  size_t start = 0;
  while (start < end) {
    size_t newline = bytes.find('\n', start);
    // A newline past the first zero byte does not complete a line.
    if (newline == std::string::npos || newline > end) break;
    TJournalLine line;
    for (const std::string& field : SplitAtEvery(std::string_view(bytes).substr(start, newline - start), '\t'))
      line.fields.push_back(UnescapeJournalField(field));
    start = newline + 1;
    if (line.fields.empty()) continue;
    const std::string& first = line.fields.front();
    // "7\tmkdir\t/a" becomes seq 7 with the fields mkdir and /a, while "undone\t7" keeps both
    // fields and seq 0, because its first field is not a number.
    if (!first.empty() && first.find_first_not_of("0123456789") == std::string::npos) {
      line.seq = std::stoull(first);
      line.fields.erase(line.fields.begin());
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string EscapeJournalField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    switch (c) {
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      // A zero byte must never reach the file as itself: readers take the first one as the end of
      // the entries.
      case '\0':
        out += "%00";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string UnescapeJournalField(const std::string& field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // A "%" without two hex digits after it is kept as it stands. Decoded text is not looked at
    // again, so "%2509" gives "%09" and not a tab.
    if (field[i] == '%' && i + 2 < field.size()) {
      int high = HexDigit(field[i + 1]), low = HexDigit(field[i + 2]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

std::string HexOf(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Unsigned, so that bytes from 0x80 up do not give a negative index; 0xAF gives "af".
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

}  // namespace velmora

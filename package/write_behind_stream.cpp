/*
 * Write copies bytes into a bounded queue, and one thread hands the chunks to the sink in order,
 * with the mutex released meanwhile. That mutex guards the queue, the byte count and the flags;
 * one condition variable wakes both sides. Drain lets the queue run empty before joining the
 * thread, while the destructor discards it, so call Drain first when the bytes matter.
 */
#include "package/write_behind_stream.h"

namespace velmora {

// Run starts using the other members at once, so thread_ must stay declared last.
TWriteBehindStream::TWriteBehindStream(std::unique_ptr<TStream> sink, size_t maxQueuedBytes)
    : sink_(std::move(sink)), maxQueuedBytes_(maxQueuedBytes), thread_([this] { Run(); }) {}

TWriteBehindStream::~TWriteBehindStream() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    refused_ = true;  // nothing more is written
    DropQueued();
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

size_t TWriteBehindStream::Write(const void* data, size_t count) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    // With a limit of 100 and 60 bytes pending, a write of 40 goes in and one of 41 waits.
    return refused_ || failure_ || closing_ || queuedBytes_ == 0 || queuedBytes_ + count <= maxQueuedBytes_;
  });
  RaisePending();
  if (refused_ || closing_) return 0;
  // The buffers are reused: chunks freed on another thread than the one
  // that made them would stay with that thread's allocator.
  std::string chunk;
  if (!spare_.empty()) {
    chunk = std::move(spare_.back());
    spare_.pop_back();
  }
  chunk.assign(static_cast<const char*>(data), count);
  queue_.push_back(std::move(chunk));
  queuedBytes_ += count;
  lock.unlock();
  changed_.notify_all();
  return count;
}

void TWriteBehindStream::Drain() {
  std::unique_lock lock(mutex_);
  closing_ = true;
  changed_.notify_all();
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || refused_ || failure_; });
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  lock.lock();
  RaisePending();
}

void TWriteBehindStream::RaisePending() {
  if (!failure_) return;
  std::exception_ptr failure = failure_;
  failure_ = nullptr;
  refused_ = true;
  std::rethrow_exception(failure);
}

void TWriteBehindStream::DropQueued() {
  for (const std::string& chunk : queue_) queuedBytes_ -= chunk.size();
  queue_.clear();
}

void TWriteBehindStream::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || closing_; });
    // closing_ alone does not end the loop while chunks wait, so Drain gets its queue written.
    if (queue_.empty() || refused_) return;
    std::string chunk = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    bool taken = false;
    std::exception_ptr failure;
    try {
      taken = sink_->Write(chunk.data(), chunk.size()) == chunk.size();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    busy_ = false;
    // Subtracted only now, so the chunk in progress counted against the limit; its size must be
    // read before the move below.
    queuedBytes_ -= chunk.size();
    spare_.push_back(std::move(chunk));
    if (failure || !taken) {
      failure_ = failure;
      refused_ = true;
      DropQueued();
    }
    changed_.notify_all();
    if (refused_) return;
  }
}

}  // namespace velmora

/*
 * Runs libarchive's block reads on a worker thread and hands copies of the blocks to one consumer
 * through a queue. decode() fills ready_, next() empties it, and used buffers travel back through
 * spares_. One mutex guards the queue, the byte count and the flags, and one condition variable
 * carries the wake-ups both ways.
 */
#include "foreign/helper/decode_ahead.hpp"

#include <archive.h>

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace foreign::helper {

std::unique_ptr<DecodeAhead> DecodeAhead::start(archive* stream, std::size_t bytes_max) {
  std::unique_ptr<DecodeAhead> ahead(new DecodeAhead(stream, bytes_max));
  try {
    // The raw pointer stays valid because the object lives on the heap and its destructor joins
    // the thread.
    ahead->thread_ = std::thread([raw = ahead.get()] { raw->decode(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  return ahead;
}

DecodeAhead::~DecodeAhead() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void DecodeAhead::decode() {
  const auto finish = [this](bool failed, int number, std::string text) {
    {
      // The error fields are set under the lock along with over_, so once next() has returned
      // Failed they no longer change.
      const std::lock_guard lock(mutex_);
      failed_ = failed;
      error_number_ = number;
      error_text_ = std::move(text);
      over_ = true;
    }
    changed_.notify_all();
  };
  try {
    for (;;) {
      const void* data = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int rc = archive_read_data_block(stream_, &data, &size, &offset);
      if (rc == ARCHIVE_EOF) return finish(false, 0, {});
      if (rc != ARCHIVE_OK) {
        const char* text = archive_error_string(stream_);
        return finish(true, archive_errno(stream_), text == nullptr ? "" : text);
      }
      if (size == 0) continue;
      std::vector<std::uint8_t> storage;
      {
        // With bytes_max_ 100 and 60 held, a block of 40 goes in, while one of 41 waits until
        // next() lowers held_.
        std::unique_lock lock(mutex_);
        // One block always passes, however large, so that a block above the bound cannot stall.
        changed_.wait(lock, [&] { return stopping_ || held_ == 0 || held_ + size <= bytes_max_; });
        if (stopping_) return;
        if (!spares_.empty()) {
          storage = std::move(spares_.back());
          spares_.pop_back();
        }
      }
      // Copied outside the lock: the reader takes the blocks before it meanwhile.
      const auto* bytes = static_cast<const std::uint8_t*>(data);
      storage.assign(bytes, bytes + size);
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        held_ += size;
        ready_.push_back(Block{std::move(storage), offset});
      }
      changed_.notify_all();
    }
  } catch (const std::bad_alloc&) {
    // An exception leaving the thread's function would end the whole process, so it becomes a
    // Failed result instead.
    finish(true, ENOMEM, "out of memory");
  }
}

DecodeAhead::Got DecodeAhead::next(Block& block) {
  std::unique_lock lock(mutex_);
  // A fresh Block has no storage to give back. The exchange leaves block.bytes empty, which is
  // also what the caller sees on End or Failed.
  if (block.bytes.capacity() != 0) spares_.push_back(std::exchange(block.bytes, {}));
  changed_.wait(lock, [&] { return !ready_.empty() || over_; });
  // Blocks still queued go out first, even when decoding has already failed.
  if (ready_.empty()) return failed_ ? Got::Failed : Got::End;
  block = std::move(ready_.front());
  ready_.pop_front();
  held_ -= block.bytes.size();
  lock.unlock();
  changed_.notify_all();
  return Got::Block;
}

}  // namespace foreign::helper

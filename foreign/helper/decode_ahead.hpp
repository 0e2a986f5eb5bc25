#pragma once

// A compressed stream decoded on a thread of its own, a few blocks ahead of the reader of its
// entries. One thread would decode a block, then read the entries in it and write their frames,
// then decode the next; a tar.zst or tar.gz is then read at the speed of both together, where it
// could be read at the speed of the slower one.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct archive;

namespace foreign::helper {

class DecodeAhead {
 public:
  // One decoded block, at its offset in the stream.
  struct Block {
    std::vector<std::uint8_t> bytes;
    std::int64_t offset = 0;
  };
  enum class Got : std::uint8_t { Block, End, Failed };

  // Starts decoding `stream` (a reader opened on the stream alone, its one entry's header read),
  // holding up to `bytes_max` decoded bytes that were not taken yet. None when no thread could
  // be started (the process may not have one): the caller decodes as it reads.
  static std::unique_ptr<DecodeAhead> start(archive* stream, std::size_t bytes_max);

  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  // Stops the thread (it finishes the block it is decoding) and waits for it; only then may the
  // stream's reader be freed.
  ~DecodeAhead();

  // Gives `block`'s storage back for the next blocks and fills it with the next block. End once
  // the stream was decoded whole; Failed when decoding failed, with the stream reader's error
  // number and text then.
  Got next(Block& block);
  [[nodiscard]] int error_number() const { return error_number_; }
  [[nodiscard]] const std::string& error_text() const { return error_text_; }

 private:
  DecodeAhead(archive* stream, std::size_t bytes_max) : stream_(stream), bytes_max_(bytes_max) {}
  void decode();

  archive* stream_;
  std::size_t bytes_max_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Block> ready_;
  std::vector<std::vector<std::uint8_t>> spares_;
  std::size_t held_ = 0;
  // The thread has queued its last block: the end, or a failure (the two below set first).
  bool over_ = false;
  bool failed_ = false;
  int error_number_ = 0;
  std::string error_text_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace foreign::helper

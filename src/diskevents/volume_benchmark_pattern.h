// The verify pattern kept off the benchmark's timed path: helper threads make the pattern's
// blocks ahead of the writer and compare the blocks read back behind the reader, so the timed
// loop only moves bytes and its figures are the drive's, not the pattern generator's. One I/O
// thread drives a pipeline; blocks pass through it in file order. The helpers live as long as
// the pipeline and touch nothing outside it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/direct_file.h"

namespace orvo::diskevents {

// The seed of the block at byte offset `offset` in pass `pass`: each pass writes its own
// pattern, so a read that returns an earlier pass's data is caught.
std::uint64_t pass_seed(int pass, std::uint64_t offset);

// Pages of 4096 bytes of the block (the last may be shorter) that differ from the expected
// bytes; pages a short read left unread count as divergent.
std::int64_t divergent_pages(const std::uint8_t* got_data, const std::uint8_t* expect,
                             std::size_t want, std::size_t got);

class PatternPipeline {
 public:
  // Helpers: enough to outrun a fast drive, a few at most, fewer on small machines.
  explicit PatternPipeline(std::size_t block_size, unsigned helpers = default_helpers());
  ~PatternPipeline();
  PatternPipeline(const PatternPipeline&) = delete;
  PatternPipeline& operator=(const PatternPipeline&) = delete;

  // Writing pass `pass` of `size` bytes: returns once the first blocks are made.
  void begin_write(int pass, std::uint64_t size);
  // The block for the next offset, once made; written() hands it back for a later offset.
  std::span<const std::uint8_t> next_write_block();
  void written();

  // Reading pass `pass`: a buffer of one block to read the next block into, then check() queues
  // its comparison (want bytes expected at offset, got bytes read).
  void begin_read(int pass);
  std::uint8_t* read_buffer();
  void check(std::uint64_t offset, std::size_t want, std::size_t got);

  // Drops blocks made for nothing, waits for the comparisons queued, and returns the divergent
  // pages they found since the last finish().
  std::int64_t finish();

  static unsigned default_helpers();

 private:
  enum class State { kFree, kMaking, kReady, kChecking };
  struct Slot {
    // Aligned for direct I/O: the blocks go to and from the drive without a copy.
    std::unique_ptr<platform::AlignedBuffer> data;
    State state = State::kFree;
    std::uint64_t seed = 0;
    std::size_t want = 0, got = 0;
  };
  void helper_loop();
  void schedule(std::size_t slot);  // with the lock held

  std::size_t block_;
  std::vector<Slot> slots_;
  std::vector<std::thread> helpers_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::size_t> jobs_;  // slots to make or to check
  std::size_t busy_ = 0;          // jobs a helper is working on
  bool quit_ = false;
  std::int64_t errors_ = 0;
  int pass_ = 0;
  std::uint64_t size_ = 0, next_to_make_ = 0;
  std::size_t current_ = 0;  // slot of the next block the I/O thread takes
};

}  // namespace orvo::diskevents

#include "diskevents/volume_benchmark_pattern.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "diskevents/mt19937.h"
#include "diskevents/volume_benchmark.h"

namespace orvo::diskevents {
namespace {

constexpr std::size_t kPage = 4096;

Mt19937 pattern_generator(std::uint64_t seed) {
  const std::uint32_t key = static_cast<std::uint32_t>((seed ^ 0xA5A55A5Au) & 0xFFFFFFFFu);
  return Mt19937(&key, 1);
}

// divergent_pages against the block's pattern, made a page at a time in a buffer that stays in
// the processor's cache instead of a whole block in memory: the read pass is bound by memory,
// and the comparison should cost it as little as it can.
std::int64_t divergent_pattern_pages(std::uint64_t seed, const std::uint8_t* got_data,
                                     std::size_t want, std::size_t got) {
  if (want % 4 != 0) {
    std::vector<std::uint8_t> expect(want);
    pattern_block(seed, expect.data(), want);
    return divergent_pages(got_data, expect.data(), want, got);
  }
  Mt19937 mt = pattern_generator(seed);
  alignas(64) std::uint8_t page[kPage];
  std::int64_t errors = 0;
  for (std::size_t off = 0; off < want; off += kPage) {
    const std::size_t len = std::min(kPage, want - off);
    mt.fill(page, len);
    if (off + len > got || std::memcmp(got_data + off, page, len) != 0) ++errors;
  }
  return errors;
}

}  // namespace

void pattern_block(std::uint64_t seed, std::uint8_t* out, std::size_t size) {
  if (size == 0) return;
  Mt19937 mt = pattern_generator(seed);
  const std::size_t whole = size / 4 * 4;
  mt.fill(out, whole);
  if (whole < size) {
    const std::uint32_t v = mt.next();
    for (std::size_t i = whole, k = 0; i < size; ++i, ++k) {
      out[i] = static_cast<std::uint8_t>(v >> (8 * k));
    }
  }
}

std::uint64_t pass_seed(int pass, std::uint64_t offset) {
  return (0xA5A5A5A5ull ^ static_cast<std::uint64_t>(pass)) + offset;
}

std::int64_t divergent_pages(const std::uint8_t* got_data, const std::uint8_t* expect,
                             std::size_t want, std::size_t got) {
  if (got >= want && std::memcmp(got_data, expect, want) == 0) return 0;
  std::int64_t errors = 0;
  for (std::size_t off = 0; off < want; off += kPage) {
    const std::size_t len = std::min(kPage, want - off);
    if (off + len > got || std::memcmp(got_data + off, expect + off, len) != 0) ++errors;
  }
  return errors;
}

unsigned PatternPipeline::default_helpers() {
  // One helper makes about 5 GiB/s of pattern; a few outrun any drive, and half the processors
  // stay with the rest of the run.
  return std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
}

PatternPipeline::PatternPipeline(std::size_t block_size, unsigned helpers)
    // Few blocks in flight: the ones just made are still in the processor's cache when written.
    : block_(block_size), slots_(static_cast<std::size_t>(std::max(1u, helpers)) + 2) {
  for (auto& s : slots_) s.data = std::make_unique<platform::AlignedBuffer>(block_);
  for (unsigned i = 0; i < std::max(1u, helpers); ++i)
    helpers_.emplace_back([this] { helper_loop(); });
}

PatternPipeline::~PatternPipeline() {
  {
    std::lock_guard lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  for (auto& t : helpers_) t.join();
}

void PatternPipeline::helper_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return quit_ || !jobs_.empty(); });
    if (quit_) return;
    const std::size_t i = jobs_.front();
    jobs_.pop_front();
    ++busy_;
    Slot& s = slots_[i];
    const bool making = s.state == State::kMaking;
    lock.unlock();
    std::int64_t found = 0;
    if (making) {
      pattern_block(s.seed, s.data->data(), s.want);
    } else {
      found = divergent_pattern_pages(s.seed, s.data->data(), s.want, s.got);
    }
    lock.lock();
    --busy_;
    s.state = making ? State::kReady : State::kFree;
    errors_ += found;
    cv_.notify_all();
  }
}

void PatternPipeline::schedule(std::size_t slot) {
  Slot& s = slots_[slot];
  if (next_to_make_ >= size_) {
    s.state = State::kFree;
    return;
  }
  s.seed = pass_seed(pass_, next_to_make_);
  s.want = static_cast<std::size_t>(std::min<std::uint64_t>(block_, size_ - next_to_make_));
  s.state = State::kMaking;
  next_to_make_ += s.want;
  jobs_.push_back(slot);
}

void PatternPipeline::begin_write(int pass, std::uint64_t size) {
  std::unique_lock lock(mu_);
  pass_ = pass;
  size_ = size;
  next_to_make_ = 0;
  current_ = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) schedule(i);
  cv_.notify_all();
  cv_.wait(lock, [&] {
    return std::none_of(slots_.begin(), slots_.end(),
                        [](const Slot& s) { return s.state == State::kMaking; });
  });
}

std::span<const std::uint8_t> PatternPipeline::next_write_block() {
  std::unique_lock lock(mu_);
  Slot& s = slots_[current_];
  cv_.wait(lock, [&] { return s.state != State::kMaking; });
  if (s.state != State::kReady) return {};  // past the end of the pass
  return {s.data->data(), s.want};
}

void PatternPipeline::written() {
  std::lock_guard lock(mu_);
  schedule(current_);
  current_ = (current_ + 1) % slots_.size();
  cv_.notify_all();
}

void PatternPipeline::begin_read(int pass) {
  std::lock_guard lock(mu_);
  pass_ = pass;
  current_ = 0;
}

std::uint8_t* PatternPipeline::read_buffer() {
  std::unique_lock lock(mu_);
  Slot& s = slots_[current_];
  cv_.wait(lock, [&] { return s.state == State::kFree; });
  return s.data->data();
}

void PatternPipeline::check(std::uint64_t offset, std::size_t want, std::size_t got) {
  std::lock_guard lock(mu_);
  Slot& s = slots_[current_];
  s.seed = pass_seed(pass_, offset);
  s.want = want;
  s.got = got;
  s.state = State::kChecking;
  jobs_.push_back(current_);
  current_ = (current_ + 1) % slots_.size();
  cv_.notify_all();
}

std::int64_t PatternPipeline::finish() {
  std::unique_lock lock(mu_);
  // Blocks not yet started are dropped; comparisons all run.
  std::erase_if(jobs_, [&](std::size_t i) {
    if (slots_[i].state != State::kMaking) return false;
    slots_[i].state = State::kFree;
    return true;
  });
  cv_.wait(lock, [&] { return jobs_.empty() && busy_ == 0; });
  for (auto& s : slots_) s.state = State::kFree;
  size_ = next_to_make_ = 0;
  return std::exchange(errors_, 0);
}

}  // namespace orvo::diskevents

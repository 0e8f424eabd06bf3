#include "engines/testing/wgpu_host_model.h"

#include <bit>
#include <cmath>
#include <stdexcept>

namespace orvo::engines::testing {

VramPool WgpuHostModel::make_pool(const std::vector<std::int64_t>& sizes) {
  memory_.clear();
  memory_.reserve(sizes.size());
  VramPool pool;
  pool.source = "wgpu/Host";
  for (const std::int64_t size : sizes) {
    memory_.emplace_back(static_cast<std::size_t>(size / 4), 0u);
    const int index = static_cast<int>(pool.buffers.size());
    pool.buffers.push_back({index, size, BufferHandle(&memory_.back(), [](void*) {})});
    pool.total_bytes += size;
  }
  pool.target_bytes = pool.total_bytes;
  pool.physical_vram_bytes = pool.total_bytes;
  return pool;
}

void WgpuHostModel::stick(int buffer, std::uint32_t word, std::uint32_t value) {
  stuck_[{buffer, word}] = value;
  words(buffer).at(word) = value;
}

void WgpuHostModel::bind(const VramBuffer& buffer) {
  for (std::size_t i = 0; i < memory_.size(); ++i) {
    if (buffer.handle.get() == &memory_[i]) {
      bound_ = static_cast<int>(i);
      return;
    }
  }
  throw std::invalid_argument("buffer not of this model");
}

void WgpuHostModel::write_params(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                                 std::uint32_t) {
  log.push_back("params:" + std::to_string(off) + "," + std::to_string(n) + "," +
                std::to_string(val));
  off_ = off;
  n_ = n;
  val_ = val;
}

void WgpuHostModel::store(std::uint32_t index, std::uint32_t value) {
  auto& mem = words(bound_);
  // A shader's write past the binding is dropped, as robust buffer access does.
  if (index >= mem.size()) return;
  if (!stuck_.contains({bound_, index})) mem[index] = value;
}

std::uint32_t WgpuHostModel::load(std::uint32_t index) const {
  const auto& mem = memory_.at(static_cast<std::size_t>(bound_));
  return index < mem.size() ? mem[index] : 0u;
}

void WgpuHostModel::dispatch(std::string_view entry, std::uint32_t workgroups) {
  log.push_back(std::string(entry) + ":" + std::to_string(workgroups));
  if (bound_ < 0) throw std::logic_error("no buffer bound");
  const std::uint32_t groups = detail::clamp_workgroups(workgroups);
  const std::uint64_t invocations = std::uint64_t{groups} * WGPU_WORKGROUP_SIZE;
  if (entry == "inject_fault") {
    store(off_, val_);
    return;
  }
  // The load walks g, g + step, ...; the other entries give each invocation its block. Either
  // way the invocations together visit every i below n once.
  const bool strided = entry == "stress";
  for (std::uint64_t g = 0; g < invocations && g < n_; ++g) {
    std::uint64_t first = g, last = n_;
    if (!strided) {
      const auto block = detail::invocation_block(static_cast<std::uint32_t>(g), groups, n_);
      first = block.first;
      last = block.second;
    }
    for (std::uint64_t i = first; i < last; i += strided ? invocations : 1) {
      const auto at = static_cast<std::uint32_t>(off_ + i);
      if (entry == "fill_const") {
        store(at, val_);
      } else if (entry == "verify_const") {
        if (load(at) != val_) ++counter_;
      } else if (entry == "invert_seg") {
        store(at, ~load(at));
      } else if (entry == "fill_addr") {
        store(at, at);
      } else if (entry == "verify_addr") {
        if (load(at) != (val_ != 0 ? ~at : at)) ++counter_;
      } else if (entry == "stress") {
        const auto word = static_cast<std::uint32_t>(i);
        float x = std::bit_cast<float>(load(word)) + 0.0001f;
        for (std::uint32_t r = 0; r < val_; ++r) {
          x = x * 1.000001f + 0.000001f;
          x = std::sin(x) + std::cos(x * 0.999999f);
        }
        store(word, std::bit_cast<std::uint32_t>(x));
      } else {
        throw std::invalid_argument("unknown entry " + std::string(entry));
      }
    }
  }
}

}  // namespace orvo::engines::testing

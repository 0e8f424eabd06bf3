// The seven entries of the WebGPU VRAM program done on host words, with the same arithmetic and
// the same grid stride, so tests can predict what the device counts. Words can be made stuck at
// a value, which every write then leaves in place. One model per test thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/gpu_engine_wgpu_scan.h"

namespace orvo::engines::testing {

class WgpuHostModel final : public WgpuKernels {
 public:
  // A pool of host buffers of these sizes (each a multiple of 4), zero-filled; its handles are
  // the model's buffers, so the pool must not outlive the model.
  VramPool make_pool(const std::vector<std::int64_t>& sizes);
  // The word at that index of that buffer reads `value` whatever is written to it.
  void stick(int buffer, std::uint32_t word, std::uint32_t value);
  std::vector<std::uint32_t>& words(int buffer) {
    return memory_.at(static_cast<std::size_t>(buffer));
  }

  // Every call but bind, in order: "params:off,n,val", "entry:groups", "zero", "read".
  std::vector<std::string> log;

  std::string gpu_name() const override { return "Host model"; }
  std::string backend() const override { return "Host"; }
  void bind(const VramBuffer& buffer) override;
  void write_params(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                    std::uint32_t extra) override;
  void reset_error() override {
    log.emplace_back("zero");
    counter_ = 0;
  }
  std::uint32_t read_error() override {
    log.emplace_back("read");
    return counter_;
  }
  void dispatch(std::string_view entry, std::uint32_t workgroups) override;

 private:
  void store(std::uint32_t index, std::uint32_t value);
  std::uint32_t load(std::uint32_t index) const;

  std::vector<std::vector<std::uint32_t>> memory_;
  std::map<std::pair<int, std::uint32_t>, std::uint32_t> stuck_;
  int bound_ = -1;
  std::uint32_t off_ = 0, n_ = 0, val_ = 0;
  std::uint32_t counter_ = 0;
};

}  // namespace orvo::engines::testing

// Test helpers for the OpenCL VRAM engine (tests only): the CPU device of the installed OpenCL
// runtime with a context, an in-order queue, the built program and an error counter, plus
// host<->device copies of word buffers and small pools made by hand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engines/gpu_engine_cl.h"
#include "engines/gpu_vram_pool.h"
#include "platform/opencl.h"

namespace orvo::engines::testing {

// The first CPU device; tests run on the CPU runtime whether or not a GPU is present.
inline cl_device_id test_device() {
  const auto listing = platform::list_opencl_devices(platform::opencl(), true);
  const auto it = std::find_if(listing.devices.begin(), listing.devices.end(),
                               [](const platform::OpenClDevice& d) { return !d.gpu; });
  return it == listing.devices.end() ? nullptr : it->device;
}

struct ClSession {
  cl_device_id device = nullptr;
  ClContext context;
  ClQueue queue;
  GpuProgram program;
  ClMem counter;
  cl_command_queue q() const { return queue.get(); }
  cl_mem err() const { return counter.get(); }
};

// A session with `source` built (the engine's own program by default).
inline std::unique_ptr<ClSession> open_session(std::string_view source = GPU_PROGRAM) {
  auto s = std::make_unique<ClSession>();
  s->device = test_device();
  if (!s->device) return nullptr;
  s->context = create_context(s->device);
  s->queue = create_queue(s->context.get(), s->device);
  s->program = build_gpu_program(s->context.get(), s->device, source);
  s->counter = create_error_counter(s->context.get());
  return s;
}

// The engine's program with one piece of its text replaced; fails the test when the piece is
// not found, so an edit of the kernels cannot silently turn a fault fixture into a healthy one.
inline std::string program_with(std::string_view piece, std::string_view replacement) {
  std::string text(GPU_PROGRAM);
  const auto at = text.find(piece);
  EXPECT_NE(at, std::string::npos) << "piece not in the program: " << piece;
  if (at != std::string::npos) text.replace(at, piece.size(), replacement);
  return text;
}

inline ClMem upload(const ClSession& s, const std::vector<std::uint32_t>& words) {
  return create_buffer(s.context.get(), CL_MEM_READ_WRITE, words.size() * 4, words.data());
}

inline std::vector<std::uint32_t> download(const ClSession& s, cl_mem buf, std::size_t words) {
  std::vector<std::uint32_t> out(words);
  check_cl(cl_api().EnqueueReadBuffer(s.q(), buf, CL_TRUE, 0, words * 4, out.data(), 0, nullptr,
                                      nullptr),
           "clEnqueueReadBuffer");
  return out;
}

inline void write_words(const ClSession& s, cl_mem buf, std::size_t first,
                        const std::vector<std::uint32_t>& words) {
  check_cl(cl_api().EnqueueWriteBuffer(s.q(), buf, CL_TRUE, first * 4, words.size() * 4,
                                       words.data(), 0, nullptr, nullptr),
           "clEnqueueWriteBuffer");
}

constexpr std::uint32_t kBackground = 0x12345678u;

// A pool of buffers of the given sizes, each filled with kBackground.
inline VramPool hand_pool(const ClSession& s, const std::vector<std::int64_t>& sizes) {
  VramPool pool;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const std::vector<std::uint32_t> words(static_cast<std::size_t>(sizes[i] / 4), kBackground);
    cl_int rc = CL_SUCCESS;
    cl_mem m = cl_api().CreateBuffer(s.context.get(), CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                     static_cast<std::size_t>(sizes[i]),
                                     const_cast<std::uint32_t*>(words.data()), &rc);
    check_cl(rc, "clCreateBuffer");
    pool.buffers.push_back({static_cast<int>(i), sizes[i], BufferHandle(m, [](void* p) {
                              cl_api().ReleaseMemObject(static_cast<cl_mem>(p));
                            })});
    pool.total_bytes += sizes[i];
  }
  pool.physical_vram_bytes = pool.target_bytes = pool.total_bytes;
  return pool;
}

inline std::vector<std::uint32_t> contents(const ClSession& s, const VramPool& pool, int buffer) {
  const auto& b = pool.buffers[static_cast<std::size_t>(buffer)];
  return download(s, static_cast<cl_mem>(b.handle.get()),
                  static_cast<std::size_t>(b.size_bytes / 4));
}

}  // namespace orvo::engines::testing

#define ORVO_OPEN_CL_SESSION(var, ...)                            \
  auto var = ::orvo::engines::testing::open_session(__VA_ARGS__); \
  ASSERT_NE(var, nullptr) << "no OpenCL CPU device: " << platform::opencl().error

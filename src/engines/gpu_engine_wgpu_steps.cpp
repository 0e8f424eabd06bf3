/*
 * Carries out the single steps of a memory test on a WebGPU device: queue writes for the
 * parameters and the error counter, one compute pass for each dispatch, and a readback of the
 * counter through a staging buffer. The kernel class keeps the bind group of the current buffer
 * and passes its calls to the functions in detail, so bind must come before dispatch. Parameters
 * and counter sit in buffers shared by the entries, so a caller writes and zeroes them before a
 * check and reads the counter after it. Errors the device collected come out at that read.
 */
#include <algorithm>
#include <memory>
#include <utility>

#include "engines/gpu_engine_wgpu_scan.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// Records the work the callback adds and submits it as one command buffer.
template <typename Record>
void submit(const WgpuContext& ctx, Record&& record) {
  const wgpu::Api& api = *ctx.api;
  const WgpuOwned<wgpu::CommandEncoder> encoder(
      api.DeviceCreateCommandEncoder(ctx.device.get(), nullptr), {api.CommandEncoderRelease});
  if (!encoder) throw WgpuError("falha ao criar o codificador de comandos WebGPU");
  // If the callback throws, the owner above still releases the encoder and nothing is submitted.
  record(encoder.get());
  const WgpuOwned<wgpu::CommandBuffer> commands(api.CommandEncoderFinish(encoder.get(), nullptr),
                                                {api.CommandBufferRelease});
  if (!commands) throw WgpuError("falha ao finalizar os comandos WebGPU");
  const wgpu::CommandBuffer list[] = {commands.get()};
  // Returns without waiting for the device; the wait happens where the counter is mapped.
  api.QueueSubmit(ctx.queue.get(), 1, list);
}

void throw_device_errors(const WgpuContext& ctx) {
  if (!ctx.device_errors || ctx.device_errors->empty()) return;
  // Copied before the list is cleared. The first error is usually the cause of the rest, and
  // clearing keeps old errors from failing a later read.
  const std::string first = ctx.device_errors->front();
  ctx.device_errors->clear();
  throw WgpuError("falha no dispositivo WebGPU: " + first);
}

}  // namespace

void WgpuDeviceKernels::bind(const VramBuffer& buffer) {
  // If the new group cannot be made this throws before the assignment, and the earlier group stays
  // bound.
  group_ =
      detail::bind_group(ctx_, static_cast<wgpu::Buffer>(buffer.handle.get()), buffer.size_bytes);
}

void WgpuDeviceKernels::write_params(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                                     std::uint32_t extra) {
  detail::write_params(ctx_, off, n, val, extra);
}

void WgpuDeviceKernels::reset_error() { detail::reset_error(ctx_); }

std::uint32_t WgpuDeviceKernels::read_error() { return detail::read_error(ctx_); }

void WgpuDeviceKernels::dispatch(std::string_view entry, std::uint32_t workgroups) {
  if (!group_) throw WgpuError("nenhum buffer WebGPU ligado");
  detail::dispatch(ctx_, entry, group_.get(), workgroups);
}

namespace detail {

// Shifting fixes the byte order whatever the host's is; word w starts at byte 4w, so val lies in
// bytes 8 to 11.
std::array<std::uint8_t, 16> params_block(std::uint32_t off, std::uint32_t n, std::uint32_t val,
                                          std::uint32_t extra) {
  std::array<std::uint8_t, 16> block{};
  const std::uint32_t words[] = {off, n, val, extra};
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t b = 0; b < 4; ++b) {
      block[w * 4 + b] = static_cast<std::uint8_t>(words[w] >> (8 * b));
    }
  }
  return block;
}

// A count of zero still gives one group, and after the clamp the value fits in 32 bits.
std::uint32_t clamp_workgroups(std::int64_t count) {
  return static_cast<std::uint32_t>(
      std::clamp<std::int64_t>(count, 1, static_cast<std::int64_t>(WGPU_MAX_WORKGROUPS)));
}

// Rounds up: 257 words give (257 + 255) / 256 = 2 groups.
std::int64_t workgroups_for(std::int64_t words) {
  return words <= 0 ? 0 : (words + WGPU_WORKGROUP_SIZE - 1) / WGPU_WORKGROUP_SIZE;
}

// Rounds up to groups of full blocks, with no upper limit here; the clamp belongs to the dispatch.
std::int64_t block_workgroups(std::int64_t words) {
  constexpr std::int64_t kPerGroup = WGPU_BLOCK_WORDS * WGPU_WORKGROUP_SIZE;
  return std::max<std::int64_t>(1, (words + kPerGroup - 1) / kPerGroup);
}

// Returns the half-open word range of invocation g. Rounding up by remainder, not by adding 3
// first, keeps n near 2^32 from wrapping.
std::pair<std::uint32_t, std::uint32_t> invocation_block(std::uint32_t g, std::uint32_t groups,
                                                         std::uint32_t n) {
  // The shader's arithmetic, on the same 32-bit words.
  const std::uint32_t quads = n / 4 + (n % 4 != 0 ? 1 : 0);
  // Groups must be at least 1, or the divisions below are by zero; at the ceiling the product
  // still fits.
  const std::uint32_t invocations = groups * WGPU_WORKGROUP_SIZE;
  const std::uint32_t per = quads / invocations + (quads % invocations != 0 ? 1 : 0);
  const std::uint32_t start = std::min(g * per, quads);
  // With more invocations than quads the spare ones get an empty range at n.
  if (start == quads) return {n, n};
  const std::uint32_t first = start * 4;
  const std::uint32_t rest = n - first;
  // Comparing in quads avoids the sum that could overflow. For n = 1025 on one group, invocation
  // 128 starts at word 1024 with one word left and ends at 1025.
  return {first, first + (per <= rest / 4 ? per * 4 : rest)};
}

// Takes the low 32 bits of val and extra, so -1 becomes 0xFFFFFFFF. The queue copies the block
// during the call, so the local array may go away afterwards.
void write_params(const WgpuContext& ctx, std::uint32_t off, std::uint32_t n, std::int64_t val,
                  std::int64_t extra) {
  const auto block =
      params_block(off, n, static_cast<std::uint32_t>(val), static_cast<std::uint32_t>(extra));
  ctx.api->QueueWriteBuffer(ctx.queue.get(), ctx.params_buffer.get(), 0, block.data(),
                            block.size());
}

// Goes through the queue, so it takes effect after work submitted earlier and before work
// submitted later.
void reset_error(const WgpuContext& ctx) {
  ctx.api->QueueWriteBuffer(ctx.queue.get(), ctx.err_buffer.get(), 0, ctx.zero_err.data(),
                            ctx.zero_err.size());
}

std::uint32_t read_error(const WgpuContext& ctx) {
  const wgpu::Api& api = *ctx.api;
  wgpu::BufferDescriptor descriptor;
  // WebGPU lets a mappable read buffer be a copy target and nothing more, so the counter itself
  // cannot be mapped and is copied here first.
  descriptor.usage = wgpu::buffer_usage::kMapRead | wgpu::buffer_usage::kCopyDst;
  descriptor.size = 4;
  const WgpuOwned<wgpu::Buffer> staging(api.DeviceCreateBuffer(ctx.device.get(), &descriptor),
                                        {api.BufferRelease});
  if (!staging) throw WgpuError("falha ao criar o buffer de leitura do contador WebGPU");
  submit(ctx, [&](wgpu::CommandEncoder encoder) {
    api.CommandEncoderCopyBufferToBuffer(encoder, ctx.err_buffer.get(), 0, staging.get(), 0, 4);
  });

  const platform::MapOutcome read =
      platform::map_for_reading(api, ctx.instance.get(), ctx.device.get(), staging.get(), 4);
  if (!read.answered) {
    throw WgpuError("o dispositivo WebGPU não respondeu à leitura do contador de erros");
  }
  // Checked before the map result, because a device error is the likelier root of a failed map and
  // says more.
  throw_device_errors(ctx);
  if (!read.ok) throw WgpuError("falha ao ler o contador de erros WebGPU: " + read.message);
  const auto* bytes =
      static_cast<const std::uint8_t*>(api.BufferGetConstMappedRange(staging.get(), 0, 4));
  std::uint32_t value = 0;
  const bool mapped = bytes != nullptr;
  if (mapped) {
    value = static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
            static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  // The mapped pointer is invalid after this, so the value was taken first; unmapping comes before
  // the throw.
  api.BufferUnmap(staging.get());
  if (!mapped) throw WgpuError("falha ao ler o contador de erros WebGPU: memória não mapeada");
  return value;
}

WgpuOwned<wgpu::BindGroup> bind_group(const WgpuContext& ctx, wgpu::Buffer data,
                                      std::int64_t size_bytes) {
  const wgpu::Api& api = *ctx.api;
  wgpu::BindGroupEntry entries[3];
  entries[0].binding = 0;
  entries[0].buffer = data;
  // A negative size would turn into a huge unsigned one.
  entries[0].size = static_cast<std::uint64_t>(std::max<std::int64_t>(size_bytes, 0));
  entries[1].binding = 1;
  entries[1].buffer = ctx.err_buffer.get();
  entries[1].size = 4;
  entries[2].binding = 2;
  entries[2].buffer = ctx.params_buffer.get();
  entries[2].size = 16;
  wgpu::BindGroupDescriptor descriptor;
  descriptor.layout = ctx.layout.get();
  descriptor.entry_count = std::size(entries);
  descriptor.entries = entries;
  WgpuOwned<wgpu::BindGroup> group(api.DeviceCreateBindGroup(ctx.device.get(), &descriptor),
                                   {api.BindGroupRelease});
  if (!group) throw WgpuError("falha ao criar o grupo de ligação WebGPU");
  return group;
}

void dispatch(const WgpuContext& ctx, std::string_view entry, wgpu::BindGroup group,
              std::int64_t workgroups) {
  // Looked up before recording, so an unknown entry leaves no half-built commands.
  const auto pipeline = ctx.pipelines.find(entry);
  if (pipeline == ctx.pipelines.end()) {
    throw WgpuError("entrada WebGPU desconhecida: " + std::string(entry));
  }
  const wgpu::Api& api = *ctx.api;
  submit(ctx, [&](wgpu::CommandEncoder encoder) {
    // The pass is released when the callback returns, before submit finishes the encoder.
    const WgpuOwned<wgpu::ComputePassEncoder> pass(
        api.CommandEncoderBeginComputePass(encoder, nullptr), {api.ComputePassEncoderRelease});
    if (!pass) throw WgpuError("falha ao iniciar a passada de cálculo WebGPU");
    api.ComputePassEncoderSetPipeline(pass.get(), pipeline->second.get());
    api.ComputePassEncoderSetBindGroup(pass.get(), 0, group, 0, nullptr);
    api.ComputePassEncoderDispatchWorkgroups(pass.get(), clamp_workgroups(workgroups), 1, 1);
    api.ComputePassEncoderEnd(pass.get());
  });
}

}  // namespace detail
}  // namespace orvo::engines

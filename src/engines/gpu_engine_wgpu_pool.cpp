/*
 * Fills a VRAM pool with WebGPU storage buffers: the outer function turns a context into plain
 * figures and a buffer-making callback, and the detail function sizes and allocates from those
 * alone. Physical and free memory go into a target plan, the plan is cut into buffer sizes, and a
 * size that is refused is shrunk and asked for again. A pool that ends short of its target is
 * still returned, with the shortfall as its reduction reason. Only an empty plan or a first buffer
 * that cannot be had at any size throws here.
 */
#include <fmt/format.h>

#include "common/numbers.h"
#include "engines/gpu_engine_wgpu.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

constexpr std::int64_t kUnknownVramBytes = 8589934592;  // 8 GiB

std::string mib_text(std::int64_t bytes) {
  return common::format_fixed(static_cast<double>(bytes) / kMiB, 0);
}

// floor(value × percent / 100) without overflow, for value >= 0.
std::int64_t share(std::int64_t value, std::int64_t percent) {
  // Quotient and remainder are scaled apart, so no product exceeds the value or 10000 while
  // percent is at most 100. With 250 at 95 that is 2 × 95 + 50 × 95 / 100 = 190 + 47 = 237.
  return (value / 100) * percent + (value % 100) * percent / 100;
}

}  // namespace

VramPool allocate_wgpu_pool(const WgpuContext& context, const PoolOptions& options) {
  const detail::WgpuPoolDevice device{context.max_binding_bytes, context.adapter_max_buffer_bytes,
                                      context.backend};
  // Only an NVIDIA adapter can be one of the tool's GPUs; another card's figures never size it.
  const NvidiaMemory nvidia =
      context.nvidia ? query_nvidia_memory_for(context.gpu_name, std::nullopt) : NvidiaMemory{};
  // Each buffer gets the same flags, so it can be bound as shader storage and be either end of a
  // copy.
  const wgpu::Flags usage =
      wgpu::buffer_usage::kStorage | wgpu::buffer_usage::kCopySrc | wgpu::buffer_usage::kCopyDst;
  return detail::allocate_wgpu_pool(device, nvidia, options, [&](std::int64_t size) {
    return create_wgpu_buffer(context, size, usage);
  });
}

void release_wgpu_pool(VramPool* pool) { release_pool(pool); }

namespace detail {

VramPool allocate_wgpu_pool(const WgpuPoolDevice& device, const NvidiaMemory& nvidia,
                            const PoolOptions& options, const BufferFactory& make_buffer) {
  VramPool pool;
  // The reported total comes first, then the adapter's largest buffer size, then the 8 GiB
  // constant when that size is zero or less.
  pool.physical_vram_bytes = nvidia.total.value_or(
      device.max_buffer_bytes > 0 ? device.max_buffer_bytes : kUnknownVramBytes);
  pool.free_at_start_bytes = nvidia.free;
  pool.source = (nvidia.total ? "nvidia-smi+wgpu/" : "wgpu/") + device.backend;
  pool.max_alloc_bytes = align4(share(device.max_binding_bytes, 95));
  pool.adaptive = options.adaptive;
  const TargetPlan plan =
      compute_adaptive_target({.physical_vram_bytes = pool.physical_vram_bytes,
                               .free_bytes = pool.free_at_start_bytes,
                               .max_alloc_bytes = pool.max_alloc_bytes,
                               .compute_overhead_bytes = options.compute_overhead_bytes,
                               .adaptive = options.adaptive,
                               .manual_percent = options.manual_percent,
                               .notebook = options.notebook});
  pool.target_bytes = plan.target_bytes;
  pool.reserve_bytes = plan.reserve_bytes;
  pool.reduction_reason = plan.reduction_reason;

  const auto sizes = plan_buffer_sizes(plan.target_bytes, pool.max_alloc_bytes);
  if (sizes.empty()) throw VramOutOfMemory("meta VRAM abaixo do mínimo alocável (Vulkan)");

  auto notify = [&](const std::string& text) {
    if (options.notify) options.notify(text);
  };
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    std::int64_t size = std::max<std::int64_t>(4, align4(sizes[index]));
    // Each refusal cuts the size to 85% before the next try, so 1,000,000 bytes become 850,000 and
    // then 722,500. Only a refusal at 4 bytes or less gives the buffer up.
    for (;;) {
      const auto failed = add_pool_buffer(pool, make_buffer, size);
      if (!failed) break;
      if (size <= 4) {
        notify(fmt::format("buffer Vulkan {}: falha ({})", index, *failed));
        break;  // this planned buffer is given up; the next one is still tried
      }
      size = std::max<std::int64_t>(4, align4(share(size, 85)));
      notify(fmt::format("buffer Vulkan {}: reduzido para {} MB", index, mib_text(size)));
    }
    // Tested for the first buffer only: if even that one failed down to the floor, nothing was
    // allocated. Later failures just leave the pool smaller.
    if (index == 0 && pool.buffers.empty()) {
      throw VramOutOfMemory("falha ao alocar VRAM Vulkan");
    }
  }

  // This replaces any reason the plan gave, because the shortfall in real buffers is what finally
  // limited the pool.
  if (pool.total_bytes < pool.target_bytes) {
    pool.reduction_reason = fmt::format("alocado {} MB de meta {} MB (Vulkan)",
                                        mib_text(pool.total_bytes), mib_text(pool.target_bytes));
  }
  return pool;
}

}  // namespace detail
}  // namespace orvo::engines

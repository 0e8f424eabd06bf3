/*
 * Sizes a pool of OpenCL buffers to the memory a GPU can spare, allocates it and turns the result
 * into a report record. allocate_vram_pool reads the device, asks nvidia-smi for figures when the
 * device is NVIDIA's, and hands both to detail::allocate_pool. That computes a target in bytes,
 * splits it into planned sizes and calls the buffer factory for them in order, shrinking a size
 * that is refused. The VramPool filled on the way owns the buffers through its handles, so
 * dropping them gives the memory back. Without a tool reading the sizing rests on OpenCL's own
 * figures; a pool that cannot be made ends in VramOutOfMemory.
 */
#include "engines/gpu_vram_pool.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "common/numbers.h"
#include "common/text.h"
#include "inventory/nvidia_smi.h"

namespace orvo::engines {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// floor(value × percent / 100) without overflow, for value >= 0.
std::int64_t percent_of(std::int64_t value, std::int64_t percent) {
  // The whole hundreds are multiplied exactly and just the remainder is floored: 250 at 12 % gives
  // 2 × 12 + 50 × 12 / 100 = 24 + 6 = 30. With percent at most 100 neither product can pass the
  // 64-bit range.
  return (value / 100) * percent + (value % 100) * percent / 100;
}

double mib(std::int64_t bytes) { return static_cast<double>(bytes) / kMiB; }

// Joins reasons with "; " so that a later limit does not erase an earlier one; the first reason is
// stored without a separator.
void add_reason(std::optional<std::string>& reason, std::string_view text) {
  reason = reason ? *reason + "; " + std::string(text) : std::string(text);
}

// An unknown or zero whole counts as no coverage, which also keeps the division away from zero.
double capped_share(std::int64_t part, std::int64_t whole) {
  if (whole <= 0) return 0.0;
  return std::min(100.0, 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// OpenCL reports sizes unsigned. A value above the signed range is held at its maximum, since a
// plain cast would turn it negative and the sizing would read it as no memory.
std::int64_t clamp_to_int64(cl_ulong v) {
  return v > static_cast<cl_ulong>(kInt64Max) ? kInt64Max : static_cast<std::int64_t>(v);
}

// Applies to one run of the tool. Finding a device's figures takes two runs, a listing and a
// memory query, so the wait can be twice this long.
constexpr std::chrono::milliseconds kSmiTimeout{2500};

// Names as both the tool and the OpenCL driver print them, compared without case, runs of
// blanks, or the maker's prefix that older drivers leave out.
std::string normalized_gpu_name(std::string_view name) {
  // Rebuilding the name word by word leaves single blanks, so "GeForce RTX 2080  SUPER" becomes
  // "GEFORCE RTX 2080 SUPER". The prefix test below relies on that: it looks for the maker
  // followed by exactly one blank.
  std::string out;
  for (const auto& word : common::split(common::to_upper(common::trim(name)), ' ')) {
    if (word.empty()) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  constexpr std::string_view kMaker = "NVIDIA ";
  if (out.rfind(kMaker, 0) == 0) out.erase(0, kMaker.size());
  return out;
}

// The number is kept beside the name, and a code outside the list is still told by its number
// alone.
std::string cl_error_text(cl_int code) {
  const char* name = nullptr;
  switch (code) {
    case CL_MEM_OBJECT_ALLOCATION_FAILURE:
      name = "CL_MEM_OBJECT_ALLOCATION_FAILURE";
      break;
    case CL_OUT_OF_RESOURCES:
      name = "CL_OUT_OF_RESOURCES";
      break;
    case CL_OUT_OF_HOST_MEMORY:
      name = "CL_OUT_OF_HOST_MEMORY";
      break;
    case CL_INVALID_BUFFER_SIZE:
      name = "CL_INVALID_BUFFER_SIZE";
      break;
    case CL_INVALID_CONTEXT:
      name = "CL_INVALID_CONTEXT";
      break;
    case CL_INVALID_VALUE:
      name = "CL_INVALID_VALUE";
      break;
    default:
      break;
  }
  return name ? fmt::format("clCreateBuffer: {} ({})", name, code)
              : fmt::format("clCreateBuffer: código {}", code);
}

// PCI bus queries of the Khronos and the NVIDIA extensions; drivers without them refuse.
constexpr cl_device_info kPciBusInfoKhr = 0x410F;
constexpr cl_device_info kPciBusIdNv = 0x4008;
// The driver writes its answer straight into this struct as raw bytes, so the order and the types
// of the fields must stay as the extension lays them out.
struct PciBusInfoKhr {
  cl_uint domain, bus, device, function;
};

// T must have exactly the size the driver uses for this query, as its bytes are copied in. A
// refusal gives no value, which callers can tell from a real 0.
template <typename T>
std::optional<T> device_value(const platform::OpenClApi& cl, cl_device_id dev,
                              cl_device_info what) {
  T value{};
  if (cl.GetDeviceInfo(dev, what, sizeof value, &value, nullptr) != CL_SUCCESS) {
    return std::nullopt;
  }
  return value;
}

std::string device_text(const platform::OpenClApi& cl, cl_device_id dev, cl_device_info what) {
  size_t size = 0;
  // The first call asks for the length alone; the second fills a string of that length. Failure of
  // either gives an empty text.
  if (cl.GetDeviceInfo(dev, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) return {};
  std::string text(size, '\0');
  if (cl.GetDeviceInfo(dev, what, size, text.data(), nullptr) != CL_SUCCESS) return {};
  // The reported length includes the closing zero byte, which must not stay in the string or name
  // comparisons would fail. Without a zero byte find gives npos, and min then keeps the full
  // length.
  text.resize(std::min(text.find('\0'), text.size()));
  return common::trim(text);
}

}  // namespace

double VramPool::coverage_of_target() const { return capped_share(total_bytes, target_bytes); }

double VramPool::coverage_of_physical() const {
  return capped_share(total_bytes, physical_vram_bytes);
}

VramAllocation allocation_record(const VramPool& pool) {
  VramAllocation a;
  a.buffer_count = pool.buffer_count();
  // Creates the list before the loop, so a pool without buffers is recorded with an empty list and
  // not with an absent one.
  a.buffer_sizes_mb.emplace();
  for (const auto& b : pool.buffers) {
    a.buffer_sizes_mb->push_back(common::round_half_even(mib(b.size_bytes), 1));
  }
  a.allocated_bytes = pool.total_bytes;
  // The MiB integers in this record are cut down, not rounded: 6461241424 bytes are 6161 here,
  // while the pool's reason text, which rounds, says 6162.
  a.allocated_mb = pool.allocated_mb();
  a.physical_vram_bytes = pool.physical_vram_bytes;
  a.physical_vram_mb = pool.physical_vram_bytes / kMiB;
  a.free_at_start_bytes = pool.free_at_start_bytes;
  a.free_at_start_mb = pool.free_at_start_bytes && *pool.free_at_start_bytes != 0
                           ? std::optional<std::int64_t>(*pool.free_at_start_bytes / kMiB)
                           : std::nullopt;
  a.target_bytes = pool.target_bytes;
  a.target_mb = pool.target_mb();
  a.max_alloc_bytes = pool.max_alloc_bytes;
  a.max_alloc_mb = pool.max_alloc_bytes / kMiB;
  a.reserve_bytes = pool.reserve_bytes;
  a.reserve_mb = pool.reserve_bytes / kMiB;
  a.adaptive = pool.adaptive;
  a.coverage_of_target_pct = common::round_half_even(pool.coverage_of_target(), 1);
  a.coverage_of_physical_pct = common::round_half_even(pool.coverage_of_physical(), 1);
  a.reduction_reason = pool.reduction_reason;
  a.source = pool.source;
  return a;
}

// Cutting down, never up, keeps a result within the limit it came from: 10 becomes 8. A negative
// difference becomes 0, so callers can subtract first and align afterwards.
std::int64_t align4(std::int64_t value) { return value < 0 ? 0 : value - value % 4; }

// Takes the larger of a fixed base and a percentage, then holds it to a third of the card, or to
// 256 MiB where a third is less. On a 1 GiB notebook card the 512 MiB base beats 12 %, and the
// third cuts it to 357913941 bytes. With no physical size the result is still 256 MiB.
std::int64_t compute_reserve_bytes(std::int64_t physical, bool notebook) {
  const std::int64_t p = std::max<std::int64_t>(physical, 0);
  const std::int64_t base = notebook ? 512 * kMiB : 384 * kMiB;
  const std::int64_t share = percent_of(p, notebook ? 12 : 8);
  return std::min(std::max(base, share), std::max(256 * kMiB, p / 3));
}

TargetPlan compute_adaptive_target(const TargetInput& in) {
  TargetPlan plan;
  const std::int64_t physical = std::max<std::int64_t>(in.physical_vram_bytes, 0);
  plan.reserve_bytes = compute_reserve_bytes(physical, in.notebook);
  const std::int64_t reserve = plan.reserve_bytes;
  // Without a reading the free VRAM is estimated as physical minus the reserve, and the reserve
  // is taken from that estimate once more below: the guess errs on the small side.
  const std::int64_t free_bytes = in.free_bytes ? std::max<std::int64_t>(*in.free_bytes, 0)
                                                : std::max<std::int64_t>(0, physical - reserve);
  // May go below zero before aligning, for instance when the overhead exceeds what is free; align4
  // turns that into a target of 0, for which no buffers are planned.
  const std::int64_t usable = align4(free_bytes - reserve - in.compute_overhead_bytes);

  // A request that is not adaptive but names no percentage is treated as adaptive, so the branch
  // below can read the percentage without a check.
  if (in.adaptive || !in.manual_percent) {
    plan.target_bytes = usable;
    // The remark needs a real reading; the estimate made without one says nothing about how busy
    // the card is. Exactly half free does not count as occupied.
    if (in.free_bytes && static_cast<double>(free_bytes) < physical / 2.0) {
      plan.reduction_reason = "VRAM parcialmente ocupada — meta adaptativa reduzida";
    }
  } else {
    const int pct = std::clamp(*in.manual_percent, 20, 90);
    // The manual share is taken of the physical size, not of the free VRAM, and is then held to
    // the usable size. For 8 GiB with 7 GiB free, 90 % would be 7730941132 bytes, so the notebook
    // reserve and a 64 MiB overhead bring it down to 6418291752.
    plan.target_bytes = align4(percent_of(physical, pct));
    if (plan.target_bytes > usable) {
      plan.target_bytes = usable;
      plan.reduction_reason = fmt::format("meta manual {}% limitada pela VRAM livre/reserva", pct);
    }
  }

  if (in.max_alloc_bytes > 0) {
    // Dividing the limit by 24 before multiplying keeps a huge reported allocation from
    // overflowing. This cap comes last, after either kind of target, and adds its reason to one
    // already given.
    const std::int64_t cap = align4(std::min(in.max_alloc_bytes, kInt64Max / 24) * 24);
    if (plan.target_bytes > cap) {
      plan.target_bytes = cap;
      add_reason(plan.reduction_reason, "limitado a 24× max_mem_alloc");
    }
  }
  return plan;
}

std::vector<std::int64_t> plan_buffer_sizes(std::int64_t target_bytes,
                                            std::int64_t max_alloc_bytes) {
  std::vector<std::int64_t> sizes;
  const std::int64_t target = align4(target_bytes);
  const std::int64_t max_alloc = align4(max_alloc_bytes);
  if (target < 4 || max_alloc < 4) return sizes;
  // The lower bound of 4 matters for the smallest allocation: 95 % of 4 is 3, which aligns to 0,
  // and the loop would then plan empty buffers without getting nearer the target.
  const std::int64_t preferred = std::max<std::int64_t>(4, align4(percent_of(max_alloc, 95)));
  std::int64_t remaining = target;
  // Stopping at 32 can leave part of the target unplanned; allocate_pool then reports the
  // shortfall.
  while (remaining >= 4 && sizes.size() < 32) {
    const std::int64_t size = align4(std::min(preferred, remaining));
    sizes.push_back(size);
    remaining -= size;
  }
  return sizes;
}

NvidiaMemory query_nvidia_memory(std::optional<int> gpu_index) {
  const auto exe = inventory::nvidia_smi_path();
  if (!exe) return {};
  // The pool is sized by these figures, so a run that ends with an error code gives none.
  const auto reply = inventory::nvidia_smi_query(*exe, "memory.total,memory.free,memory.used",
                                                 kSmiTimeout, {.id = gpu_index});
  if (!reply.answered()) return {};
  // Without an index the tool may list several GPUs, and the first row is the one used.
  const auto& cells = reply.rows.front();
  if (cells.size() < 3) return {};
  std::int64_t bytes[3];
  for (int i = 0; i < 3; ++i) {
    const auto mb = common::parse_number(cells[i]);
    // A cell the tool could not fill ("[N/A]") or a figure no card has spoils the whole line.
    if (!mb || *mb < 0 || *mb * kMiB >= 9.0e18) return {};
    // The tool answers in MiB: 8192 becomes 8589934592 bytes. The check above holds the product
    // below the signed 64-bit limit, which the cast needs.
    bytes[i] = static_cast<std::int64_t>(std::floor(*mb * kMiB));
  }
  return {bytes[0], bytes[1], bytes[2]};
}

// Lists the GPUs, picks the one that is this device and asks again with its index. The tool
// numbers its GPUs on its own, so an OpenCL position must not be passed as that index.
NvidiaMemory query_nvidia_memory_for(std::string_view device_name,
                                     std::optional<unsigned> pci_bus) {
  const auto exe = inventory::nvidia_smi_path();
  if (!exe) return {};
  const auto rows = detail::list_nvidia_gpus(*exe, kSmiTimeout);
  if (!rows) return {};
  const auto index = detail::match_nvidia_gpu(*rows, device_name, pci_bus);
  if (!index) return {};
  return query_nvidia_memory(*index);
}

DeviceMemoryInfo read_device_memory(const platform::OpenClApi& cl, cl_device_id device) {
  DeviceMemoryInfo info;
  info.global_mem_bytes =
      clamp_to_int64(device_value<cl_ulong>(cl, device, CL_DEVICE_GLOBAL_MEM_SIZE).value_or(0));
  // A reported 0 is treated like a refusal and stays absent, so that allocate_pool falls back to
  // the global size.
  if (const auto max_alloc = device_value<cl_ulong>(cl, device, CL_DEVICE_MAX_MEM_ALLOC_SIZE);
      max_alloc && *max_alloc > 0) {
    info.max_alloc_bytes = clamp_to_int64(*max_alloc);
  }
  info.name = device_text(cl, device, CL_DEVICE_NAME);
  constexpr cl_uint kNvidiaVendorId = 0x10DE;
  // An absent vendor number compares unequal, which leaves the decision to the vendor text.
  info.nvidia = device_value<cl_uint>(cl, device, CL_DEVICE_VENDOR_ID) == kNvidiaVendorId ||
                common::contains_icase(device_text(cl, device, CL_DEVICE_VENDOR), "NVIDIA");
  // The Khronos query goes first and the NVIDIA one is the fallback. If both are refused the bus
  // stays unknown and matching goes by name alone.
  if (const auto khr = device_value<PciBusInfoKhr>(cl, device, kPciBusInfoKhr)) {
    info.pci_bus = khr->bus;
  } else if (const auto nv = device_value<cl_uint>(cl, device, kPciBusIdNv)) {
    info.pci_bus = *nv;
  }
  return info;
}

VramPool allocate_vram_pool(const platform::OpenClApi& cl, cl_context context, cl_device_id device,
                            const PoolOptions& options) {
  const auto release = cl.ReleaseMemObject;
  const auto create = cl.CreateBuffer;
  // The function pointers and the context are copied into the lambda, and the release pointer
  // again into the deleter, so a handle does not depend on the cl reference. The context is not
  // retained here; the caller keeps it valid while buffers are made.
  return allocate_vram_pool(cl, device, options, [=](std::int64_t size) -> BufferAttempt {
    cl_int err = CL_SUCCESS;
    cl_mem mem = create(context, CL_MEM_READ_WRITE, static_cast<size_t>(size), nullptr, &err);
    if (!mem || err != CL_SUCCESS) {
      // A buffer that comes with an error code is given back, as no handle would own it.
      if (mem) release(mem);
      return {{}, cl_error_text(err)};
    }
    return {BufferHandle(mem, [release](void* p) { release(static_cast<cl_mem>(p)); }), {}};
  });
}

VramPool allocate_vram_pool(const platform::OpenClApi& cl, cl_device_id device,
                            const PoolOptions& options, const BufferFactory& make_buffer) {
  const DeviceMemoryInfo info = read_device_memory(cl, device);
  // Only an NVIDIA device can be one of the tool's GPUs; any other keeps its own figures.
  const NvidiaMemory nvidia =
      info.nvidia ? query_nvidia_memory_for(info.name, info.pci_bus) : NvidiaMemory{};
  return detail::allocate_pool(info, nvidia, options, make_buffer);
}

void release_pool(VramPool* pool) {
  if (!pool) return;
  // Clearing the vector runs the handles' deleters. The total goes to 0 with them, so it keeps
  // matching the buffers held, and a second call finds nothing to release.
  pool->buffers.clear();
  pool->total_bytes = 0;
}

namespace detail {

std::optional<std::string> add_pool_buffer(VramPool& pool, const BufferFactory& make_buffer,
                                           std::int64_t size) {
  BufferAttempt attempt;
  try {
    attempt = make_buffer(size);
  } catch (const std::exception& e) {
    attempt = {{}, e.what()};
  }
  // The handle alone decides success; an error text next to a valid handle is ignored.
  if (!attempt.handle) return attempt.error.empty() ? "erro desconhecido" : attempt.error;
  // The index is read before the buffer joins, so places stay gapless even when a planned buffer
  // was skipped. The total grows in the same step and remains the sum of the sizes held.
  pool.buffers.push_back({static_cast<int>(pool.buffers.size()), size, std::move(attempt.handle)});
  pool.total_bytes += size;
  return std::nullopt;
}

VramPool allocate_pool(const DeviceMemoryInfo& device, const NvidiaMemory& nvidia,
                       const PoolOptions& options, const BufferFactory& make_buffer) {
  // A device that does not tell its largest allocation is assumed to allow one as large as its
  // memory; if that is too much, the shrinking below finds a size that works.
  const std::int64_t max_alloc = device.max_alloc_bytes.value_or(device.global_mem_bytes);
  VramPool pool;
  pool.physical_vram_bytes = nvidia.total.value_or(device.global_mem_bytes);
  pool.free_at_start_bytes = nvidia.free;
  pool.source = nvidia.total ? "nvidia-smi+OpenCL" : "OpenCL";
  pool.max_alloc_bytes = max_alloc;
  pool.adaptive = options.adaptive;
  const TargetPlan plan =
      compute_adaptive_target({.physical_vram_bytes = pool.physical_vram_bytes,
                               .free_bytes = pool.free_at_start_bytes,
                               .max_alloc_bytes = max_alloc,
                               .compute_overhead_bytes = options.compute_overhead_bytes,
                               .adaptive = options.adaptive,
                               .manual_percent = options.manual_percent,
                               .notebook = options.notebook});
  pool.target_bytes = plan.target_bytes;
  pool.reserve_bytes = plan.reserve_bytes;
  pool.reduction_reason = plan.reduction_reason;

  const auto sizes = plan_buffer_sizes(plan.target_bytes, max_alloc);
  if (sizes.empty()) throw VramOutOfMemory("meta VRAM abaixo do mínimo alocável");

  auto notify = [&](const std::string& text) {
    if (options.notify) options.notify(text);
  };
  // One planned buffer per round, retried at 85 % of the refused size: 2040109464, then
  // 1734093044, then 1473979084 bytes. What a buffer loses this way is not added to later ones.
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::int64_t size = sizes[i];
    for (;;) {
      const auto failed = add_pool_buffer(pool, make_buffer, size);
      if (!failed) break;
      const std::string& error = *failed;
      const std::int64_t next = align4(percent_of(size, 85));
      // Aligning makes the next size strictly smaller, so the retries end: 8 leads to 4, and 85 %
      // of 4 is 3, which aligns to 0.
      if (next < 4) {
        notify(fmt::format("buffer {}: falha definitiva ({})", i, error));
        // Refusal of the first buffer down to 4 bytes ends the allocation; a later one just leaves
        // the pool smaller.
        if (pool.buffers.empty() && i == 0) {
          throw VramOutOfMemory("falha ao alocar VRAM OpenCL: " + error);
        }
        break;  // this buffer is skipped; the others are still tried
      }
      notify(fmt::format("buffer {}: reduzido para {} MB", i, common::format_fixed(mib(next), 0)));
      size = next;
    }
  }

  if (pool.total_bytes < pool.target_bytes) {
    add_reason(pool.reduction_reason, fmt::format("alocado {} MB de meta {} MB",
                                                  common::format_fixed(mib(pool.total_bytes), 0),
                                                  common::format_fixed(mib(pool.target_bytes), 0)));
  }
  if (pool.total_bytes < 4) throw VramOutOfMemory("nenhum buffer VRAM alocado");
  return pool;
}

std::optional<std::vector<NvidiaGpuRow>> list_nvidia_gpus(const std::filesystem::path& exe,
                                                          std::chrono::milliseconds timeout) {
  const auto reply = inventory::nvidia_smi_query(exe, "index,name,pci.bus_id", timeout);
  if (!reply.answered()) return std::nullopt;
  return parse_nvidia_gpu_rows(reply.rows);
}

std::vector<NvidiaGpuRow> parse_nvidia_gpu_rows(
    const std::vector<std::vector<std::string>>& listing) {
  std::vector<NvidiaGpuRow> rows;
  for (const auto& cells : listing) {
    // Index and name are required. A missing or unreadable bus cell still gives a row, with the
    // bus absent.
    if (cells.size() < 2) continue;
    const auto index = common::parse_int(cells[0]);
    if (!index || *index < 0 || *index > std::numeric_limits<int>::max()) continue;
    NvidiaGpuRow row{static_cast<int>(*index), cells[1], std::nullopt};
    if (cells.size() > 2) row.pci_bus = parse_pci_bus(cells[2]);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<int> match_nvidia_gpu(const std::vector<NvidiaGpuRow>& rows,
                                    std::string_view device_name, std::optional<unsigned> pci_bus) {
  const std::string wanted = normalized_gpu_name(device_name);
  if (wanted.empty()) return std::nullopt;
  std::optional<int> found;
  int matches = 0;
  for (const auto& row : rows) {
    if (normalized_gpu_name(row.name) != wanted) continue;
    // With a known device bus, a row whose own bus is absent compares unequal and is passed over
    // too.
    if (pci_bus && row.pci_bus != pci_bus) continue;
    found = row.index;
    ++matches;
  }
  // Two cards of one model without a bus to tell them apart: neither is surely the device.
  if (matches != 1) return std::nullopt;
  return found;
}

std::optional<unsigned> parse_pci_bus(std::string_view bus_id) {
  // domain:bus:device.function, or bus:device.function without the domain
  const auto parts = common::split(common::trim(bus_id), ':');
  if (parts.size() != 2 && parts.size() != 3) return std::nullopt;
  // Counting from the end finds the bus in both forms: part 1 of "00000000:0C:00.0" and part 0 of
  // "0c:00.0".
  const std::string& bus = parts[parts.size() - 2];
  // At most four hex digits keep the value within 65535, so the sum below cannot overflow.
  if (bus.empty() || bus.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (const char c : bus) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

}  // namespace detail
}  // namespace orvo::engines

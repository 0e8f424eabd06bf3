/*
 * Turns a loaded WebGPU function table into a ranked list of adapters for display, or into a
 * context with one opened device, its compute pipelines and two small buffers. Both routes reduce
 * each adapter to plain facts and share the same sort and the same display text, which also serves
 * as the key for dropping repeats. Opening runs in a fixed order: instance, adapters, choice,
 * device with queue, pipelines, buffers, each step using handles the earlier ones stored in the
 * context. Errors come back in two ways: steps wrapped in an error scope pop it and get a text or
 * nothing, while work outside a scope reports through a callback that appends to the context's
 * error list.
 */
#include "engines/gpu_engine_wgpu.h"

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// Compared with the vendor number the adapter reports; the text checks beside it still catch an
// adapter whose number differs but whose vendor or name says so.
constexpr std::uint32_t kNvidiaVendorId = 0x10DE;
// Stands in for a storage binding limit reported as zero or as the all-ones value. It is 2 GiB,
// and a smaller buffer limit still lowers it.
constexpr std::int64_t kDefaultBindingBytes = 2147483648;

// The result is null when creation fails, so each caller tests it first: the list then comes out
// empty, while opening a context throws.
WgpuOwned<wgpu::Instance> make_instance(const wgpu::Api& api) {
  return WgpuOwned<wgpu::Instance>(api.CreateInstance(nullptr), {api.InstanceRelease});
}

// Trimming comes before the emptiness test, so a device name of blanks alone falls through to the
// description, and a blank description to "GPU". The result is therefore never empty.
std::string adapter_name(const wgpu::AdapterInfo& info) {
  std::string name = common::trim(platform::to_string(info.device));
  if (name.empty()) name = common::trim(platform::to_string(info.description));
  return name.empty() ? "GPU" : name;
}

// An adapter's facts; none for one whose information cannot be read, and none for the
// implementation's null back-end, which accepts every command and draws and stores nothing: a
// scan on it would judge memory it never touched.
std::optional<detail::WgpuAdapterFacts> read_facts(const wgpu::Api& api, wgpu::Adapter adapter) {
  wgpu::AdapterInfo info;
  // Nothing is freed on this path, because the members are only filled in when the call succeeds.
  if (api.AdapterGetInfo(adapter, &info) != wgpu::kStatusSuccess) return std::nullopt;
  if (info.backend_type == wgpu::BackendType::Null) {
    api.AdapterInfoFreeMembers(info);
    return std::nullopt;
  }
  detail::WgpuAdapterFacts facts;
  facts.name = adapter_name(info);
  facts.backend = detail::backend_name(info.backend_type);
  facts.discrete = info.adapter_type == wgpu::AdapterType::DiscreteGPU;
  facts.nvidia = info.vendor_id == kNvidiaVendorId ||
                 common::contains_icase(platform::to_string(info.vendor), "NVIDIA") ||
                 common::contains_icase(facts.name, "NVIDIA");
  // The strings in the info belong to the implementation and die here. Everything kept in the
  // facts has to be copied out before this call, and the early return above needs its own free.
  api.AdapterInfoFreeMembers(info);
  return facts;
}

// Gives a back-end without a name something to show between the brackets of a list entry and in
// the context's back-end field.
std::string fallback_label(const std::string& backend) {
  return backend.empty() ? "wgpu" : backend;
}

// Keeps a multi-line library message on one line. Each carriage return and each line feed becomes
// its own space, so a CR LF pair inside the text leaves two spaces, and trimming removes those at
// the ends.
std::string one_line(std::string text) {
  text = common::replace_all(std::move(text), "\r", " ");
  return common::trim(common::replace_all(std::move(text), "\n", " "));
}

// The default branch also takes the unknown type and any value outside the enumeration, so the
// caller gets a usable text for every error.
std::string error_kind(wgpu::ErrorType type) {
  switch (type) {
    case wgpu::ErrorType::Validation:
      return "erro de validação";
    case wgpu::ErrorType::OutOfMemory:
      return "memória insuficiente";
    case wgpu::ErrorType::Internal:
      return "erro interno";
    default:
      return "erro desconhecido";
  }
}

std::optional<std::string> pop_error_scope(const WgpuContext& ctx) {
  return detail::pop_error_scope(*ctx.api, ctx.instance.get(), ctx.device.get());
}

}  // namespace

// The first user data must point to a living vector of strings for as long as the device can
// report. The message is copied at once, since the view is only good during the callback.
void detail::on_uncaptured_error(const wgpu::Device*, wgpu::ErrorType type,
                                 wgpu::StringView message, void* userdata, void*) {
  const std::string text = one_line(platform::to_string(message));
  static_cast<std::vector<std::string>*>(userdata)->push_back(
      text.empty() ? error_kind(type) : error_kind(type) + ": " + text);
}

namespace {

// Needs the api, instance and adapter already set in the context, and fills in the device, the
// queue and the two size limits.
void open_device(WgpuContext& ctx) {
  const wgpu::Api& api = *ctx.api;
  // Without the adapter's limits the device keeps the defaults, under which any storage binding
  // above 128 MiB and any buffer above 256 MiB fails validation.
  wgpu::Limits limits;
  const bool have_limits = api.AdapterGetLimits(ctx.adapter.get(), &limits) == wgpu::kStatusSuccess;
  if (have_limits) {
    // The limit is unsigned 64-bit and may be all ones for "undefined". Without the cap it would
    // turn negative in the signed field and spoil later size arithmetic.
    ctx.adapter_max_buffer_bytes =
        static_cast<std::int64_t>(std::min<std::uint64_t>(limits.max_buffer_size, INT64_MAX));
  }
  wgpu::DeviceDescriptor descriptor;
  descriptor.required_limits = have_limits ? &limits : nullptr;
  // Work that fails validation is otherwise only logged, and a verify would read a count of 0.
  descriptor.uncaptured_error_callback_info.callback = detail::on_uncaptured_error;
  // This is the address of the heap vector, not of the context's member, so it stays valid when
  // the context is returned by move. Replacing the vector after this point would leave the
  // callback with a dangling pointer.
  descriptor.uncaptured_error_callback_info.userdata1 = ctx.device_errors.get();
  std::string message;
  const wgpu::Device device =
      platform::request_device(api, ctx.instance.get(), ctx.adapter.get(), descriptor, message);
  if (!device) {
    const std::string why = one_line(message);
    throw WgpuError("falha ao abrir o dispositivo WebGPU" + (why.empty() ? "" : ": " + why));
  }
  // Ownership is taken before anything else is asked of the device, so a later throw still
  // releases it along with the context.
  ctx.device = WgpuOwned<wgpu::Device>(device, {api.DeviceRelease});
  ctx.queue = WgpuOwned<wgpu::Queue>(api.DeviceGetQueue(device), {api.QueueRelease});

  wgpu::Limits granted;
  // The device's own limits decide, because validation is done against what was granted rather
  // than what the adapter could offer. The limits read earlier serve only when this query fails.
  ctx.max_binding_bytes = detail::max_binding_bytes(
      api.DeviceGetLimits(device, &granted) == wgpu::kStatusSuccess ? granted : limits);
}

// Each entry is visible to the compute stage alone. Its number and type have to agree with the
// binding declared in the shader, or pipeline creation fails validation.
wgpu::BindGroupLayoutEntry buffer_entry(std::uint32_t binding, wgpu::BufferBindingType type) {
  wgpu::BindGroupLayoutEntry entry;
  entry.binding = binding;
  entry.visibility = wgpu::shader_stage::kCompute;
  entry.buffer.type = type;
  return entry;
}

void make_pipelines(WgpuContext& ctx, std::string_view source) {
  const wgpu::Api& api = *ctx.api;
  wgpu::Device device = ctx.device.get();
  // One scope spans the module, both layouts and all pipelines, so a validation failure in any of
  // them surfaces at the single pop below instead of going to the uncaptured-error callback.
  api.DevicePushErrorScope(device, wgpu::ErrorFilter::Validation);

  // The descriptor holds only a view of the text, so this copy has to live until the module has
  // been created.
  const std::string code(source);
  wgpu::ShaderSourceWGSL wgsl;
  wgsl.code = platform::view(code);
  wgpu::ShaderModuleDescriptor module_descriptor;
  module_descriptor.next_in_chain = &wgsl.chain;
  WgpuOwned<wgpu::ShaderModule> module(api.DeviceCreateShaderModule(device, &module_descriptor),
                                       {api.ShaderModuleRelease});

  // An explicit layout: one derived from each entry would drop the bindings that entry does not
  // use, and a bind group of all three would then fail validation.
  const wgpu::BindGroupLayoutEntry entries[] = {buffer_entry(0, wgpu::BufferBindingType::Storage),
                                                buffer_entry(1, wgpu::BufferBindingType::Storage),
                                                buffer_entry(2, wgpu::BufferBindingType::Uniform)};
  wgpu::BindGroupLayoutDescriptor layout_descriptor;
  layout_descriptor.entry_count = std::size(entries);
  layout_descriptor.entries = entries;
  ctx.layout = WgpuOwned<wgpu::BindGroupLayout>(
      api.DeviceCreateBindGroupLayout(device, &layout_descriptor), {api.BindGroupLayoutRelease});

  // There is one bind group, index 0, holding all three bindings. Every pipeline shares this
  // layout, so one bind group can serve any of the entries.
  wgpu::BindGroupLayout layouts[] = {ctx.layout.get()};
  wgpu::PipelineLayoutDescriptor pipeline_layout_descriptor;
  pipeline_layout_descriptor.bind_group_layout_count = 1;
  pipeline_layout_descriptor.bind_group_layouts = layouts;
  ctx.pipeline_layout = WgpuOwned<wgpu::PipelineLayout>(
      api.DeviceCreatePipelineLayout(device, &pipeline_layout_descriptor),
      {api.PipelineLayoutRelease});

  for (const std::string_view entry : WGPU_ENTRY_POINTS) {
    // Label and entry point are views into this string, and it is also the map key under which the
    // pipeline is later found.
    const std::string name(entry);
    wgpu::ComputePipelineDescriptor descriptor;
    descriptor.label = platform::view(name);
    descriptor.layout = ctx.pipeline_layout.get();
    descriptor.compute.module = module.get();
    descriptor.compute.entry_point = platform::view(name);
    WgpuOwned<wgpu::ComputePipeline> pipeline(api.DeviceCreateComputePipeline(device, &descriptor),
                                              {api.ComputePipelineRelease});
    if (!pipeline) throw WgpuError("falha ao criar o pipeline WebGPU " + name);
    ctx.pipelines.emplace(name, std::move(pipeline));
  }
  // A non-null pipeline proves little, since WebGPU can return an object for a failed creation.
  // Only an empty answer from the scope shows that the shader and the pipelines were accepted.
  if (const auto error = pop_error_scope(ctx)) {
    throw WgpuError("falha ao criar os pipelines WebGPU: " + *error);
  }
  if (!module || !ctx.layout || !ctx.pipeline_layout) {
    throw WgpuError("falha ao criar os pipelines WebGPU");
  }
}

// Goes through the scoped creation to learn whether the buffer is usable, then swaps the owner:
// the attempt's deleter destroys and releases, while the context's deleter only releases its
// reference.
WgpuOwned<wgpu::Buffer> make_small_buffer(const WgpuContext& ctx, std::int64_t size,
                                          wgpu::Flags usage, std::string_view what) {
  BufferAttempt attempt = create_wgpu_buffer(ctx, size, usage);
  if (!attempt.handle) {
    throw WgpuError("falha ao criar o buffer WebGPU " + std::string(what) + ": " + attempt.error);
  }
  // The context holds its own reference; the attempt's handle would destroy the memory.
  auto* raw = static_cast<wgpu::Buffer>(attempt.handle.release());
  return WgpuOwned<wgpu::Buffer>(raw, {ctx.api->BufferRelease});
}

}  // namespace

std::vector<std::string> list_wgpu_gpus(std::optional<std::string> backend) {
  return list_wgpu_gpus(platform::webgpu(), std::move(backend));
}

std::vector<std::string> list_wgpu_gpus(const platform::WebGpuRuntime& runtime,
                                        std::optional<std::string> backend) {
  if (!runtime.api) return {};
  const wgpu::Api& api = *runtime.api;
  const auto instance = make_instance(api);
  if (!instance) return {};
  // Only a failed enumeration leads to the fallback below. One that succeeds with no adapters
  // returns an empty list from inside this branch.
  if (const auto adapters = platform::enumerate_adapters(api, instance.get())) {
    std::vector<detail::WgpuAdapterFacts> facts;
    for (wgpu::Adapter a : *adapters) {
      // The facts own their strings, so the adapter can be released right after they are read,
      // whether or not it gave any.
      if (auto f = read_facts(api, a)) facts.push_back(std::move(*f));
      api.AdapterRelease(a);
    }
    return detail::gpu_list_entries(facts, backend);
  }
  // The enumeration failed: the one adapter the implementation prefers, as it reports itself.
  std::vector<std::string> out;
  const WgpuOwned<wgpu::Adapter> adapter(
      platform::request_adapter(api, instance.get(), wgpu::PowerPreference::HighPerformance),
      {api.AdapterRelease});
  if (adapter) {
    if (const auto f = read_facts(api, adapter.get())) {
      out.push_back(f->name + " [" + fallback_label(f->backend) + "]");
    }
  }
  return out;
}

WgpuContext create_wgpu_context(const WgpuContextOptions& options) {
  return create_wgpu_context(platform::webgpu(), options);
}

WgpuContext create_wgpu_context(const platform::WebGpuRuntime& runtime,
                                const WgpuContextOptions& options) {
  if (!runtime.api) throw WgpuError("WebGPU não pode ser carregado: " + runtime.error);
  const wgpu::Api& api = *runtime.api;
  WgpuContext ctx;
  ctx.api = &api;
  ctx.library = runtime.library;
  // The instance comes first because adapter requests, the device request and every error scope
  // pop are made through it.
  ctx.instance = make_instance(api);
  if (!ctx.instance) throw WgpuError("WebGPU não pode ser carregado: wgpuCreateInstance falhou");

  std::vector<WgpuOwned<wgpu::Adapter>> adapters;
  const auto enumerated = platform::enumerate_adapters(api, ctx.instance.get());
  // Each raw handle gets an owner here, so any throw further down releases all the adapters.
  for (wgpu::Adapter a : enumerated.value_or(std::vector<wgpu::Adapter>{})) {
    adapters.emplace_back(a, WgpuRelease<wgpu::Adapter>{api.AdapterRelease});
  }
  // Covers both a failed enumeration and an empty one with a request for the single adapter the
  // implementation prefers.
  if (adapters.empty()) {
    wgpu::Adapter a =
        platform::request_adapter(api, ctx.instance.get(), wgpu::PowerPreference::HighPerformance);
    if (a) adapters.emplace_back(a, WgpuRelease<wgpu::Adapter>{api.AdapterRelease});
  }
  std::vector<detail::WgpuAdapterFacts> facts;
  // Maps a position in the facts back to one in the adapters, as the two drift apart when an
  // adapter is skipped. With three adapters and the first unreadable, this holds 1 and 2, so facts
  // position 1 means adapter 2.
  std::vector<std::size_t> readable;  // adapters whose information could be read
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    if (auto f = read_facts(api, adapters[i].get())) {
      facts.push_back(std::move(*f));
      readable.push_back(i);
    }
  }
  const auto order =
      detail::rank_adapters(facts, detail::wanted_backend(options.prefer_vulkan, options.backend));
  if (order.empty()) throw WgpuError("nenhum adaptador wgpu encontrado");
  // With two candidates, index 5 becomes 1 and index -1 becomes 0. The empty case has to be thrown
  // out beforehand, since the upper bound would be -1 and the clamp undefined.
  const std::size_t pick = static_cast<std::size_t>(
      std::clamp<long long>(options.device_index, 0, static_cast<long long>(order.size()) - 1));
  const detail::WgpuAdapterFacts& chosen = facts[order[pick]];
  // Two lookups are needed: the ranking gives a position in the facts, and that gives the
  // adapter's position. If the order is 1, 0 and the readable ones are 1, 2, pick 0 opens adapter
  // 2.
  ctx.adapter = std::move(adapters[readable[order[pick]]]);
  // Releases the adapters that were not chosen; the chosen one was moved out and its slot is null.
  // The reference to the chosen facts is unaffected.
  adapters.clear();
  ctx.backend = fallback_label(chosen.backend);
  ctx.gpu_name = chosen.name;
  ctx.nvidia = chosen.nvidia;

  open_device(ctx);
  make_pipelines(ctx, WGPU_PROGRAM);
  ctx.err_buffer = make_small_buffer(
      ctx, 4,
      wgpu::buffer_usage::kStorage | wgpu::buffer_usage::kCopySrc | wgpu::buffer_usage::kCopyDst,
      "do contador de erros");
  // The 16 bytes are already a multiple of 16, so the size stays 16: (16 + 15) / 16 * 16.
  ctx.params_buffer = make_small_buffer(ctx, align_uniform(16),
                                        wgpu::buffer_usage::kUniform | wgpu::buffer_usage::kCopyDst,
                                        "de parâmetros");
  return ctx;
}

// With an alignment of 16, 17 gives 32, while 0 or a negative n gives 16. An alignment of zero or
// less would divide by zero or make no sense, so n is then returned unrounded, with negatives
// raised to 0.
std::int64_t align_uniform(std::int64_t n, std::int64_t alignment) {
  if (alignment <= 0) return std::max<std::int64_t>(n, 0);
  const std::int64_t rounded = n <= 0 ? 0 : (n + alignment - 1) / alignment * alignment;
  return std::max(rounded, alignment);
}

BufferAttempt create_wgpu_buffer(const WgpuContext& ctx, std::int64_t size_bytes,
                                 wgpu::Flags usage) {
  return create_wgpu_buffer(*ctx.api, ctx.instance.get(), ctx.device.get(), size_bytes, usage);
}

BufferAttempt create_wgpu_buffer(const wgpu::Api& api, wgpu::Instance instance, wgpu::Device device,
                                 std::int64_t size_bytes, wgpu::Flags usage) {
  // Scopes form a stack, so validation, pushed last, is the inner one and is popped first.
  // Swapping the pushes without the pops would put each answer in the wrong variable.
  api.DevicePushErrorScope(device, wgpu::ErrorFilter::OutOfMemory);
  api.DevicePushErrorScope(device, wgpu::ErrorFilter::Validation);
  wgpu::BufferDescriptor descriptor;
  descriptor.usage = usage;
  // A negative size would become a huge unsigned number, so it is raised to 0 before the cast.
  descriptor.size = static_cast<std::uint64_t>(std::max<std::int64_t>(size_bytes, 0));
  wgpu::Buffer buffer = api.DeviceCreateBuffer(device, &descriptor);
  // Both scopes are popped whatever the first one says, so none is left on the device.
  const auto invalid = detail::pop_error_scope(api, instance, device);
  const auto out_of_memory = detail::pop_error_scope(api, instance, device);
  const auto destroy = api.BufferDestroy;
  const auto release = api.BufferRelease;
  // The deleter copies the two function pointers and keeps no reference to the table or the
  // context. Destroying frees the memory at once, whereas releasing alone could leave it held by
  // other references such as bind groups. The WebGPU library must still be loaded when it runs.
  auto drop = [destroy, release](void* p) {
    auto* b = static_cast<wgpu::Buffer>(p);
    destroy(b);
    release(b);
  };
  BufferAttempt attempt;
  if (invalid || out_of_memory || !buffer) {
    // A failed creation can still yield an object, which has to be dropped here because the
    // returned handle stays empty.
    if (buffer) drop(buffer);
    // When both scopes report, the validation text wins. The function's name is used when there is
    // a null buffer and neither scope reported.
    attempt.error = invalid ? *invalid : out_of_memory ? *out_of_memory : "wgpuDeviceCreateBuffer";
    return attempt;
  }
  attempt.handle = BufferHandle(buffer, drop);
  return attempt;
}

namespace detail {

// A silent device or a lost scope counts as an error too, so a caller never takes an unknown
// result for success. The timeout bounds the wait for the answer.
std::optional<std::string> pop_error_scope(const wgpu::Api& api, wgpu::Instance instance,
                                           wgpu::Device device, std::chrono::milliseconds timeout) {
  const platform::ScopeOutcome answer = platform::pop_error_scope(api, instance, device, timeout);
  if (!answer.answered) return "o dispositivo WebGPU não respondeu";
  if (!answer.ok) return "escopo de erro WebGPU perdido (" + one_line(answer.message) + ")";
  if (answer.type == wgpu::ErrorType::NoError) return std::nullopt;
  const std::string message = one_line(answer.message);
  return message.empty() ? error_kind(answer.type) : error_kind(answer.type) + ": " + message;
}

// These spellings matter beyond display: their lower-case forms are what filtering and ranking
// compare. An unlisted type gives an empty name, shown as "wgpu".
std::string backend_name(wgpu::BackendType type) {
  switch (type) {
    case wgpu::BackendType::Null:
      return "Null";
    case wgpu::BackendType::WebGPU:
      return "WebGPU";
    case wgpu::BackendType::D3D11:
      return "D3D11";
    case wgpu::BackendType::D3D12:
      return "D3D12";
    case wgpu::BackendType::Metal:
      return "Metal";
    case wgpu::BackendType::Vulkan:
      return "Vulkan";
    case wgpu::BackendType::OpenGL:
      return "OpenGL";
    case wgpu::BackendType::OpenGLES:
      return "OpenGLES";
    default:
      return {};
  }
}

// An adapter named "X" on D3D12 gives "X [DX12]". Both the list and the ranking drop repeats by
// this text, so changing its form also changes which adapters count as the same one.
std::string list_entry(const WgpuAdapterFacts& adapter) {
  const bool d3d12 = common::to_lower(adapter.backend) == "d3d12";
  return adapter.name + " [" + (d3d12 ? std::string("DX12") : fallback_label(adapter.backend)) +
         "]";
}

namespace {

// Best first: discrete adapters, then NVIDIA ones; ties keep the enumeration order.
void sort_by_rank(std::vector<std::size_t>& order, const std::vector<WgpuAdapterFacts>& adapters) {
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const auto key = [&](std::size_t i) {
      // The flags are negated because false sorts before true. The order is discrete NVIDIA, other
      // discrete, NVIDIA not discrete, then the rest. An integrated adapter at 0, a discrete one
      // at 1 and a discrete NVIDIA one at 2 come out as 2, 1, 0.
      return std::pair(!adapters[i].discrete, !adapters[i].nvidia);
    };
    return key(a) < key(b);
  });
}

}  // namespace

// In the context's ranked order, so the position the operator picks in this list is the index
// that opens that same adapter.
std::vector<std::string> gpu_list_entries(const std::vector<WgpuAdapterFacts>& adapters,
                                          const std::optional<std::string>& backend) {
  const std::string wanted = common::to_lower(backend.value_or(""));
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    const std::string name = common::to_lower(adapters[i].backend);
    const bool d3d12 = name == "d3d12";
    // Only the back-ends a GPU test runs on; OpenGL and the like are never offered.
    if (!name.empty() && !d3d12 && name != "dx12" && name != "metal" && name != "vulkan") continue;
    // The name from the implementation is "d3d12" while the wanted text may be "dx12", so that
    // pair is matched explicitly. An adapter without a back-end name stays only when no back-end
    // is wanted.
    if (!wanted.empty() && name != wanted && !(wanted == "dx12" && d3d12)) continue;
    kept.push_back(i);
  }
  sort_by_rank(kept, adapters);
  std::vector<std::string> out;
  for (const std::size_t i : kept) {
    std::string entry = list_entry(adapters[i]);
    // Repeats are dropped after sorting, so the best-ranked adapter with a given text keeps its
    // place.
    if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
  }
  return out;
}

// An explicit back-end beats the Vulkan preference. The result is in lower case with the DirectX
// 12 spellings folded into "d3d12", the form the ranking compares with.
std::optional<std::string> wanted_backend(bool prefer_vulkan,
                                          const std::optional<std::string>& backend) {
  std::optional<std::string> wanted = backend;
  if (!wanted && prefer_vulkan) wanted = "vulkan";
  if (!wanted) return std::nullopt;
  std::string key = common::to_lower(*wanted);
  if (key == "dx12" || key == "directx12") key = "d3d12";
  return key;
}

std::vector<std::size_t> rank_adapters(const std::vector<WgpuAdapterFacts>& adapters,
                                       const std::optional<std::string>& backend) {
  std::vector<std::size_t> order;
  if (backend) {
    for (std::size_t i = 0; i < adapters.size(); ++i) {
      // Only the adapter's side is lowered here, so the wanted name has to arrive already
      // normalised.
      if (common::to_lower(adapters[i].backend) == *backend) order.push_back(i);
    }
  }
  // No adapter of the wanted back-end: any adapter will do.
  if (order.empty()) {
    for (std::size_t i = 0; i < adapters.size(); ++i) order.push_back(i);
  }
  sort_by_rank(order, adapters);
  // An adapter listed twice under one text (the list shows it once) is one candidate, so the
  // index counts as the list does.
  std::vector<std::string> seen;
  // The texts seen are captured by reference, so they are kept even if the algorithm copies the
  // predicate. If positions 0 and 1 share a text and 2 differs, the order 0, 1, 2 becomes 0, 2 and
  // index 1 opens adapter 2.
  std::erase_if(order, [&](std::size_t i) {
    std::string entry = list_entry(adapters[i]);
    if (std::find(seen.begin(), seen.end(), entry) != seen.end()) return true;
    seen.push_back(std::move(entry));
    return false;
  });
  return order;
}

std::int64_t max_binding_bytes(const wgpu::Limits& limits) {
  std::uint64_t bytes = limits.max_storage_buffer_binding_size;
  // Zero and the all-ones "undefined" value say nothing about the real limit, so the default
  // replaces both.
  if (bytes == 0 || bytes == UINT64_MAX) bytes = kDefaultBindingBytes;
  // A binding cannot be larger than the buffer behind it. With an unknown binding limit and a
  // buffer limit of 268435456, the default of 2147483648 drops to 268435456; a buffer limit of
  // zero is ignored.
  if (limits.max_buffer_size > 0 && limits.max_buffer_size < bytes) bytes = limits.max_buffer_size;
  return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, INT64_MAX));
}

}  // namespace detail
}  // namespace orvo::engines

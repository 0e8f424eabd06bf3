// The WebGPU context, list and pool against a fake implementation behind the function table:
// adapters as the test describes them, and a device that refuses buffers through its error scopes.
#include "engines/gpu_engine_wgpu.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace orvo::engines {
namespace {

namespace wgpu = platform::wgpu;

// The defaults describe a discrete Vulkan adapter, so a test spells out just the fields that
// matter to it. The description takes over as the name when the device text is empty.
struct FakeAdapter {
  std::string device;
  wgpu::BackendType backend = wgpu::BackendType::Vulkan;
  wgpu::AdapterType type = wgpu::AdapterType::DiscreteGPU;
  std::uint32_t vendor_id = 0x1002;
  std::string description{};
};

// The one fake implementation of the process; each test sets it up afresh.
struct FakeGpu {
  // Position i in this list is known to the code under test as handle i + 1.
  std::vector<FakeAdapter> adapters;
  // False makes enumeration report zero adapters while a direct request still succeeds.
  bool can_enumerate = true;
  wgpu::Limits adapter_limits;
  // Stays empty until a device is opened with explicit limits; the device then reports these
  // instead of the defaults.
  std::optional<wgpu::Limits> requested_limits;
  wgpu::Adapter opened = nullptr;
  // Entry point names in the order their pipelines were made.
  std::vector<std::string> pipelines;
  // Decides by size in bytes whether a buffer is refused; a test replaces it to imitate a full
  // device.
  std::function<bool(std::uint64_t)> refuse = [](std::uint64_t) { return false; };
  struct Scope {
    wgpu::ErrorFilter filter;
    wgpu::ErrorType error = wgpu::ErrorType::NoError;
    std::string message;
  };
  // Used as a stack, innermost scope last. A test can check that it is empty to see that each push
  // had its pop.
  std::vector<Scope> scopes;
  // Goes up with each created buffer, refused ones included, and down with each release, so a leak
  // shows as a number that is too high.
  int live_buffers = 0;
};
// Global because the functions in the table are lambdas without captures and have nowhere else to
// keep state.
FakeGpu fake;

// Makes a recognisable handle from a number. It points to no object and must never be
// dereferenced.
template <typename T>
T handle(std::uintptr_t n) {
  return reinterpret_cast<T>(n);  // NOLINT(performance-no-int-to-ptr)
}

// Undoes the + 1 of the handles, which is there because adapter 0 would otherwise be a null
// handle.
std::size_t adapter_index(wgpu::Adapter a) { return reinterpret_cast<std::uintptr_t>(a) - 1; }

// WebGPU's own defaults: 128 MiB for a storage binding and 256 MiB for a buffer.
wgpu::Limits default_limits() {
  wgpu::Limits limits;
  limits.max_storage_buffer_binding_size = 134217728;
  limits.max_buffer_size = 268435456;
  return limits;
}

// Fills in the functions that context, list and pool call. Requests run their callback before they
// return, so a caller that waits for an answer has it at once and processing events can do
// nothing.
wgpu::Api fake_api() {
  wgpu::Api api;
  api.CreateInstance = [](const void*) { return handle<wgpu::Instance>(0x10); };
  api.InstanceRelease = [](wgpu::Instance) {};
  api.InstanceRequestAdapter = [](wgpu::Instance, const wgpu::RequestAdapterOptions*,
                                  wgpu::RequestAdapterCallbackInfo info) {
    const bool any = !fake.adapters.empty();
    // Without adapters the answer is a status other than success together with a null handle, as a
    // caller must expect from a real implementation.
    info.callback(any ? wgpu::kStatusSuccess : 3, any ? handle<wgpu::Adapter>(1) : nullptr, {},
                  info.userdata1, info.userdata2);
    return wgpu::Future{};
  };
  api.InstanceProcessEvents = [](wgpu::Instance) {};
  api.InstanceEnumerateAdapters = [](wgpu::Instance, const void*, wgpu::Adapter* out) {
    if (!fake.can_enumerate) return std::size_t{0};
    // With a null output the call gives just the count, so a caller can size its array and call
    // again.
    if (out) {
      for (std::size_t i = 0; i < fake.adapters.size(); ++i) out[i] = handle<wgpu::Adapter>(i + 1);
    }
    return fake.adapters.size();
  };
  api.AdapterGetInfo = [](wgpu::Adapter a, wgpu::AdapterInfo* info) {
    // Throws for a handle that does not belong to a listed adapter instead of reading past the
    // list.
    const FakeAdapter& f = fake.adapters.at(adapter_index(a));
    // The views point into the strings of the fake adapter, so there is nothing for the free
    // function below to release.
    info->device = platform::view(f.device);
    info->description = platform::view(f.description);
    info->backend_type = f.backend;
    info->adapter_type = f.type;
    info->vendor_id = f.vendor_id;
    return wgpu::kStatusSuccess;
  };
  api.AdapterInfoFreeMembers = [](wgpu::AdapterInfo) {};
  api.AdapterGetLimits = [](wgpu::Adapter, wgpu::Limits* limits) {
    *limits = fake.adapter_limits;
    return wgpu::kStatusSuccess;
  };
  api.AdapterRequestDevice = [](wgpu::Adapter a, const wgpu::DeviceDescriptor* d,
                                wgpu::RequestDeviceCallbackInfo info) {
    fake.opened = a;
    // Kept only when limits were passed, so a test can tell a device opened without any from one
    // that asked.
    if (d->required_limits) fake.requested_limits = *d->required_limits;
    info.callback(wgpu::kStatusSuccess, handle<wgpu::Device>(0x20), {}, info.userdata1,
                  info.userdata2);
    return wgpu::Future{};
  };
  api.AdapterRelease = [](wgpu::Adapter) {};
  // A device keeps the default limits unless others were asked for, as real ones do.
  api.DeviceGetLimits = [](wgpu::Device, wgpu::Limits* limits) {
    *limits = fake.requested_limits.value_or(default_limits());
    return wgpu::kStatusSuccess;
  };
  api.DeviceGetQueue = [](wgpu::Device) { return handle<wgpu::Queue>(0x30); };
  api.DeviceCreateShaderModule = [](wgpu::Device, const wgpu::ShaderModuleDescriptor*) {
    return handle<wgpu::ShaderModule>(0x40);
  };
  api.DeviceCreateBindGroupLayout = [](wgpu::Device, const wgpu::BindGroupLayoutDescriptor*) {
    return handle<wgpu::BindGroupLayout>(0x50);
  };
  api.DeviceCreatePipelineLayout = [](wgpu::Device, const wgpu::PipelineLayoutDescriptor*) {
    return handle<wgpu::PipelineLayout>(0x60);
  };
  api.DeviceCreateComputePipeline = [](wgpu::Device, const wgpu::ComputePipelineDescriptor* d) {
    fake.pipelines.push_back(platform::to_string(d->compute.entry_point));
    // The name was added first, so the numbers start at 0x101 and no pipeline gets a null handle.
    return handle<wgpu::ComputePipeline>(0x100 + fake.pipelines.size());
  };
  // Like a real device: a refused buffer is still an object, and the error goes to a scope.
  api.DeviceCreateBuffer = [](wgpu::Device, const wgpu::BufferDescriptor* d) {
    if (fake.refuse(d->size)) {
      // Searches from the innermost scope outwards, as WebGPU does, and gives the error to the
      // first one that filters for memory errors.
      for (auto it = fake.scopes.rbegin(); it != fake.scopes.rend(); ++it) {
        if (it->filter != wgpu::ErrorFilter::OutOfMemory) continue;
        // A scope keeps the first error it catches; later ones do not replace it.
        if (it->error == wgpu::ErrorType::NoError) {
          it->error = wgpu::ErrorType::OutOfMemory;
          it->message = "cannot allocate " + std::to_string(d->size) + " bytes";
        }
        break;
      }
    }
    // Reached for a refused buffer too, so the code under test must release that object as well or
    // the count stays too high.
    ++fake.live_buffers;
    return handle<wgpu::Buffer>(0x1000 + fake.live_buffers);
  };
  api.DevicePushErrorScope = [](wgpu::Device, wgpu::ErrorFilter filter) {
    fake.scopes.push_back({filter, wgpu::ErrorType::NoError, {}});
  };
  api.DevicePopErrorScope = [](wgpu::Device, wgpu::PopErrorScopeCallbackInfo info) {
    // Copied before the pop, because the message view given to the callback must stay valid while
    // it runs.
    const FakeGpu::Scope scope = fake.scopes.back();
    fake.scopes.pop_back();
    info.callback(wgpu::kStatusSuccess, scope.error, platform::view(scope.message), info.userdata1,
                  info.userdata2);
    return wgpu::Future{};
  };
  api.DeviceRelease = [](wgpu::Device) {};
  api.QueueRelease = [](wgpu::Queue) {};
  api.ShaderModuleRelease = [](wgpu::ShaderModule) {};
  api.BindGroupLayoutRelease = [](wgpu::BindGroupLayout) {};
  api.PipelineLayoutRelease = [](wgpu::PipelineLayout) {};
  api.ComputePipelineRelease = [](wgpu::ComputePipeline) {};
  api.BufferDestroy = [](wgpu::Buffer) {};
  api.BufferRelease = [](wgpu::Buffer) { --fake.live_buffers; };
  return api;
}

// Each test starts from a new fake and an adapter that offers far more than the default limits: 1
// GiB for a binding and 4 GiB for a buffer.
class WgpuFake : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeGpu{};
    fake.adapter_limits.max_storage_buffer_binding_size = 1073741824;
    fake.adapter_limits.max_buffer_size = 4294967296;
  }
  const wgpu::Api api_ = fake_api();
  // Holds the address of the table above, so the two have to live equally long, as they do as
  // members of one fixture.
  const platform::WebGpuRuntime runtime_{&api_, "", "fake"};
};

using wgpu::AdapterType;
using wgpu::BackendType;

TEST_F(WgpuFake, ListKeepsTestBackendsRelabelsD3d12AndDropsRepeatedTexts) {
  // Covers a repeated text, a back-end that is not listed, two software adapters without a device
  // name, and a hardware adapter placed last.
  fake.adapters = {{"Radeon RX 6600", BackendType::Vulkan},
                   {"Radeon RX 6600", BackendType::D3D12},
                   {"Radeon RX 6600", BackendType::Vulkan},  // the same text again
                   {"Radeon RX 6600", BackendType::OpenGL},
                   {"", BackendType::Vulkan, AdapterType::CPU, 0, "llvmpipe"},
                   {"", BackendType::D3D12, AdapterType::CPU, 0, ""},
                   {"Apple M2", BackendType::Metal}};
  // The list is ranked and not in enumeration order: the Metal adapter comes last above, yet ahead
  // of both CPU adapters here. With no device name the description is used, and with neither the
  // name is GPU.
  const std::vector<std::pair<std::optional<std::string>, std::vector<std::string>>> cases = {
      {std::nullopt,
       {"Radeon RX 6600 [Vulkan]", "Radeon RX 6600 [DX12]", "Apple M2 [Metal]", "llvmpipe [Vulkan]",
        "GPU [DX12]"}},
      {"dx12", {"Radeon RX 6600 [DX12]", "GPU [DX12]"}},
      {"DX12", {"Radeon RX 6600 [DX12]", "GPU [DX12]"}},
      {"d3d12", {"Radeon RX 6600 [DX12]", "GPU [DX12]"}},
      {"vulkan", {"Radeon RX 6600 [Vulkan]", "llvmpipe [Vulkan]"}},
      {"opengl", {}},
  };
  for (const auto& [backend, expected] : cases) {
    // Back-end names ignore case, and dx12 and d3d12 mean the same. Asking for opengl gives an
    // empty list although such an adapter exists.
    EXPECT_EQ(list_wgpu_gpus(runtime_, backend), expected) << backend.value_or("<all>");
  }
}

TEST_F(WgpuFake, ListFallsBackToThePreferredAdapterUnfilteredWhenEnumerationFails) {
  // An implementation whose enumeration fails still names the adapter it prefers, as reported.
  platform::WebGpuRuntime bare = runtime_;
  // A copy of the table, so that the two functions replaced below do not change the fixture's own.
  wgpu::Api api = api_;
  api.InstanceEnumerateAdapters = nullptr;
  api.InstanceRequestAdapter = [](wgpu::Instance, const wgpu::RequestAdapterOptions* o,
                                  wgpu::RequestAdapterCallbackInfo info) {
    // Asked per back-end, nothing answers; asked for any, the D3D12 adapter does.
    const bool any = o->backend_type == BackendType::Undefined && !fake.adapters.empty();
    info.callback(any ? wgpu::kStatusSuccess : 3, any ? handle<wgpu::Adapter>(1) : nullptr, {},
                  info.userdata1, info.userdata2);
    return wgpu::Future{};
  };
  bare.api = &api;
  fake.adapters = {{"Radeon RX 6600", BackendType::D3D12}};
  // The fallback ignores the filter, so asking for vulkan still lists the D3D12 adapter. Its label
  // also keeps the reported D3D12 instead of the DX12 of the normal list.
  for (const auto& backend : {std::optional<std::string>(), std::optional<std::string>("vulkan")}) {
    EXPECT_EQ(list_wgpu_gpus(bare, backend), std::vector<std::string>{"Radeon RX 6600 [D3D12]"});
  }
  fake.adapters.clear();
  EXPECT_TRUE(list_wgpu_gpus(bare, std::nullopt).empty());
}

TEST_F(WgpuFake, ContextRanksDiscreteThenNvidiaWithinTheWantedBackendAndClampsTheIndex) {
  // The vendor ids are the public PCI ones; 0x10DE is NVIDIA and decides the order among discrete
  // adapters. The GeForce comes third in this list and must still rank first.
  fake.adapters = {{"Intel UHD 770", BackendType::Vulkan, AdapterType::IntegratedGPU, 0x8086},
                   {"Radeon RX 6600", BackendType::Vulkan, AdapterType::DiscreteGPU, 0x1002},
                   {"GeForce RTX 3060", BackendType::Vulkan, AdapterType::DiscreteGPU, 0x10DE},
                   {"GeForce RTX 3060", BackendType::D3D12, AdapterType::DiscreteGPU, 0x10DE},
                   {"Mesa OpenGL", BackendType::OpenGL, AdapterType::DiscreteGPU, 0x1002},
                   // Listed once: the index after it is the next adapter of the list.
                   {"Radeon RX 6600", BackendType::Vulkan, AdapterType::DiscreteGPU, 0x1002}};
  // The operator's pick in the back-end's list opens that very adapter.
  const auto vulkan = list_wgpu_gpus(runtime_, "vulkan");
  EXPECT_EQ(vulkan,
            (std::vector<std::string>{"GeForce RTX 3060 [Vulkan]", "Radeon RX 6600 [Vulkan]",
                                      "Intel UHD 770 [Vulkan]"}));
  for (std::size_t i = 0; i < vulkan.size(); ++i) {
    // An index into the filtered list has to mean the same adapter when the context is opened with
    // the same back-end. Otherwise the operator would pick one card and test another.
    const WgpuContext ctx =
        create_wgpu_context(runtime_, {.device_index = static_cast<int>(i), .backend = "vulkan"});
    EXPECT_EQ(ctx.gpu_name + " [" + ctx.backend + "]", vulkan[i]);
  }
  struct Case {
    int index;
    bool prefer_vulkan;
    std::string backend;  // empty: none asked for
    std::string name;
    std::string opened;
  };
  // With Vulkan preferred the list has three entries, so index 9 is clamped to 2 and -3 to 0.
  // Without the preference the order is GeForce on Vulkan, GeForce on D3D12, Radeon, then Mesa,
  // which makes Radeon index 2 and Mesa index 3.
  const Case cases[] = {
      {0, true, "", "GeForce RTX 3060", "Vulkan"},
      {1, true, "", "Radeon RX 6600", "Vulkan"},
      {2, true, "", "Intel UHD 770", "Vulkan"},
      {9, true, "", "Intel UHD 770", "Vulkan"},
      {-3, true, "", "GeForce RTX 3060", "Vulkan"},
      {0, true, "directx12", "GeForce RTX 3060", "D3D12"},
      {0, true, "DX12", "GeForce RTX 3060", "D3D12"},
      // No preference: every adapter ranks, discrete NVIDIA first, ties in enumeration order.
      {2, false, "", "Radeon RX 6600", "Vulkan"},
      {3, false, "", "Mesa OpenGL", "OpenGL"},
  };
  for (const auto& c : cases) {
    WgpuContextOptions options{.device_index = c.index, .prefer_vulkan = c.prefer_vulkan};
    // The option is left unset when the case names no back-end, which is not the same as passing
    // an empty name.
    if (!c.backend.empty()) options.backend = c.backend;
    const WgpuContext ctx = create_wgpu_context(runtime_, options);
    EXPECT_EQ(ctx.gpu_name, c.name) << c.index << " " << c.backend;
    EXPECT_EQ(ctx.backend, c.opened) << c.index << " " << c.backend;
  }
}

TEST_F(WgpuFake, ContextOpensAnotherBackendWhenNoneOfTheWantedExists) {
  // Neither adapter matches the wanted back-end. The second has no name, no description and no
  // known back-end, to reach the last fallbacks for its texts.
  fake.adapters = {{"Mesa OpenGL", BackendType::OpenGL, AdapterType::IntegratedGPU},
                   {"", BackendType::Undefined, AdapterType::Unknown, 0, ""}};
  const WgpuContext gl = create_wgpu_context(runtime_, {.backend = "vulkan"});
  EXPECT_EQ(gl.gpu_name, "Mesa OpenGL");
  // The integrated adapter ranks ahead of the one of unknown type, so index 1 is the unnamed one.
  const WgpuContext unnamed = create_wgpu_context(runtime_, {.device_index = 1});
  EXPECT_EQ(unnamed.gpu_name, "GPU");
  EXPECT_EQ(unnamed.backend, "wgpu");
}

TEST_F(WgpuFake, ContextAsksForTheAdapterLimitsAndMakesSevenPipelines) {
  fake.adapters = {{"Radeon RX 6600", BackendType::Vulkan}};
  const WgpuContext ctx = create_wgpu_context(runtime_, {});
  // With the default limits the binding would stop at 128 MiB.
  ASSERT_TRUE(fake.requested_limits);
  // The adapter's own limit must be asked for explicitly; the fake, like a real device, would
  // otherwise stay at the defaults.
  EXPECT_EQ(fake.requested_limits->max_storage_buffer_binding_size, 1073741824u);
  EXPECT_EQ(ctx.max_binding_bytes, 1073741824);
  EXPECT_EQ(ctx.adapter_max_buffer_bytes, 4294967296);
  // Compares order as well as names, so each entry point gets exactly one pipeline.
  EXPECT_EQ(fake.pipelines,
            std::vector<std::string>(WGPU_ENTRY_POINTS.begin(), WGPU_ENTRY_POINTS.end()));
  EXPECT_EQ(ctx.pipelines.size(), 7u);
  EXPECT_TRUE(ctx.err_buffer && ctx.params_buffer && ctx.layout);
  // The error counter and the parameter block; the pool tests count from these two.
  EXPECT_EQ(fake.live_buffers, 2);
  EXPECT_TRUE(fake.scopes.empty());
}

TEST_F(WgpuFake, ContextWithoutAnyAdapterSaysSo) {
  // Nothing at all, or only the null back-end that stores nothing, enumerated or requested.
  for (const bool enumerate : {true, false}) {
    for (const bool null_only : {false, true}) {
      fake.adapters.clear();
      if (null_only) fake.adapters = {{"Null backend", BackendType::Null}};
      fake.can_enumerate = enumerate;
      EXPECT_TRUE(list_wgpu_gpus(runtime_, std::nullopt).empty()) << enumerate << null_only;
      try {
        create_wgpu_context(runtime_, {});
        // Records a failure without leaving the test, so the remaining combinations still run.
        ADD_FAILURE() << "no adapter " << enumerate << null_only;
      } catch (const WgpuError& e) {
        EXPECT_STREQ(e.what(), "nenhum adaptador wgpu encontrado");
      }
    }
  }
}

TEST(Wgpu, MissingLibraryGivesNoListAndAContextErrorThatSaysWhy) {
  // The path does not exist, so the loader returns no table and an error text instead of throwing.
  const auto absent = platform::load_webgpu("/nonexistent/orvo/libwebgpu_wrapper.so");
  ASSERT_EQ(absent.api, nullptr);
  // Listing treats a missing library as no adapters, so a caller can show an empty list without
  // handling an error.
  EXPECT_TRUE(list_wgpu_gpus(absent, std::nullopt).empty());
  try {
    create_wgpu_context(absent, {});
    FAIL() << "no library";
  } catch (const WgpuError& e) {
    EXPECT_NE(std::string(e.what()).find("WebGPU não pode ser carregado"), std::string::npos);
    // The loader's own reason must be part of the message, since it is what tells the operator
    // what to repair.
    EXPECT_NE(std::string(e.what()).find(absent.error), std::string::npos) << e.what();
  }
}

TEST(Wgpu, BindingCeilingComesFromTheLimits) {
  struct Case {
    std::uint64_t binding, buffer;
    std::int64_t expected;
  };
  // The smaller of the two limits counts, and a zero is taken as not reported. With the binding at
  // 0 the 512 MiB buffer limit decides alone, and with both at 0 the result is 2 GiB.
  const Case cases[] = {{1073741824, 4294967296, 1073741824},
                        {0, 0, 2147483648},
                        {0, 536870912, 536870912},
                        {4294967296, 1073741824, 1073741824}};
  for (const auto& c : cases) {
    wgpu::Limits limits;
    limits.max_storage_buffer_binding_size = c.binding;
    limits.max_buffer_size = c.buffer;
    EXPECT_EQ(detail::max_binding_bytes(limits), c.expected) << c.binding << " " << c.buffer;
  }
}

TEST(Wgpu, UniformSizesAreWholeBlocksOfSixteen) {
  // Rounds up, 17 to 32, with one whole block as the least: 0 and even -5 give 16.
  const std::pair<std::int64_t, std::int64_t> cases[] = {{0, 16},  {1, 16},  {16, 16},
                                                         {17, 32}, {33, 48}, {-5, 16}};
  for (const auto& [n, expected] : cases) EXPECT_EQ(align_uniform(n), expected) << n;
  // The second argument replaces the block size, so 5 bytes take a whole 256.
  EXPECT_EQ(align_uniform(5, 256), 256);
}

// Pool on a device whose buffers and bindings stop at 1 GiB and that refuses more than 300 MiB
// in one buffer: the 2 GiB adapter gives a 1 GiB target, planned as 361 + 361 + 302 MiB.
class WgpuFakePool : public WgpuFake {
 protected:
  void SetUp() override {
    WgpuFake::SetUp();
    fake.adapters = {{"Radeon RX 6600", BackendType::Vulkan}};
    // The largest single allocation is taken as 95% of this, 380 MiB, and the first planned
    // buffers as 95% of that again, 361 MiB.
    fake.adapter_limits.max_storage_buffer_binding_size = 419430400;  // 400 MiB
    fake.adapter_limits.max_buffer_size = 2147483648;
  }
  PoolOptions options() {
    // Collects the progress texts in the order the pool reports them, which the tests compare.
    return {.notify = [this](const std::string& text) { notes_.push_back(text); }};
  }
  std::vector<std::string> notes_;
};

TEST_F(WgpuFakePool, RefusedBuffersShrinkWithANoteEachAndTheShortfallIsTheReason) {
  const WgpuContext ctx = create_wgpu_context(runtime_, {});
  // Refuses anything above 300 MiB. It is set after the context exists, so the context's own
  // buffers are not affected.
  fake.refuse = [](std::uint64_t size) { return size > 314572800; };
  PoolOptions opts = options();
  opts.adaptive = false;
  opts.manual_percent = 90;  // gives a reason of its own, which the shortfall replaces
  VramPool pool = allocate_wgpu_pool(ctx, opts);
  // Each refusal cuts the size to 85%, rounded down to whole words. From 361 MiB the first try
  // gives 306.85 MiB, shown as 307 and still refused, and the next gives 260.8 MiB, which fits.
  // The third starts at 302 MiB and needs one step to 257.
  EXPECT_EQ(notes_,
            (std::vector<std::string>{
                "buffer Vulkan 0: reduzido para 307 MB", "buffer Vulkan 0: reduzido para 261 MB",
                "buffer Vulkan 1: reduzido para 307 MB", "buffer Vulkan 1: reduzido para 261 MB",
                "buffer Vulkan 2: reduzido para 257 MB"}));
  ASSERT_EQ(pool.buffer_count(), 3);
  EXPECT_EQ(pool.buffers[0].size_bytes, 273492212);
  // The third buffer shrinks from its own planned 302 MiB; what the first two lost is not added to
  // it.
  EXPECT_EQ(pool.buffers[2].size_bytes, 269169456);
  // Twice 273492212 plus 269169456, which is the 778 MB named in the reason below.
  EXPECT_EQ(pool.total_bytes, 816153880);
  EXPECT_EQ(pool.target_bytes, 1073741824);
  EXPECT_EQ(pool.max_alloc_bytes, 398458880);
  EXPECT_EQ(pool.physical_vram_bytes, 2147483648);
  EXPECT_EQ(pool.source, "wgpu/Vulkan");
  EXPECT_EQ(pool.reduction_reason, "alocado 778 MB de meta 1024 MB (Vulkan)");
  EXPECT_EQ(fake.live_buffers, 2 + 3);  // the refused objects were dropped

  // Frees the buffers and clears the sizes but leaves the target, so a report made afterwards can
  // still name it. The context's two buffers stay alive.
  release_wgpu_pool(&pool);
  EXPECT_EQ(pool.buffer_count(), 0);
  EXPECT_EQ(pool.total_bytes, 0);
  EXPECT_EQ(pool.target_bytes, 1073741824);
  EXPECT_EQ(fake.live_buffers, 2);
  // A null pool is accepted and does nothing.
  release_wgpu_pool(nullptr);
}

TEST_F(WgpuFakePool, ABufferRefusedDownToFourBytesIsGivenUpAndTheNextOneIsTried) {
  const WgpuContext ctx = create_wgpu_context(runtime_, {});
  int made = 0;
  bool gave_up = false;
  // Lets the first pool buffer through, then refuses each size of the second until the 4-byte
  // attempt has failed, and accepts whatever comes after that.
  fake.refuse = [&](std::uint64_t size) {
    if (made == 1 && !gave_up) {
      gave_up = size == 4;
      return true;
    }
    ++made;
    return false;
  };
  VramPool pool = allocate_wgpu_pool(ctx, options());
  ASSERT_EQ(pool.buffer_count(), 2);
  // The index counts buffers that were made and not planned places, so the third planned buffer
  // becomes number 1.
  EXPECT_EQ(pool.buffers[1].index, 1);
  // It gets exactly the 302 MiB planned for it, the target less two buffers of 361 MiB, and does
  // not take over the share of the one given up.
  EXPECT_EQ(pool.buffers[1].size_bytes, 1073741824 - 2 * 378535936);
  ASSERT_GE(notes_.size(), 3u);
  // One note per smaller attempt down to 4 bytes, then the give-up with the device's error.
  EXPECT_LE(notes_.size(), 116u);
  // Leaves out the last two notes, which are checked below; adding 2 to i avoids an unsigned
  // subtraction that could wrap.
  for (std::size_t i = 0; i + 2 < notes_.size(); ++i) {
    EXPECT_EQ(notes_[i].rfind("buffer Vulkan 1: reduzido para ", 0), 0u) << notes_[i];
  }
  // Four bytes round to 0 MB.
  EXPECT_EQ(notes_[notes_.size() - 2], "buffer Vulkan 1: reduzido para 0 MB");
  EXPECT_EQ(notes_.back(),
            "buffer Vulkan 1: falha (memória insuficiente: cannot allocate 4 bytes)");
  EXPECT_EQ(pool.reduction_reason, "alocado 663 MB de meta 1024 MB (Vulkan)");
}

TEST_F(WgpuFakePool, NoFirstBufferMeansNoPool) {
  const WgpuContext ctx = create_wgpu_context(runtime_, {});
  fake.refuse = [](std::uint64_t) { return true; };
  // Giving up on a later buffer is tolerated, but without a first one there is no pool to return
  // and the call throws.
  try {
    allocate_wgpu_pool(ctx, options());
    FAIL() << "nothing could be made";
  } catch (const VramOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "falha ao alocar VRAM Vulkan");
  }
  // The last note is about buffer 0, so no later planned buffer was tried.
  EXPECT_EQ(notes_.back(),
            "buffer Vulkan 0: falha (memória insuficiente: cannot allocate 4 bytes)");
  // Nothing from the many refused attempts may remain, just the context's two.
  EXPECT_EQ(fake.live_buffers, 2);
}

TEST(WgpuPool, PhysicalSizeAndSourceFollowTheNvidiaToolThenTheAdapter) {
  struct Case {
    std::int64_t max_buffer;
    NvidiaMemory nvidia;
    std::int64_t physical;
    std::string source;
  };
  // The adapter's largest buffer stands in for the physical size, and 8 GiB is assumed when it is
  // zero. A total from the NVIDIA tool wins over both and shows in the source text.
  const Case cases[] = {
      {4294967296, {}, 4294967296, "wgpu/Vulkan"},
      {0, {}, 8589934592, "wgpu/Vulkan"},
      {4294967296, {12884901888, 6442450944, std::nullopt}, 12884901888, "nvidia-smi+wgpu/Vulkan"},
  };
  for (const auto& c : cases) {
    // Calls the inner function, which gets its facts and its way of making a buffer as arguments
    // and so needs no fake device.
    const VramPool pool = detail::allocate_wgpu_pool(
        {1073741824, c.max_buffer, "Vulkan"}, c.nvidia, {}, [](std::int64_t) {
          // A handle that owns something counts as a made buffer; the deleter frees the int when
          // the pool goes away.
          return BufferAttempt{BufferHandle(new int, [](void* p) { delete static_cast<int*>(p); }),
                               {}};
        });
    EXPECT_EQ(pool.physical_vram_bytes, c.physical);
    EXPECT_EQ(pool.source, c.source);
    EXPECT_EQ(pool.free_at_start_bytes, c.nvidia.free);
  }
  // A target under 4 bytes: nothing to plan.
  try {
    // With a 256 MiB adapter no usable target is left. The attempt would also fail if called, but
    // the message differs from that of a failed allocation, which shows that planning stopped
    // first.
    detail::allocate_wgpu_pool({1073741824, 268435456, "Vulkan"}, {}, {},
                               [](std::int64_t) { return BufferAttempt{}; });
    FAIL() << "no target";
  } catch (const VramOutOfMemory& e) {
    EXPECT_STREQ(e.what(), "meta VRAM abaixo do mínimo alocável (Vulkan)");
  }
}

}  // namespace
}  // namespace orvo::engines

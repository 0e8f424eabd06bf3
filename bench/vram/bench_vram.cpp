// How close the VRAM scan's fill-and-verify steps come to the device's global memory bandwidth.
// In one run on the first OpenCL device of the listing (set ORVOVANTREX_OPENCL_CPU=1 to admit the
// CPU runtime): the scan's solid-value steps (fill_seg, wait, then verify_seg under the
// error-counter protocol, at the worker's work-item count) repeated over one large buffer for the
// given time; the same steps done by plain full-width OpenCL kernels (one 16-byte word per
// work-item: a fill, then a compare that counts only mismatches) over the same buffer for the
// same time; then clpeak's global bandwidth test on the same platform and device. Then the WebGPU
// scan's solid-value steps (fill_const, then verify_const under the same counter protocol, with
// the scan's dispatch) against an equal-work shader written the way the device moves memory
// fastest, in alternating turns over one buffer on the SwiftShader Vulkan driver (the Dawn
// library from scripts/setup; both it and POCL run on this machine's CPU). Prints the rates and
// their ratios beside the load average. Bytes per second count one write and one read of the
// window per step.
// Usage: orvo_bench_vram [seconds]  (default 10)
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../machine_load.h"
#include "common/numbers.h"
#include "common/text.h"
#include "engines/gpu_engine_cl.h"
#include "engines/gpu_engine_wgpu_scan.h"
#include "platform/opencl.h"
#include "platform/process.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

// Indices of the device as clpeak counts them: platforms in the runtime's order, every device of
// the platform in its order.
bool clpeak_indices(cl_platform_id platform, cl_device_id device, int& p_index, int& d_index) {
  const auto& cl = engines::cl_api();
  cl_uint np = 0;
  if (cl.GetPlatformIDs(0, nullptr, &np) != CL_SUCCESS || np == 0) return false;
  std::vector<cl_platform_id> ps(np);
  cl.GetPlatformIDs(np, ps.data(), nullptr);
  const auto pit = std::find(ps.begin(), ps.end(), platform);
  if (pit == ps.end()) return false;
  cl_uint nd = 0;
  if (cl.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &nd) != CL_SUCCESS) return false;
  std::vector<cl_device_id> ds(nd);
  cl.GetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, nd, ds.data(), nullptr);
  const auto dit = std::find(ds.begin(), ds.end(), device);
  if (dit == ds.end()) return false;
  p_index = static_cast<int>(pit - ps.begin());
  d_index = static_cast<int>(dit - ds.begin());
  return true;
}

struct Peak {
  double best_gbps = 0;
  std::string best_width;
  std::string lines;  // clpeak's own figures, as printed
  std::string problem;
};

// The "Global memory bandwidth (GBPS)" block: "float : 3.20", "float2 : 6.38", ...
Peak run_clpeak(int p_index, int d_index) {
  Peak peak;
  platform::RunOptions opts;
  opts.timeout = std::chrono::minutes(15);
  const auto r = platform::run_process({"clpeak", "-p", std::to_string(p_index), "-d",
                                        std::to_string(d_index), "--global-bandwidth"},
                                       opts);
  if (!r.ok()) {
    peak.problem = r.error.empty() ? fmt::format("clpeak ended with {}", r.exit_code) : r.error;
    return peak;
  }
  bool in_block = false;
  for (const auto& raw : common::split_lines(r.out)) {
    const std::string line = common::trim(raw);
    if (line.find("Global memory bandwidth") != std::string::npos) {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos || line.rfind("float", 0) != 0) {
      if (!line.empty()) in_block = false;
      continue;
    }
    const auto value = common::parse_number(common::trim(line.substr(colon + 1)));
    if (!value) continue;
    peak.lines += fmt::format("    {}\n", line);
    if (*value > peak.best_gbps) {
      peak.best_gbps = *value;
      peak.best_width = common::trim(line.substr(0, colon));
    }
  }
  if (peak.best_gbps <= 0) peak.problem = "no global bandwidth figure in clpeak's output";
  return peak;
}

// The plain limit at full width: fill one 16-byte word per work-item, then count mismatches
// without touching the counter while everything matches.
constexpr const char* kPlainProgram = R"(
__kernel void plain_fill(__global uint4* d, uint v) { d[get_global_id(0)] = (uint4)(v); }
__kernel void plain_verify(__global const uint4* d, uint v, __global volatile uint* err) {
  const int4 bad = d[get_global_id(0)] != (uint4)(v);
  if (any(bad)) atomic_add(err, (uint)(-(bad.x + bad.y + bad.z + bad.w)));
}
)";

struct PlainKernels {
  engines::ClObject<cl_program> program;
  engines::ClObject<cl_kernel> fill, verify;
};

PlainKernels build_plain(cl_context context, cl_device_id device) {
  const auto& cl = engines::cl_api();
  PlainKernels k;
  cl_int rc = CL_SUCCESS;
  const char* text = kPlainProgram;
  k.program =
      engines::ClObject<cl_program>(cl.CreateProgramWithSource(context, 1, &text, nullptr, &rc));
  engines::check_cl(rc, "clCreateProgramWithSource");
  engines::check_cl(cl.BuildProgram(k.program.get(), 1, &device, "", nullptr, nullptr),
                    "clBuildProgram");
  k.fill = engines::ClObject<cl_kernel>(cl.CreateKernel(k.program.get(), "plain_fill", &rc));
  engines::check_cl(rc, "clCreateKernel");
  k.verify = engines::ClObject<cl_kernel>(cl.CreateKernel(k.program.get(), "plain_verify", &rc));
  engines::check_cl(rc, "clCreateKernel");
  return k;
}

using orvo::bench::load_average;

// The equal-work peer on WebGPU: the same fill and counted compare of constant words, written the
// way the device moves memory fastest (16-byte words, each invocation its own contiguous block),
// over the same buffer, with the scan's layout and counter protocol.
constexpr const char* kPeerProgram = R"(
struct Params { off: u32, n: u32, val: u32, extra: u32, }
@group(0) @binding(0) var<storage, read_write> data: array<vec4<u32>>;
@group(0) @binding(1) var<storage, read_write> errors: atomic<u32>;
@group(0) @binding(2) var<uniform> params: Params;

fn span(g: u32, groups: u32) -> vec2<u32> {
  let quads = params.n / 4u;
  let per = (quads + groups * 256u - 1u) / (groups * 256u);
  let first = min(g * per, quads);
  return vec2<u32>(first, min(first + per, quads));
}

@compute @workgroup_size(256)
fn peer_fill(@builtin(global_invocation_id) gid: vec3<u32>,
             @builtin(num_workgroups) groups: vec3<u32>) {
  let s = span(gid.x, groups.x);
  let v = vec4<u32>(params.val);
  for (var i = s.x; i < s.y; i++) { data[i] = v; }
}

@compute @workgroup_size(256)
fn peer_verify(@builtin(global_invocation_id) gid: vec3<u32>,
               @builtin(num_workgroups) groups: vec3<u32>) {
  let s = span(gid.x, groups.x);
  let v = vec4<u32>(params.val);
  var bad = 0u;
  for (var i = s.x; i < s.y; i++) {
    let d = select(vec4<u32>(0u), vec4<u32>(1u), data[i] != v);
    bad += d.x + d.y + d.z + d.w;
  }
  if (bad != 0u) { atomicAdd(&errors, bad); }
}
)";

// Adds the peer's two pipelines to the context, on its layout.
void add_peer_pipelines(engines::WgpuContext& ctx) {
  namespace wgpu = platform::wgpu;
  const wgpu::Api& api = *ctx.api;
  const std::string code = kPeerProgram;
  wgpu::ShaderSourceWGSL wgsl;
  wgsl.code = platform::view(code);
  wgpu::ShaderModuleDescriptor module_descriptor;
  module_descriptor.next_in_chain = &wgsl.chain;
  const engines::WgpuOwned<wgpu::ShaderModule> module(
      api.DeviceCreateShaderModule(ctx.device.get(), &module_descriptor),
      {api.ShaderModuleRelease});
  for (const std::string name : {"peer_fill", "peer_verify"}) {
    wgpu::ComputePipelineDescriptor descriptor;
    descriptor.layout = ctx.pipeline_layout.get();
    descriptor.compute.module = module.get();
    descriptor.compute.entry_point = platform::view(name);
    engines::WgpuOwned<wgpu::ComputePipeline> pipeline(
        api.DeviceCreateComputePipeline(ctx.device.get(), &descriptor),
        {api.ComputePipelineRelease});
    if (!pipeline) throw engines::WgpuError("peer pipeline " + name);
    ctx.pipelines.emplace(name, std::move(pipeline));
  }
}

struct WgpuRate {
  std::string device;
  double scan_gbps = 0, peer_gbps = 0, ratio = 0;
  std::uint64_t scan_errors = 0, peer_errors = 0;
  int pairs = 0;
  std::string problem;
};

// The scan's solid step on WebGPU (fill_const, then verify_const under the counter protocol, as
// the scan dispatches them) against the equal-work peer over the same buffer: alternating turns
// of the given length, the median of the pair ratios kept.
WgpuRate run_wgpu_scan(std::uint64_t bytes, double seconds) {
  // SwiftShader unless the caller chose a Vulkan driver; the driver wants a runtime folder.
  constexpr const char* kSwiftShaderIcd = "/usr/lib/chromium/vk_swiftshader_icd.json";
  if (!std::getenv("VK_ICD_FILENAMES") && std::filesystem::exists(kSwiftShaderIcd)) {
    ::setenv("VK_ICD_FILENAMES", kSwiftShaderIcd, 1);
  }
  if (!std::getenv("XDG_RUNTIME_DIR")) {
    const auto dir = std::filesystem::temp_directory_path() / "orvo-wgpu-runtime";
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  }
  WgpuRate out;
  try {
    auto ctx = engines::create_wgpu_context();
    add_peer_pipelines(ctx);
    out.device = ctx.gpu_name + " [" + ctx.backend + "]";
    namespace usage = platform::wgpu::buffer_usage;
    bytes = bytes / 16 * 16;
    auto attempt = engines::create_wgpu_buffer(ctx, static_cast<std::int64_t>(bytes),
                                               usage::kStorage | usage::kCopySrc);
    if (!attempt.handle) {
      out.problem = attempt.error;
      return out;
    }
    const engines::VramBuffer buffer{0, static_cast<std::int64_t>(bytes),
                                     std::move(attempt.handle)};
    engines::WgpuDeviceKernels k(ctx);
    k.bind(buffer);
    const auto words = static_cast<std::uint32_t>(bytes / 4);
    const std::uint32_t scan_groups =
        engines::detail::clamp_workgroups(engines::detail::block_workgroups(words));
    auto step = [&](std::uint32_t v, const char* fill, const char* verify, std::uint32_t groups) {
      k.write_params(0, words, v, 0);
      k.dispatch(fill, groups);
      k.reset_error();
      k.dispatch(verify, groups);
      return k.read_error();
    };
    const std::uint32_t values[] = {0x00000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu};
    // A turn of steps for the given time; GB/s of one write and one read of the buffer per step.
    auto turn = [&](bool peer, std::uint64_t& errors) {
      long steps = 0;
      double elapsed = 0;
      const auto t0 = Clock::now();
      while (elapsed < seconds) {
        errors += peer ? step(values[steps % 4], "peer_fill", "peer_verify", 64)
                       : step(values[steps % 4], "fill_const", "verify_const", scan_groups);
        ++steps;
        elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
      }
      return 2.0 * static_cast<double>(bytes) * steps / elapsed / 1e9;
    };
    step(0x12345678u, "fill_const", "verify_const", scan_groups);  // first touch, not timed
    std::vector<double> scans, peers, ratios;
    for (int pair = 0; pair < 6; ++pair) {
      double scan = 0, peer = 0;
      if (pair % 2 == 0) {
        scan = turn(false, out.scan_errors);
        peer = turn(true, out.peer_errors);
      } else {
        peer = turn(true, out.peer_errors);
        scan = turn(false, out.scan_errors);
      }
      scans.push_back(scan);
      peers.push_back(peer);
      ratios.push_back(scan / peer);
    }
    auto median = [](std::vector<double> v) {
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    out.pairs = static_cast<int>(ratios.size());
    out.scan_gbps = median(scans);
    out.peer_gbps = median(peers);
    out.ratio = median(ratios);
  } catch (const std::exception& e) {
    out.problem = e.what();
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(1.0, std::atof(argv[1])) : 10.0;
  const auto listing = platform::list_opencl_devices();
  if (listing.devices.empty()) {
    fmt::print(stderr, "no OpenCL device ({}); set ORVOVANTREX_OPENCL_CPU=1 for the CPU runtime\n",
               listing.error);
    return 1;
  }
  const auto& dev = listing.devices.front();
  try {
    auto context = engines::create_context(dev.device);
    auto queue = engines::create_queue(context.get(), dev.device);
    const auto program = engines::build_gpu_program(context.get(), dev.device);
    auto counter = engines::create_error_counter(context.get());
    const std::size_t items = engines::worker_work_items(dev.compute_units);

    cl_ulong max_alloc = 0;
    engines::cl_api().GetDeviceInfo(dev.device, CL_DEVICE_MAX_MEM_ALLOC_SIZE, sizeof max_alloc,
                                    &max_alloc, nullptr);
    const std::uint64_t bytes = std::min<std::uint64_t>(256ull << 20, max_alloc / 10 * 9) / 4 * 4;
    const cl_ulong words = bytes / 4;
    auto buf = engines::create_buffer(context.get(), CL_MEM_READ_WRITE, bytes);
    const std::size_t global = engines::launch_size(items, words);
    const cl_uint values[] = {0x00000000u, 0xFFFFFFFFu, 0x55555555u, 0xAAAAAAAAu};

    auto step = [&](cl_uint v) {
      engines::launch(program, queue.get(), "fill_seg", global, {buf.get(), v, cl_ulong{0}, words});
      engines::finish(queue.get());
      return engines::count_mismatches(program, queue.get(), counter.get(), "verify_seg", global,
                                       {buf.get(), v, cl_ulong{0}, words, counter.get()});
    };
    step(0x12345678u);  // first touch of the buffer, not timed
    long steps = 0;
    std::uint64_t errors = 0;
    const auto t0 = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
      errors += step(values[steps % 4]);
      ++steps;
      elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    }
    const double scan_gbps = 2.0 * static_cast<double>(bytes) * steps / elapsed / 1e9;

    const auto& cl = engines::cl_api();
    const auto plain = build_plain(context.get(), dev.device);
    auto plain_step = [&](cl_uint v) {
      cl_mem b = buf.get(), e = counter.get();
      const std::size_t all = words / 4;
      cl.SetKernelArg(plain.fill.get(), 0, sizeof b, &b);
      cl.SetKernelArg(plain.fill.get(), 1, sizeof v, &v);
      engines::check_cl(cl.EnqueueNDRangeKernel(queue.get(), plain.fill.get(), 1, nullptr, &all,
                                                nullptr, 0, nullptr, nullptr),
                        "plain_fill");
      engines::finish(queue.get());
      engines::reset_error(queue.get(), e);
      cl.SetKernelArg(plain.verify.get(), 0, sizeof b, &b);
      cl.SetKernelArg(plain.verify.get(), 1, sizeof v, &v);
      cl.SetKernelArg(plain.verify.get(), 2, sizeof e, &e);
      engines::check_cl(cl.EnqueueNDRangeKernel(queue.get(), plain.verify.get(), 1, nullptr, &all,
                                                nullptr, 0, nullptr, nullptr),
                        "plain_verify");
      return engines::read_error(queue.get(), e);
    };
    plain_step(0x12345678u);
    long plain_steps = 0;
    std::uint64_t plain_errors = 0;
    const auto p0 = Clock::now();
    double plain_elapsed = 0;
    while (plain_elapsed < seconds) {
      plain_errors += plain_step(values[plain_steps % 4]);
      ++plain_steps;
      plain_elapsed = std::chrono::duration<double>(Clock::now() - p0).count();
    }
    const double plain_gbps = 2.0 * static_cast<double>(bytes) * plain_steps / plain_elapsed / 1e9;

    fmt::print("device: {} ({} compute units, {} work-items per launch)\n", dev.name,
               dev.compute_units, items);
    fmt::print("scan fill+verify: {} steps over {} MiB in {:.2f} s, {} mismatches\n", steps,
               bytes >> 20, elapsed, errors);
    fmt::print("  {:.2f} GB/s (one write and one read of the window per step)\n", scan_gbps);
    fmt::print("plain fill+verify kernels: {} steps in {:.2f} s, {} mismatches, {:.2f} GB/s\n",
               plain_steps, plain_elapsed, plain_errors, plain_gbps);
    fmt::print("ratio scan / plain kernels: {:.2f}  (load average {})\n", scan_gbps / plain_gbps,
               load_average());

    // Beside the OpenCL runtime, the WebGPU one on the same machine; the OpenCL buffer is freed
    // first so the two do not share the memory.
    buf.reset();
    const WgpuRate wgpu = run_wgpu_scan(bytes, seconds / 4);
    if (wgpu.problem.empty()) {
      fmt::print("WebGPU on {} ({} alternating pairs of {:.1f} s turns):\n", wgpu.device,
                 wgpu.pairs, seconds / 4);
      fmt::print("  scan fill_const+verify_const: {:.2f} GB/s, {} mismatches\n", wgpu.scan_gbps,
                 wgpu.scan_errors);
      fmt::print(
          "  equal-work peer (16-byte words, a contiguous block per invocation): {:.2f} GB/s, "
          "{} mismatches\n",
          wgpu.peer_gbps, wgpu.peer_errors);
      fmt::print("ratio WebGPU scan / equal-work peer: {:.2f}  (aim >= 0.9; load average {})\n",
                 wgpu.ratio, load_average());
      fmt::print("ratio WebGPU scan / OpenCL scan: {:.2f}\n", wgpu.scan_gbps / scan_gbps);
    } else {
      fmt::print(stderr, "WebGPU: {}\n", wgpu.problem);
    }

    int p_index = 0, d_index = 0;
    if (!clpeak_indices(dev.platform, dev.device, p_index, d_index)) {
      fmt::print(stderr, "the device is not in the runtime's own listing\n");
      return 1;
    }
    const Peak peak = run_clpeak(p_index, d_index);
    if (!peak.problem.empty()) {
      fmt::print(stderr, "clpeak: {}\n", peak.problem);
      return 1;
    }
    fmt::print("clpeak --global-bandwidth (platform {}, device {}):\n{}", p_index, d_index,
               peak.lines);
    fmt::print("ratio scan fill+verify / clpeak best ({}): {:.2f}\n", peak.best_width,
               scan_gbps / peak.best_gbps);
    fmt::print("ratio plain kernels / clpeak best: {:.2f}  (load average {})\n",
               plain_gbps / peak.best_gbps, load_average());
    if (wgpu.problem.empty()) {
      fmt::print("ratio WebGPU scan / clpeak best: {:.2f}\n", wgpu.scan_gbps / peak.best_gbps);
    }
  } catch (const std::exception& e) {
    fmt::print(stderr, "OpenCL: {}\n", e.what());
    return 1;
  }
  return 0;
}

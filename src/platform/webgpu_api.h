// The standard WebGPU C API as this program calls it: the handles, enumerations and structures
// it passes, laid out as the C API lays them out (x86-64, 8-byte pointers), and the table of
// entry points a loaded library fills. Only what the engine uses is declared; fields the engine
// never sets are kept for their place in the layout. Plain data; no thread rules of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo::platform::wgpu {

// Opaque objects of the implementation.
using Instance = struct InstanceImpl*;
using Adapter = struct AdapterImpl*;
using Device = struct DeviceImpl*;
using Queue = struct QueueImpl*;
using Buffer = struct BufferImpl*;
using ShaderModule = struct ShaderModuleImpl*;
using BindGroupLayout = struct BindGroupLayoutImpl*;
using PipelineLayout = struct PipelineLayoutImpl*;
using ComputePipeline = struct ComputePipelineImpl*;
using BindGroup = struct BindGroupImpl*;
using CommandEncoder = struct CommandEncoderImpl*;
using ComputePassEncoder = struct ComputePassEncoderImpl*;
using CommandBuffer = struct CommandBufferImpl*;
using Surface = struct SurfaceImpl*;
using Texture = struct TextureImpl*;
using TextureView = struct TextureViewImpl*;
using Sampler = struct SamplerImpl*;
using RenderPipeline = struct RenderPipelineImpl*;
using RenderPassEncoder = struct RenderPassEncoderImpl*;

using Bool = std::uint32_t;
using Flags = std::uint64_t;

// Text passed both ways: a pointer and a length; kNullTerminated as length means "up to the NUL".
struct StringView {
  // Borrowed, not owned: whoever passes a view keeps the characters alive for as long as the
  // receiver may read them. Null is possible, so test it before reading.
  const char* data = nullptr;
  std::size_t length = 0;
};
// Must be recognised before length is used as a size; to_string does so. It is the largest size_t,
// so no real text can have this length.
inline constexpr std::size_t kNullTerminated = SIZE_MAX;

// Header of an extension structure. The extension puts it first, so a pointer to the header is
// also a pointer to the whole, and s_type tells the implementation what it really points at. A
// wrong s_type makes it read the wrong layout.
struct ChainedStruct {
  const ChainedStruct* next = nullptr;
  std::uint32_t s_type = 0;
};

// Returned by value from the asynchronous calls. The helpers in webgpu.cpp ignore it, as they wait
// for the callback instead, but the return type is still part of each function's signature.
struct Future {
  std::uint64_t id = 0;
};

// The fixed 32-bit base gives each enumeration here the 4 bytes of its C counterpart. The numbers
// are the interface and go to the library as they are, so they must not be renumbered.
enum class BackendType : std::uint32_t {
  Undefined = 0,
  Null = 1,
  WebGPU = 2,
  D3D11 = 3,
  D3D12 = 4,
  Metal = 5,
  Vulkan = 6,
  OpenGL = 7,
  OpenGLES = 8,
};

// Has no zero value, so AdapterInfo starts at Unknown instead of a zero that would name nothing.
enum class AdapterType : std::uint32_t { DiscreteGPU = 1, IntegratedGPU = 2, CPU = 3, Unknown = 4 };

// AllowProcessEvents lets callbacks run inside InstanceProcessEvents, which wait_until calls. With
// WaitAnyOnly that pump would not deliver them, and the helpers would run into their timeouts.
enum class CallbackMode : std::uint32_t {
  WaitAnyOnly = 1,
  AllowProcessEvents = 2,
  AllowSpontaneous = 3
};

// A hint, not a demand: on a machine with one GPU both preferences can give the same adapter.
enum class PowerPreference : std::uint32_t { Undefined = 0, LowPower = 1, HighPerformance = 2 };
enum class FeatureLevel : std::uint32_t { Undefined = 0, Compatibility = 1, Core = 2 };

// Every request status starts with Success = 1; the other values only mean "no".
inline constexpr std::uint32_t kStatusSuccess = 1;

// Numbered differently from ErrorType: Validation is 1 as a filter but 2 as a type. Casting one to
// the other would turn a Validation filter into NoError.
enum class ErrorFilter : std::uint32_t { Validation = 1, OutOfMemory = 2, Internal = 3 };
// Starts at 1, so a successful pop that caught nothing reports 1, not 0. Compare with NoError
// instead of testing for zero.
enum class ErrorType : std::uint32_t {
  NoError = 1,
  Validation = 2,
  OutOfMemory = 3,
  Internal = 4,
  Unknown = 5
};

// Tags for ChainedStruct::s_type. The source structures below set their own tag by default, so a
// caller only has to link them in.
inline constexpr std::uint32_t kSTypeShaderSourceWGSL = 2;
inline constexpr std::uint32_t kSTypeSurfaceSourceWindowsHWND = 5;
inline constexpr std::uint32_t kSTypeSurfaceSourceXlibWindow = 6;
inline constexpr std::uint32_t kSTypeSurfaceSourceXCBWindow = 9;

// Lists a few of the API's formats, so a surface may report values that have no name here. The
// Srgb variants encode on write and decode on read; the plain ones store values as given.
enum class TextureFormat : std::uint32_t {
  Undefined = 0,
  RGBA8Unorm = 0x12,
  RGBA8UnormSrgb = 0x13,
  BGRA8Unorm = 0x17,
  BGRA8UnormSrgb = 0x18,
  // Its stored bits are up to the implementation, so WebGPU does not allow copying this depth
  // format to a buffer.
  Depth24Plus = 0x28,
};
enum class TextureDimension : std::uint32_t { Undefined = 0, D1 = 1, D2 = 2, D3 = 3 };
enum class TextureViewDimension : std::uint32_t { Undefined = 0, D2 = 2 };
// Zero means that the entry is no texture binding at all, while Undefined asks for the default
// type. Leaving the field at zero is how an entry says that it is something else.
enum class TextureSampleType : std::uint32_t { BindingNotUsed = 0, Undefined = 1, Float = 2 };
enum class SamplerBindingType : std::uint32_t { BindingNotUsed = 0, Undefined = 1, Filtering = 2 };
enum class TextureAspect : std::uint32_t { Undefined = 0, All = 1 };
enum class AddressMode : std::uint32_t { Undefined = 0, ClampToEdge = 1, Repeat = 2 };
enum class FilterMode : std::uint32_t { Undefined = 0, Nearest = 1, Linear = 2 };
enum class CompareFunction : std::uint32_t { Undefined = 0, Less = 2 };
// Undefined is 2, so a zero-filled field means False, not unset. It cannot be swapped with Bool,
// which has no third state.
enum class OptionalBool : std::uint32_t { False = 0, True = 1, Undefined = 2 };
enum class PrimitiveTopology : std::uint32_t { Undefined = 0, TriangleList = 4 };
enum class FrontFace : std::uint32_t { Undefined = 0, CCW = 1, CW = 2 };
enum class CullMode : std::uint32_t { Undefined = 0, None = 1, Front = 2, Back = 3 };
enum class VertexFormat : std::uint32_t { Float32x2 = 0x1D, Float32x3 = 0x1E };
enum class VertexStepMode : std::uint32_t { Undefined = 0, Vertex = 1 };
// Clear starts from the attachment's clear value, Load from what the texture already holds.
enum class LoadOp : std::uint32_t { Undefined = 0, Load = 1, Clear = 2 };
enum class StoreOp : std::uint32_t { Undefined = 0, Store = 1, Discard = 2 };
enum class CompositeAlphaMode : std::uint32_t { Auto = 0, Opaque = 1 };
// Fifo waits for the display's refresh and is the mode every surface must support. The others have
// to be looked up in SurfaceCapabilities::present_modes first.
enum class PresentMode : std::uint32_t {
  Undefined = 0,
  Fifo = 1,
  FifoRelaxed = 2,
  Immediate = 3,
  Mailbox = 4
};
// Both 1 and 2 come with a usable texture, so testing for 1 alone would throw away suboptimal
// frames. With Outdated the surface has to be configured again before it gives textures.
enum class SurfaceTextureStatus : std::uint32_t {
  SuccessOptimal = 1,
  SuccessSuboptimal = 2,
  Timeout = 3,
  Outdated = 4,
  Lost = 5,
  Error = 6
};
// An attachment that is not a slice of a 3D texture must carry this marker; 0 would name the first
// slice.
inline constexpr std::uint32_t kDepthSliceUndefined = UINT32_MAX;
// Means all levels from base_mip_level on: with 5 levels and base 2, the view covers levels 2, 3
// and 4. The array layer marker works in the same way.
inline constexpr std::uint32_t kMipLevelCountUndefined = UINT32_MAX;
inline constexpr std::uint32_t kArrayLayerCountUndefined = UINT32_MAX;
// Means from the offset to the end of the buffer. A size of 0 does not mean that, so it has to be
// written out.
inline constexpr std::uint64_t kWholeSize = UINT64_MAX;

// BindingNotUsed is the zero value, so a zeroed BufferBindingLayout declares no buffer. Undefined
// is a different thing: a buffer of the default type.
enum class BufferBindingType : std::uint32_t {
  BindingNotUsed = 0,
  Undefined = 1,
  Uniform = 2,
  Storage = 3,
  ReadOnlyStorage = 4
};

namespace shader_stage {
// Single bits to be joined with |: a binding read by both the vertex and the fragment stage has
// visibility 0x1 | 0x2 = 0x3.
inline constexpr Flags kVertex = 0x1;
inline constexpr Flags kFragment = 0x2;
inline constexpr Flags kCompute = 0x4;
}  // namespace shader_stage
namespace texture_usage {
// These bits differ from those in buffer_usage under the same names: kCopySrc is 0x1 here and 0x4
// there, where 0x1 is kMapRead. The compiler cannot tell them apart, since both are plain Flags.
inline constexpr Flags kCopySrc = 0x1;
inline constexpr Flags kCopyDst = 0x2;
inline constexpr Flags kTextureBinding = 0x4;
inline constexpr Flags kRenderAttachment = 0x10;
}  // namespace texture_usage
namespace color_write {
// One bit for each colour channel: 1 | 2 | 4 | 8 = 0xF.
inline constexpr Flags kAll = 0xF;
}
namespace buffer_usage {
// WebGPU allows this together with kCopyDst alone (0x1 | 0x8 = 0x9). Results in a storage buffer
// are therefore copied to a second buffer, and that one is mapped.
inline constexpr Flags kMapRead = 0x1;
inline constexpr Flags kCopySrc = 0x4;
inline constexpr Flags kCopyDst = 0x8;
inline constexpr Flags kVertex = 0x20;
inline constexpr Flags kUniform = 0x40;
inline constexpr Flags kStorage = 0x80;
}  // namespace buffer_usage
namespace map_mode {
inline constexpr Flags kRead = 0x1;
}

// Room an implementation newer than these declarations may write past the fields known here.
inline constexpr std::size_t kTailRoom = 32;

// Filled by AdapterGetLimits and DeviceGetLimits, and read by the library through
// DeviceDescriptor::required_limits. In a request the zeros here are real values, not marks for
// unset, which the C API writes as all ones. Start a request from limits that were read, not from
// a blank structure.
struct Limits {
  ChainedStruct* next_in_chain = nullptr;
  std::uint32_t max_texture_dimension_1d = 0;
  std::uint32_t max_texture_dimension_2d = 0;
  std::uint32_t max_texture_dimension_3d = 0;
  std::uint32_t max_texture_array_layers = 0;
  std::uint32_t max_bind_groups = 0;
  std::uint32_t max_bind_groups_plus_vertex_buffers = 0;
  std::uint32_t max_bindings_per_bind_group = 0;
  std::uint32_t max_dynamic_uniform_buffers_per_pipeline_layout = 0;
  std::uint32_t max_dynamic_storage_buffers_per_pipeline_layout = 0;
  std::uint32_t max_sampled_textures_per_shader_stage = 0;
  std::uint32_t max_samplers_per_shader_stage = 0;
  std::uint32_t max_storage_buffers_per_shader_stage = 0;
  std::uint32_t max_storage_textures_per_shader_stage = 0;
  std::uint32_t max_uniform_buffers_per_shader_stage = 0;
  std::uint64_t max_uniform_buffer_binding_size = 0;
  std::uint64_t max_storage_buffer_binding_size = 0;
  // The two alignments run against the other limits: a smaller number is the better one. Binding
  // offsets must be multiples of them, so with 256 the usable offsets are 0, 256, 512 and so on.
  std::uint32_t min_uniform_buffer_offset_alignment = 0;
  std::uint32_t min_storage_buffer_offset_alignment = 0;
  // Ends at byte 92, and 4 bytes of padding bring max_buffer_size to its 8-byte boundary at 96.
  // Reordering or leaving out a field would shift every limit after it.
  std::uint32_t max_vertex_buffers = 0;
  std::uint64_t max_buffer_size = 0;
  std::uint32_t max_vertex_attributes = 0;
  std::uint32_t max_vertex_buffer_array_stride = 0;
  std::uint32_t max_inter_stage_shader_variables = 0;
  std::uint32_t max_color_attachments = 0;
  std::uint32_t max_color_attachment_bytes_per_sample = 0;
  std::uint32_t max_compute_workgroup_storage_size = 0;
  std::uint32_t max_compute_invocations_per_workgroup = 0;
  std::uint32_t max_compute_workgroup_size_x = 0;
  std::uint32_t max_compute_workgroup_size_y = 0;
  std::uint32_t max_compute_workgroup_size_z = 0;
  std::uint32_t max_compute_workgroups_per_dimension = 0;
  std::uint32_t max_immediate_size = 0;
  std::uint32_t max_storage_buffers_in_vertex_stage = 0;
  std::uint32_t max_storage_textures_in_vertex_stage = 0;
  std::uint32_t max_storage_buffers_in_fragment_stage = 0;
  std::uint32_t max_storage_textures_in_fragment_stage = 0;
  // Takes 32 × 4 = 128 bytes after the known fields, which end at byte 168. A library that knows
  // more limits writes here instead of over the caller's stack.
  std::uint32_t tail[kTailRoom] = {};
};

// The four texts belong to the implementation until AdapterInfoFreeMembers is called with this
// structure. Copy what is needed before that call, as enumerate_adapters does.
struct AdapterInfo {
  ChainedStruct* next_in_chain = nullptr;
  StringView vendor;
  StringView architecture;
  StringView device;
  StringView description;
  BackendType backend_type = BackendType::Undefined;
  AdapterType adapter_type = AdapterType::Unknown;
  // Numbers rather than text, so they serve to compare adapters; enumerate_adapters uses them with
  // the back-end and the device name.
  std::uint32_t vendor_id = 0;
  std::uint32_t device_id = 0;
  std::uint32_t subgroup_min_size = 0;
  std::uint32_t subgroup_max_size = 0;
  std::uint32_t tail[kTailRoom] = {};
};

// Read while the request call runs, so request_adapter can keep it on its stack. With the default
// values it accepts any back-end and asks for no particular surface.
struct RequestAdapterOptions {
  const ChainedStruct* next_in_chain = nullptr;
  FeatureLevel feature_level = FeatureLevel::Undefined;
  PowerPreference power_preference = PowerPreference::Undefined;
  Bool force_fallback_adapter = 0;
  BackendType backend_type = BackendType::Undefined;
  // When set, only an adapter that can present to this surface may come back, so the surface has
  // to be created first.
  Surface compatible_surface = nullptr;
};

using RequestAdapterCallback = void (*)(std::uint32_t status, Adapter adapter, StringView message,
                                        void* userdata1, void* userdata2);
// Passed to the library by value. userdata1 carries the Shared ticket, which the callback redeems
// once; the callbacks in webgpu.cpp ignore userdata2.
struct RequestAdapterCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  RequestAdapterCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using RequestDeviceCallback = void (*)(std::uint32_t status, Device device, StringView message,
                                       void* userdata1, void* userdata2);
struct RequestDeviceCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  RequestDeviceCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using DeviceLostCallback = void (*)(const Device* device, std::uint32_t reason, StringView message,
                                    void* userdata1, void* userdata2);
// Unlike the request infos this one is stored in the DeviceDescriptor and stays in force for the
// device's life, so what its user data points to must live that long. The callback receives a
// pointer to the handle, not the handle itself.
struct DeviceLostCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  DeviceLostCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using UncapturedErrorCallback = void (*)(const Device* device, ErrorType type, StringView message,
                                         void* userdata1, void* userdata2);
// Has no mode field, so callback sits at byte 8 and not at 16 as in the other infos. Adding one
// for symmetry would break the layout. It hears of errors that no error scope caught.
struct UncapturedErrorCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  UncapturedErrorCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

struct QueueDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};

// The queue settings and both callback infos are embedded by value, while the limits are a pointer
// that may be null.
struct DeviceDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  std::size_t required_feature_count = 0;
  const std::uint32_t* required_features = nullptr;
  // Null asks for WebGPU's default limits, not for the best the adapter has. A storage binding
  // above the default 128 MiB needs the higher limit named here, and one beyond the adapter's own
  // limits makes the request fail.
  const Limits* required_limits = nullptr;
  QueueDescriptor default_queue;
  DeviceLostCallbackInfo device_lost_callback_info;
  UncapturedErrorCallbackInfo uncaptured_error_callback_info;
};

// Carries the shader text for a ShaderModuleDescriptor, whose next_in_chain must point at chain.
// code borrows its text, so the source string has to live until DeviceCreateShaderModule returns.
struct ShaderSourceWGSL {
  ChainedStruct chain{nullptr, kSTypeShaderSourceWGSL};
  StringView code;
};

// Holds no code itself; without a chained source there is nothing to compile.
struct ShaderModuleDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};

// A type other than BindingNotUsed makes the entry a buffer binding. With has_dynamic_offset set,
// each SetBindGroup call must supply an offset for it.
struct BufferBindingLayout {
  const ChainedStruct* next_in_chain = nullptr;
  BufferBindingType type = BufferBindingType::BindingNotUsed;
  Bool has_dynamic_offset = 0;
  // Zero puts off the size check from pipeline creation to each dispatch or draw; a real minimum
  // lets a buffer that is too small fail when the bind group is made.
  std::uint64_t min_binding_size = 0;
};

struct SamplerBindingLayout {
  const ChainedStruct* next_in_chain = nullptr;
  SamplerBindingType type = SamplerBindingType::BindingNotUsed;
};

struct TextureBindingLayout {
  const ChainedStruct* next_in_chain = nullptr;
  TextureSampleType sample_type = TextureSampleType::BindingNotUsed;
  TextureViewDimension view_dimension = TextureViewDimension::Undefined;
  Bool multisampled = 0;
};

struct StorageTextureBindingLayout {
  const ChainedStruct* next_in_chain = nullptr;
  std::uint32_t access = 0;  // not used
  std::uint32_t format = 0;
  std::uint32_t view_dimension = 0;
};

// Set exactly one of buffer, sampler, texture and storage_texture; the others stay at their
// BindingNotUsed zeros. Entries lie in an array at a stride of 120 bytes, so storage_texture must
// keep its place even when it is not set.
struct BindGroupLayoutEntry {
  const ChainedStruct* next_in_chain = nullptr;
  std::uint32_t binding = 0;
  Flags visibility = 0;
  // Zero means a single binding, not an array. The field and its padding put buffer at byte 32.
  std::uint32_t binding_array_size = 0;
  BufferBindingLayout buffer;
  SamplerBindingLayout sampler;
  TextureBindingLayout texture;
  StorageTextureBindingLayout storage_texture;
};

// A count and a pointer describe each array in these descriptors, and the two must agree. The
// arrays are borrowed for the length of the call.
struct BindGroupLayoutDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  std::size_t entry_count = 0;
  const BindGroupLayoutEntry* entries = nullptr;
};

struct PipelineLayoutDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  std::size_t bind_group_layout_count = 0;
  // The position in this array is the shader's @group number: the third layout serves @group(2).
  const BindGroupLayout* bind_group_layouts = nullptr;
  std::uint32_t immediate_size = 0;
};

struct ComputeState {
  const ChainedStruct* next_in_chain = nullptr;
  ShaderModule module = nullptr;
  // Starts as a zero-length text, which is not the same as no name given (null with
  // kNullTerminated), so a caller sets the shader function's name here.
  StringView entry_point;
  std::size_t constant_count = 0;
  const void* constants = nullptr;
};

struct ComputePipelineDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  // Null lets the implementation derive the layout from the shader. Bind groups must then be made
  // with the layout taken from that pipeline.
  PipelineLayout layout = nullptr;
  ComputeState compute;
};

// usage must name everything the buffer will be used for, since it cannot be extended later. A
// storage buffer to be read back needs kStorage | kCopySrc = 0x84.
struct BufferDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  Flags usage = 0;
  std::uint64_t size = 0;
  Bool mapped_at_creation = 0;
};

// Fills one binding of a layout: either buffer with offset and size, or sampler, or texture_view,
// to match what the layout declares under the same number.
struct BindGroupEntry {
  const ChainedStruct* next_in_chain = nullptr;
  std::uint32_t binding = 0;
  Buffer buffer = nullptr;
  std::uint64_t offset = 0;
  // Counted in bytes. The default 0 is not short for the rest of the buffer; that is kWholeSize.
  std::uint64_t size = 0;
  Sampler sampler = nullptr;
  TextureView texture_view = nullptr;
};

// The entries must match the layout's bindings one for one; a binding left out makes the group
// invalid.
struct BindGroupDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  BindGroupLayout layout = nullptr;
  std::size_t entry_count = 0;
  const BindGroupEntry* entries = nullptr;
};

// Height and depth start at 1, so setting width alone gives a valid one-row extent. The default
// width of 0 has to be replaced for a texture.
struct Extent3D {
  std::uint32_t width = 0;
  std::uint32_t height = 1;
  std::uint32_t depth_or_array_layers = 1;
};

struct Origin3D {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t z = 0;
};

// The defaults describe a plain 2D texture with one mip level and one sample; usage, format and
// width still have to be set.
struct TextureDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  Flags usage = 0;
  TextureDimension dimension = TextureDimension::D2;
  Extent3D size;
  TextureFormat format = TextureFormat::Undefined;
  std::uint32_t mip_level_count = 1;
  std::uint32_t sample_count = 1;
  std::size_t view_format_count = 0;
  // Formats other than format that views may use, for example the Srgb twin of a plain format.
  // Without them a view keeps the texture's own format.
  const TextureFormat* view_formats = nullptr;
};

// The defaults take over what the texture has: Undefined for format and dimension, usage 0, and
// all levels and layers from the base on.
struct TextureViewDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  TextureFormat format = TextureFormat::Undefined;
  TextureViewDimension dimension = TextureViewDimension::Undefined;
  std::uint32_t base_mip_level = 0;
  std::uint32_t mip_level_count = kMipLevelCountUndefined;
  std::uint32_t base_array_layer = 0;
  std::uint32_t array_layer_count = kArrayLayerCountUndefined;
  TextureAspect aspect = TextureAspect::Undefined;
  Flags usage = 0;
};

// Undefined address modes mean clamp to edge, and undefined filters mean nearest. Smooth,
// repeating sampling has to be asked for.
struct SamplerDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  AddressMode address_mode_u = AddressMode::Undefined;
  AddressMode address_mode_v = AddressMode::Undefined;
  AddressMode address_mode_w = AddressMode::Undefined;
  FilterMode mag_filter = FilterMode::Undefined;
  FilterMode min_filter = FilterMode::Undefined;
  FilterMode mipmap_filter = FilterMode::Undefined;  // same values as the mipmap filter
  float lod_min_clamp = 0.0F;
  float lod_max_clamp = 32.0F;
  // Any value other than Undefined makes this a comparison sampler, which shaders bind as a
  // different type.
  CompareFunction compare = CompareFunction::Undefined;
  // Values above 1 need all three filters set to Linear; otherwise WebGPU rejects the sampler.
  std::uint16_t max_anisotropy = 1;
};

struct TexelCopyBufferLayout {
  std::uint64_t offset = 0;
  // The default means no stride given, which suffices for a single row. For texture-to-buffer
  // copies it must be a multiple of 256: a row of 100 RGBA8 pixels takes 400 bytes and is padded
  // to 512, so the reader must skip 112 bytes after each row.
  std::uint32_t bytes_per_row = UINT32_MAX;
  std::uint32_t rows_per_image = UINT32_MAX;
};

// Embeds the layout by value and has no chain pointer, so the buffer handle sits at byte 16.
struct TexelCopyBufferInfo {
  TexelCopyBufferLayout layout;
  Buffer buffer = nullptr;
};

// Also starts without a chain pointer. Undefined for aspect stands for all aspects of the format.
struct TexelCopyTextureInfo {
  Texture texture = nullptr;
  std::uint32_t mip_level = 0;
  Origin3D origin;
  TextureAspect aspect = TextureAspect::Undefined;
};

// Describes one shader input. With a Float32x3 at offset 0 and a Float32x2 after it, the second
// offset is 12, because 3 floats take 12 bytes.
struct VertexAttribute {
  const ChainedStruct* next_in_chain = nullptr;
  VertexFormat format = VertexFormat::Float32x2;
  std::uint64_t offset = 0;
  // The number in the shader's @location; it is independent of the attribute's place in the array.
  std::uint32_t shader_location = 0;
};

struct VertexBufferLayout {
  const ChainedStruct* next_in_chain = nullptr;
  VertexStepMode step_mode = VertexStepMode::Undefined;
  // Bytes from one vertex to the next: a Float32x3 with a Float32x2 gives 12 + 8 = 20. It must be
  // a multiple of 4.
  std::uint64_t array_stride = 0;
  std::size_t attribute_count = 0;
  const VertexAttribute* attributes = nullptr;
};

struct VertexState {
  const ChainedStruct* next_in_chain = nullptr;
  ShaderModule module = nullptr;
  StringView entry_point;
  std::size_t constant_count = 0;
  const void* constants = nullptr;
  std::size_t buffer_count = 0;
  // The position in this array is the slot number that RenderPassEncoderSetVertexBuffer takes.
  const VertexBufferLayout* buffers = nullptr;
};

// Left at Undefined, the fields mean a triangle list, counter-clockwise front faces and no
// culling.
struct PrimitiveState {
  const ChainedStruct* next_in_chain = nullptr;
  PrimitiveTopology topology = PrimitiveTopology::Undefined;
  // Matters for strip topologies alone, so it stays 0 with TriangleList.
  std::uint32_t strip_index_format = 0;
  FrontFace front_face = FrontFace::Undefined;
  CullMode cull_mode = CullMode::Undefined;
  Bool unclipped_depth = 0;
};

// All zeros leave the stencil test without effect: always pass, keep the stored value.
struct StencilFaceState {
  std::uint32_t compare = 0;
  std::uint32_t fail_op = 0;
  std::uint32_t depth_fail_op = 0;
  std::uint32_t pass_op = 0;
};

// For a depth format, depth_write_enabled has to be chosen, and when it is True, depth_compare as
// well. Undefined is not taken as a default for either.
struct DepthStencilState {
  const ChainedStruct* next_in_chain = nullptr;
  TextureFormat format = TextureFormat::Undefined;
  OptionalBool depth_write_enabled = OptionalBool::Undefined;
  CompareFunction depth_compare = CompareFunction::Undefined;
  StencilFaceState stencil_front;
  StencilFaceState stencil_back;
  std::uint32_t stencil_read_mask = 0xFFFFFFFF;
  std::uint32_t stencil_write_mask = 0xFFFFFFFF;
  std::int32_t depth_bias = 0;
  float depth_bias_slope_scale = 0.0F;
  float depth_bias_clamp = 0.0F;
};

struct MultisampleState {
  const ChainedStruct* next_in_chain = nullptr;
  // Must equal the sample_count of the textures the pass draws to.
  std::uint32_t count = 1;
  std::uint32_t mask = 0xFFFFFFFF;
  Bool alpha_to_coverage_enabled = 0;
};

struct ColorTargetState {
  const ChainedStruct* next_in_chain = nullptr;
  // Must equal the format of the view attached at the same position in the pass; a pipeline made
  // for a surface depends on the surface's chosen format.
  TextureFormat format = TextureFormat::Undefined;
  const void* blend = nullptr;  // no blending
  Flags write_mask = color_write::kAll;
};

struct FragmentState {
  const ChainedStruct* next_in_chain = nullptr;
  ShaderModule module = nullptr;
  StringView entry_point;
  std::size_t constant_count = 0;
  const void* constants = nullptr;
  std::size_t target_count = 0;
  // The position here matches both the shader's output @location and the pass's colour attachment
  // index.
  const ColorTargetState* targets = nullptr;
};

// vertex, primitive and multisample are embedded and always present. depth_stencil and fragment
// are pointers, where null means no depth test and no colour output.
struct RenderPipelineDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  PipelineLayout layout = nullptr;
  VertexState vertex;
  PrimitiveState primitive;
  const DepthStencilState* depth_stencil = nullptr;
  MultisampleState multisample;
  const FragmentState* fragment = nullptr;
};

// Doubles, not floats, so the value takes 32 bytes.
struct Color {
  double r = 0;
  double g = 0;
  double b = 0;
  double a = 0;
};

// load_op and store_op have no default in WebGPU and must both be set. clear_value counts only
// with LoadOp::Clear.
struct RenderPassColorAttachment {
  const ChainedStruct* next_in_chain = nullptr;
  TextureView view = nullptr;
  std::uint32_t depth_slice = kDepthSliceUndefined;
  // For multisampled drawing: the single-sample view that receives the averaged result. Null
  // leaves it out.
  TextureView resolve_target = nullptr;
  LoadOp load_op = LoadOp::Undefined;
  StoreOp store_op = StoreOp::Undefined;
  Color clear_value;
};

struct RenderPassDepthStencilAttachment {
  const ChainedStruct* next_in_chain = nullptr;
  TextureView view = nullptr;
  LoadOp depth_load_op = LoadOp::Undefined;
  StoreOp depth_store_op = StoreOp::Undefined;
  // 1.0 is the far end of the depth range, so with CompareFunction::Less the first fragment nearer
  // than that passes.
  float depth_clear_value = 1.0F;
  Bool depth_read_only = 0;
  // For a format without a stencil part, such as Depth24Plus, both stencil operations must stay
  // Undefined.
  LoadOp stencil_load_op = LoadOp::Undefined;
  StoreOp stencil_store_op = StoreOp::Undefined;
  std::uint32_t stencil_clear_value = 0;
  Bool stencil_read_only = 0;
};

// The attachments must agree with the pipeline used in the pass in number, formats and sample
// count. Null for depth_stencil_attachment means a pass without depth.
struct RenderPassDescriptor {
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
  std::size_t color_attachment_count = 0;
  const RenderPassColorAttachment* color_attachments = nullptr;
  const RenderPassDepthStencilAttachment* depth_stencil_attachment = nullptr;
  void* occlusion_query_set = nullptr;
  const void* timestamp_writes = nullptr;
};

// Surfaces: the descriptor chains one of the native window sources.
struct SurfaceDescriptor {
  // Must point at the chain member of one of the sources below, since the descriptor itself names
  // no window.
  const ChainedStruct* next_in_chain = nullptr;
  StringView label;
};
struct SurfaceSourceXlibWindow {
  ChainedStruct chain{nullptr, kSTypeSurfaceSourceXlibWindow};
  void* display = nullptr;
  // 64 bits wide because Xlib's window ids are unsigned long, whereas XCB's are 32 bits. The
  // display connection has to stay open while the surface is in use.
  std::uint64_t window = 0;
};
struct SurfaceSourceXCBWindow {
  ChainedStruct chain{nullptr, kSTypeSurfaceSourceXCBWindow};
  void* connection = nullptr;
  std::uint32_t window = 0;
};
struct SurfaceSourceWindowsHWND {
  ChainedStruct chain{nullptr, kSTypeSurfaceSourceWindowsHWND};
  void* hinstance = nullptr;
  void* hwnd = nullptr;
};

// The arrays belong to the implementation until SurfaceCapabilitiesFreeMembers; copy the chosen
// values out first. formats is in order of preference, so its first entry is the natural choice.
struct SurfaceCapabilities {
  ChainedStruct* next_in_chain = nullptr;
  Flags usages = 0;
  std::size_t format_count = 0;
  const TextureFormat* formats = nullptr;
  std::size_t present_mode_count = 0;
  const PresentMode* present_modes = nullptr;
  std::size_t alpha_mode_count = 0;
  const CompositeAlphaMode* alpha_modes = nullptr;
};

// Has to be applied before the first texture is asked for, and again when the window size changes.
// Width and height start at 0, which is not accepted, so a minimised window cannot be configured
// with its own size.
struct SurfaceConfiguration {
  const ChainedStruct* next_in_chain = nullptr;
  Device device = nullptr;
  TextureFormat format = TextureFormat::Undefined;
  Flags usage = texture_usage::kRenderAttachment;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t view_format_count = 0;
  const TextureFormat* view_formats = nullptr;
  CompositeAlphaMode alpha_mode = CompositeAlphaMode::Auto;
  // Undefined is taken as Fifo.
  PresentMode present_mode = PresentMode::Undefined;
};

// Look at status before using texture. It starts as Error, so a structure that was not filled in
// does not look like a frame. The texture comes with a reference that the caller releases.
struct SurfaceTexture {
  ChainedStruct* next_in_chain = nullptr;
  Texture texture = nullptr;
  SurfaceTextureStatus status = SurfaceTextureStatus::Error;
};

using BufferMapCallback = void (*)(std::uint32_t status, StringView message, void* userdata1,
                                   void* userdata2);
// Holds the same fields as the adapter info, but its callback type differs: no object comes with
// the answer, only status and message.
struct BufferMapCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  BufferMapCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using QueueWorkDoneCallback = void (*)(std::uint32_t status, StringView message, void* userdata1,
                                       void* userdata2);
struct QueueWorkDoneCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  QueueWorkDoneCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

using PopErrorScopeCallback = void (*)(std::uint32_t status, ErrorType type, StringView message,
                                       void* userdata1, void* userdata2);
// The callback also brings the error type, placed between status and message; on_scope must keep
// that order.
struct PopErrorScopeCallbackInfo {
  const ChainedStruct* next_in_chain = nullptr;
  CallbackMode mode = CallbackMode::AllowProcessEvents;
  PopErrorScopeCallback callback = nullptr;
  void* userdata1 = nullptr;
  void* userdata2 = nullptr;
};

// The entry points, named without their "wgpu" prefix. The last group is optional: extensions
// of one implementation, left null where the library has none.
struct Api {
  // Each slot is null until load_webgpu binds it, and a signature here must match the library's
  // exactly: bind casts the symbol, so the compiler cannot notice a difference.
  Instance (*CreateInstance)(const void* descriptor) = nullptr;
  void (*InstanceRelease)(Instance) = nullptr;
  Future (*InstanceRequestAdapter)(Instance, const RequestAdapterOptions*,
                                   RequestAdapterCallbackInfo) = nullptr;
  // Runs the callbacks that are due and returns without waiting, so a caller needs a loop such as
  // wait_until.
  void (*InstanceProcessEvents)(Instance) = nullptr;
  // Returns a status to be compared with kStatusSuccess, where success is 1 and not 0.
  std::uint32_t (*AdapterGetInfo)(Adapter, AdapterInfo*) = nullptr;
  void (*AdapterInfoFreeMembers)(AdapterInfo) = nullptr;
  std::uint32_t (*AdapterGetLimits)(Adapter, Limits*) = nullptr;
  Future (*AdapterRequestDevice)(Adapter, const DeviceDescriptor*,
                                 RequestDeviceCallbackInfo) = nullptr;
  void (*AdapterRelease)(Adapter) = nullptr;
  std::uint32_t (*DeviceGetLimits)(Device, Limits*) = nullptr;
  // Gives a new reference on each call, to be paired with QueueRelease.
  Queue (*DeviceGetQueue)(Device) = nullptr;
  // As with the other create calls on a device, invalid input is reported through the error
  // scopes, and the handle can be non-null all the same. To learn the outcome, push a scope before
  // the call and pop it afterwards.
  ShaderModule (*DeviceCreateShaderModule)(Device, const ShaderModuleDescriptor*) = nullptr;
  BindGroupLayout (*DeviceCreateBindGroupLayout)(Device,
                                                 const BindGroupLayoutDescriptor*) = nullptr;
  PipelineLayout (*DeviceCreatePipelineLayout)(Device, const PipelineLayoutDescriptor*) = nullptr;
  ComputePipeline (*DeviceCreateComputePipeline)(Device,
                                                 const ComputePipelineDescriptor*) = nullptr;
  Buffer (*DeviceCreateBuffer)(Device, const BufferDescriptor*) = nullptr;
  // Scopes form a stack: each push needs its pop, and an error goes to the innermost scope whose
  // filter fits.
  void (*DevicePushErrorScope)(Device, ErrorFilter) = nullptr;
  Future (*DevicePopErrorScope)(Device, PopErrorScopeCallbackInfo) = nullptr;
  void (*DeviceRelease)(Device) = nullptr;
  void (*QueueRelease)(Queue) = nullptr;
  void (*ShaderModuleRelease)(ShaderModule) = nullptr;
  void (*BindGroupLayoutRelease)(BindGroupLayout) = nullptr;
  void (*PipelineLayoutRelease)(PipelineLayout) = nullptr;
  void (*ComputePipelineRelease)(ComputePipeline) = nullptr;
  // Gives up the memory at once, even if references remain; BufferRelease drops just one
  // reference. A destroyed buffer still has to be released.
  void (*BufferDestroy)(Buffer) = nullptr;
  void (*BufferRelease)(Buffer) = nullptr;
  // Recording and submitting work; the descriptors of encoders, passes and command buffers are
  // optional and always passed as null.
  BindGroup (*DeviceCreateBindGroup)(Device, const BindGroupDescriptor*) = nullptr;
  void (*BindGroupRelease)(BindGroup) = nullptr;
  CommandEncoder (*DeviceCreateCommandEncoder)(Device, const void* descriptor) = nullptr;
  void (*CommandEncoderRelease)(CommandEncoder) = nullptr;
  ComputePassEncoder (*CommandEncoderBeginComputePass)(CommandEncoder,
                                                       const void* descriptor) = nullptr;
  // Offsets and size are in bytes and must be multiples of 4; source and destination must be
  // different buffers.
  void (*CommandEncoderCopyBufferToBuffer)(CommandEncoder, Buffer source,
                                           std::uint64_t source_offset, Buffer destination,
                                           std::uint64_t destination_offset,
                                           std::uint64_t size) = nullptr;
  // Ends recording: the encoder takes no more commands, but its handle must still be released.
  CommandBuffer (*CommandEncoderFinish)(CommandEncoder, const void* descriptor) = nullptr;
  void (*CommandBufferRelease)(CommandBuffer) = nullptr;
  void (*ComputePassEncoderSetPipeline)(ComputePassEncoder, ComputePipeline) = nullptr;
  // The offsets go to the group's dynamic bindings in order of binding number; without such
  // bindings, pass 0 and null.
  void (*ComputePassEncoderSetBindGroup)(ComputePassEncoder, std::uint32_t index, BindGroup,
                                         std::size_t dynamic_offset_count,
                                         const std::uint32_t* dynamic_offsets) = nullptr;
  // Counts workgroups, not items: 1000 items in groups of 64 need 16, and the shader must ignore
  // the 24 surplus invocations.
  void (*ComputePassEncoderDispatchWorkgroups)(ComputePassEncoder, std::uint32_t x, std::uint32_t y,
                                               std::uint32_t z) = nullptr;
  // Must come before the encoder is finished; releasing the pass does not end it.
  void (*ComputePassEncoderEnd)(ComputePassEncoder) = nullptr;
  void (*ComputePassEncoderRelease)(ComputePassEncoder) = nullptr;
  // A command buffer can be submitted once; running the same work again means recording it again.
  void (*QueueSubmit)(Queue, std::size_t count, const CommandBuffer* commands) = nullptr;
  Future (*QueueOnSubmittedWorkDone)(Queue, QueueWorkDoneCallbackInfo) = nullptr;
  // Copies data before it returns, so the caller may reuse the memory at once. The write takes
  // effect before work submitted later; offset and size must be multiples of 4.
  void (*QueueWriteBuffer)(Queue, Buffer, std::uint64_t offset, const void* data,
                           std::size_t size) = nullptr;
  // Only starts the mapping. The range must not be read before the callback has reported success,
  // which is what map_for_reading waits for.
  Future (*BufferMapAsync)(Buffer, Flags mode, std::size_t offset, std::size_t size,
                           BufferMapCallbackInfo) = nullptr;
  // Null when the range is not mapped. The pointer is good until BufferUnmap, so copy the data
  // before that.
  const void* (*BufferGetConstMappedRange)(Buffer, std::size_t offset, std::size_t size) = nullptr;
  void (*BufferUnmap)(Buffer) = nullptr;

  // Rendering: textures, samplers, render pipelines and passes, and the copies in and out.
  Texture (*DeviceCreateTexture)(Device, const TextureDescriptor*) = nullptr;
  // A null descriptor gives the default view of the whole texture.
  TextureView (*TextureCreateView)(Texture, const TextureViewDescriptor*) = nullptr;
  std::uint32_t (*TextureGetWidth)(Texture) = nullptr;
  std::uint32_t (*TextureGetHeight)(Texture) = nullptr;
  void (*TextureDestroy)(Texture) = nullptr;
  void (*TextureRelease)(Texture) = nullptr;
  void (*TextureViewRelease)(TextureView) = nullptr;
  Sampler (*DeviceCreateSampler)(Device, const SamplerDescriptor*) = nullptr;
  void (*SamplerRelease)(Sampler) = nullptr;
  RenderPipeline (*DeviceCreateRenderPipeline)(Device, const RenderPipelineDescriptor*) = nullptr;
  void (*RenderPipelineRelease)(RenderPipeline) = nullptr;
  RenderPassEncoder (*CommandEncoderBeginRenderPass)(CommandEncoder,
                                                     const RenderPassDescriptor*) = nullptr;
  // The buffer layout must follow the 256-byte row rule given at bytes_per_row.
  void (*CommandEncoderCopyTextureToBuffer)(CommandEncoder, const TexelCopyTextureInfo*,
                                            const TexelCopyBufferInfo*, const Extent3D*) = nullptr;
  void (*RenderPassEncoderSetPipeline)(RenderPassEncoder, RenderPipeline) = nullptr;
  void (*RenderPassEncoderSetBindGroup)(RenderPassEncoder, std::uint32_t index, BindGroup,
                                        std::size_t dynamic_offset_count,
                                        const std::uint32_t* dynamic_offsets) = nullptr;
  void (*RenderPassEncoderSetVertexBuffer)(RenderPassEncoder, std::uint32_t slot, Buffer,
                                           std::uint64_t offset, std::uint64_t size) = nullptr;
  // Counts vertices, not triangles: with TriangleList, 6 vertices make 2 triangles. instance_count
  // must be at least 1 for anything to be drawn.
  void (*RenderPassEncoderDraw)(RenderPassEncoder, std::uint32_t vertex_count,
                                std::uint32_t instance_count, std::uint32_t first_vertex,
                                std::uint32_t first_instance) = nullptr;
  void (*RenderPassEncoderEnd)(RenderPassEncoder) = nullptr;
  void (*RenderPassEncoderRelease)(RenderPassEncoder) = nullptr;
  // Copies data before returning, as QueueWriteBuffer does, but the 256-byte row rule does not
  // apply here, so tightly packed rows are accepted.
  void (*QueueWriteTexture)(Queue, const TexelCopyTextureInfo*, const void* data, std::size_t size,
                            const TexelCopyBufferLayout*, const Extent3D*) = nullptr;
  // Presenting to a window.
  Surface (*InstanceCreateSurface)(Instance, const SurfaceDescriptor*) = nullptr;
  std::uint32_t (*SurfaceGetCapabilities)(Surface, Adapter, SurfaceCapabilities*) = nullptr;
  void (*SurfaceCapabilitiesFreeMembers)(SurfaceCapabilities) = nullptr;
  void (*SurfaceConfigure)(Surface, const SurfaceConfiguration*) = nullptr;
  // Returns nothing itself; the outcome is in SurfaceTexture::status.
  void (*SurfaceGetCurrentTexture)(Surface, SurfaceTexture*) = nullptr;
  // Declared without its status: some implementations return none (what a caller would read is
  // whatever the register holds), and every one reports a failed present to the device's error
  // scopes.
  void (*SurfacePresent)(Surface) = nullptr;
  void (*SurfaceUnconfigure)(Surface) = nullptr;
  void (*SurfaceRelease)(Surface) = nullptr;

  // Every adapter of every back-end: with a null list, the count. (wgpu-native)
  std::size_t (*InstanceEnumerateAdapters)(Instance, const void* options,
                                           Adapter* adapters) = nullptr;
  // Runs the device's callbacks, blocking until its queue is idle when `wait`. (wgpu-native)
  Bool (*DevicePoll)(Device, Bool wait, const void* submission) = nullptr;
};

}  // namespace orvo::platform::wgpu

// The names of the hardware-error and display-driver event records, in standard C++ only, for
// the Windows side of the event seam, which is built without the JSON library. The records
// themselves are in hw_events.h.
#pragma once

namespace orvo::diskevents {

enum class GpuEventKind;
enum class WheaEventKind;

template <typename Kind>
struct HwEventRecord;
using GpuWindowsEvent = HwEventRecord<GpuEventKind>;
using WheaEvent = HwEventRecord<WheaEventKind>;

}  // namespace orvo::diskevents

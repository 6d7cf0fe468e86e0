#include "search/screen_planes.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "search/tolerance_table.h"

namespace tarvex::fast_scan {
namespace {

// Planes of `slots` rows of `screen`, their room not yet given.
ScreenPlanes PlanesWithoutRoom(const ImageDescriptor& screen, int slots,
                               int planeCount) {
  ScreenPlanes planes;
  planes.slots = std::max(slots, 1);
  planes.planeCount = planeCount;
  planes.planeLength = PlaneLength(screen.width);
  return planes;
}

std::size_t RoomBytes(const ScreenPlanes& planes) {
  return static_cast<std::size_t>(planes.slots) *
         static_cast<std::size_t>(planes.planeCount) * planes.planeLength;
}

}  // namespace

ScreenPlanes AllocateScreenPlanes(const ImageDescriptor& screen, int firstRow,
                                  int slots, int planeCount, KeptBlock& room) {
  ScreenPlanes planes = PlanesWithoutRoom(screen, slots, planeCount);
  planes.firstRow = firstRow;
  planes.room = room.Room(RoomBytes(planes));
  return planes;
}

std::vector<ScreenPlanes> AllocatePlaneRings(const ImageDescriptor& screen,
                                             int count, int slots,
                                             int planeCount, KeptBlock& room) {
  const std::size_t ringBytes =
      RoomBytes(PlanesWithoutRoom(screen, slots, planeCount));
  // Not zeroed: a ring's rows are split before they are read, and zeroing
  // the reused block cost every search a pass over it.
  std::uint8_t* const block = TaskParts(room, count, ringBytes);
  std::vector<ScreenPlanes> rings;
  rings.reserve(static_cast<std::size_t>(count));
  for (int ring = 0; ring < count; ++ring) {
    ScreenPlanes& planes =
        rings.emplace_back(PlanesWithoutRoom(screen, slots, planeCount));
    planes.room =
        block + static_cast<std::size_t>(ring) * TaskPartStride(ringBytes);
  }
  return rings;
}

ChannelWindows ChannelWindowsFor(const ToleranceTableView& table,
                                 int deviation) {
  if (!table.IsComplete(deviation)) {
    throw std::logic_error(
        "the tolerance table is not complete for deviation " +
        std::to_string(deviation));
  }
  // Screen value s accepts p in [s - low, s + high], so pattern value p is
  // accepted by s in [p - high, p + low].
  const ToleranceBounds bounds = ToleranceBoundsFor(deviation);
  ChannelWindows windows;
  for (int p = 0; p < 256; ++p) {
    const int first = std::max(0, p - bounds.high);
    const int last = std::min(255, p + bounds.low);
    windows.low[p] = static_cast<std::uint8_t>(first);
    windows.span[p] = static_cast<std::uint8_t>(last - first);
  }
  return windows;
}

}  // namespace tarvex::fast_scan

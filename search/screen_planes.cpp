#include "search/screen_planes.h"

#include <algorithm>
#include <cstdlib>
#include <new>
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
                                  int slots, int planeCount, KeptBlock* kept) {
  ScreenPlanes planes = PlanesWithoutRoom(screen, slots, planeCount);
  planes.firstRow = firstRow;
  if (kept != nullptr) {
    planes.room = kept->Room(RoomBytes(planes));
  } else {
    planes.block = AllocatePixelBlock(RoomBytes(planes));
    planes.room = planes.block.get();
  }
  return planes;
}

PlaneRings AllocatePlaneRings(const ImageDescriptor& screen, int count,
                              int slots, int planeCount, KeptBlock* kept) {
  PlaneRings planeRings;
  const std::size_t ringBytes =
      RoomBytes(PlanesWithoutRoom(screen, slots, planeCount));
  const std::size_t bytes =
      std::max(static_cast<std::size_t>(count) * ringBytes, std::size_t{64});
  // Not zeroed: a ring's rows are split before they are read, and zeroing
  // the reused heap block cost every search a pass over it.
  std::uint8_t* room = nullptr;
  if (kept != nullptr) {
    room = kept->Room(bytes);
  } else {
    void* block = std::aligned_alloc(64, bytes);
    if (block == nullptr) throw std::bad_alloc();
    planeRings.block = PixelBlock(static_cast<std::uint8_t*>(block));
    room = planeRings.block.get();
  }
  planeRings.rings.reserve(static_cast<std::size_t>(count));
  for (int ring = 0; ring < count; ++ring) {
    ScreenPlanes& planes = planeRings.rings.emplace_back(
        PlanesWithoutRoom(screen, slots, planeCount));
    planes.room = room + static_cast<std::size_t>(ring) * ringBytes;
  }
  return planeRings;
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

// The controller's coordinate range, which every pipeline stage works in.
#pragma once

#include <cstdint>

// Controller coordinates run from 0 to 4095; the mirrors use 4094 as the
// opposite edge and the halving stages 2047 as the offset of the second half.
constexpr int32_t kCoordMax = 4095;
constexpr int32_t kMirrorEdge = 4094;
constexpr int32_t kHalfOffset = 2047;

// Lanes: four floats handled as one value. Every operation acts on each lane
// alone with the same single-precision arithmetic as on a float, so each lane
// computes bit for bit what the scalar code computes; four voices' serial
// recursions then run side by side instead of one after another.
#pragma once

namespace orvo {

inline constexpr int kLanes = 4;

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes splat(float x) { return Lanes{x, x, x, x}; }

}  // namespace orvo

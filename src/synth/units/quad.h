// Four floats as one value: each operation acts on every lane alone with the
// float arithmetic of one value, so four independent sums or recursions run
// as one, bit for bit what four scalar passes compute.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvo {

typedef float Quad __attribute__((vector_size(16)));
typedef int32_t QuadBits __attribute__((vector_size(16)));

inline Quad loadQuad(const float* p) {
  Quad v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void storeQuad(float* p, Quad v) { std::memcpy(p, &v, sizeof v); }

inline Quad absQuad(Quad x) { return reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(x) & 0x7FFFFFFF); }

}  // namespace orvo

// The master chain in one loop is its units' renders one after the other.
#include "synth/engine/master_chain.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

struct MasterRig {
  DcBlocker dc{};
  MasterCut cut{};
  std::unique_ptr<Compressor> comp{new Compressor{}};
  MasterRig(float highCut, const std::vector<float>& p) {
    init(dc, sampleRateConstantsFor(44100));
    init(cut);
    set(cut, 10, highCut);
    init(*comp);
    set(*comp, p.data());
  }
};

// Every detector and the compressor off, the high cut on and off, both
// orders of attack and release, look-aheads shorter than four frames and
// longer than a block and one shortened under a running line, the RMS
// window wrapping, blocks of several sizes.
TEST(MasterChain, IsTheUnitsInTurn) {
  std::vector<float> x(2 * 20000);
  uint32_t r = 11;
  for (size_t i = 0; i < x.size(); ++i) {
    r = r * 1664525u + 1013904223u;
    const float swell = (i / 2) % 3000 < 1500 ? 1.0f : 0.1f;
    x[i] = swell * static_cast<float>(static_cast<int32_t>(r)) * 4.6e-10f + 0.05f;
  }
  for (float mode : {0.0f, 1.0f, 2.0f}) {
    for (float link : {0.0f, 1.0f}) {
      for (float highCut : {100.0f, 127.0f}) {
        for (const auto& [attack, release] : {std::pair{5.0f, 40.0f}, std::pair{60.0f, 2.0f}}) {
          for (const auto& [ms, shorter] : {std::pair{0.0f, 0.0f}, std::pair{0.05f, 0.0f}, std::pair{20.0f, 3.0f}}) {
            if (mode == 0.0f && (link != 0.0f || attack != 5.0f || ms != 0.0f)) continue;
            SCOPED_TRACE(testing::Message() << mode << " " << link << " " << highCut << " " << attack << " " << ms);
            const std::vector<float> p = {mode, link, 0, ms, 50, 90, attack, release, 70};
            MasterRig chained(highCut, p), apart(highCut, p);
            std::vector<float> a = x, b = x;
            const int sizes[] = {128, 1, 77, 280, 6, 3};
            size_t done = 0;
            for (int k = 0; done < x.size() / 2; ++k) {
              if (k == 40) {  // the line now shorter than where it stands
                std::vector<float> q = p;
                q[3] = shorter;
                set(*chained.comp, q.data());
                set(*apart.comp, q.data());
              }
              const int n = static_cast<int>(std::min<size_t>(sizes[k % 6], x.size() / 2 - done));
              renderMasterChain(chained.dc, chained.cut, *chained.comp, a.data() + 2 * done, n);
              float* y = b.data() + 2 * done;
              renderStereo(apart.dc, y, y, n);
              render(apart.cut, y, n);
              render(*apart.comp, y, n);
              done += n;
            }
            for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(floatToBits(a[i]), floatToBits(b[i])) << i;
            EXPECT_EQ(floatToBits(chained.comp->gainRight), floatToBits(apart.comp->gainRight));
            EXPECT_EQ(floatToBits(chained.cut.highCutStates[1]), floatToBits(apart.cut.highCutStates[1]));
            EXPECT_EQ(floatToBits(chained.dc.lastOutputLeft), floatToBits(apart.dc.lastOutputLeft));
            EXPECT_EQ(chained.comp->delayPos, apart.comp->delayPos);
            EXPECT_EQ(chained.comp->rmsPos, apart.comp->rmsPos);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace orvo

#include "synth/engine/master_chain.h"

#include "synth/units/stereo_pair.h"

namespace orvo {

#ifdef ORVO_SEPARATE_CHAINS

void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  renderStereo(dc, stereo, stereo, frames);
  render(cut, stereo, frames);
  render(compressor, stereo, frames);
}

#else

namespace {

// The DC blocker's recursion is a long chain of dependent operations; the
// cuts' and the compressor's recursions fill the time it leaves: the
// blocker and the cuts are the compressor's front, a few frames ahead of it.
// Mode: the compressor's detector (mode AND 3).
template <int32_t Mode, bool HighCut>
void chain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  DcBlockerPass blocker(dc);
  MasterCutPass cutPass(cut);
  compressFrames<Mode>(
      compressor, stereo, frames,
      [&](int i) {
        const StereoPair x = blocker.step(loadPair(stereo + 2 * i));
        return HighCut ? cutPass.step(x) : cutPass.lowCutOnly(x);
      },
      Unchanged{});
  blocker.store(dc);
  cutPass.store(cut);
}

// The compressor off: the blocker and the cuts.
template <bool HighCut>
void blockerAndCuts(DcBlocker& dc, MasterCut& cut, Compressor&, float* stereo, int frames) {
  DcBlockerPass blocker(dc);
  MasterCutPass cutPass(cut);
  for (int i = 0; i < frames; ++i) {
    const StereoPair x = blocker.step(loadPair(stereo + 2 * i));
    storePair(stereo + 2 * i, HighCut ? cutPass.step(x) : cutPass.lowCutOnly(x));
  }
  blocker.store(dc);
  cutPass.store(cut);
}

using ChainFn = void (*)(DcBlocker&, MasterCut&, Compressor&, float*, int);

// Without and with the high cut; compressor off, or its mode AND 3.
constexpr ChainFn kChains[2][5] = {
    {blockerAndCuts<false>, chain<0, false>, chain<1, false>, chain<2, false>, chain<3, false>},
    {blockerAndCuts<true>, chain<0, true>, chain<1, true>, chain<2, true>, chain<3, true>}};

}  // namespace

void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  const int comp = (compressor.mode & kCompressorModeOff) != 0 ? 0 : 1 + (compressor.mode & 3);
  kChains[highCutOn(cut)][comp](dc, cut, compressor, stereo, frames);
}

#endif

}  // namespace orvo

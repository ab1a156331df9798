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

// The DC blocker's recursion is a long chain of dependent operations; the cut
// and the compressor, each a frame behind the other, fill the time it leaves.
// Mode: the compressor's detector (mode AND 3), or -1 with the compressor off.
template <int32_t Mode>
void chain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  DcBlockerPass blocker(dc);
  const bool highCut = highCutOn(cut);
  MasterCutPass cutPass(cut);
  CompressorPass<(Mode < 0 ? 0 : Mode)> comp(compressor);
  for (int i = 0; i < frames; ++i) {
    StereoPair x = blocker.step(loadPair(stereo + 2 * i));
    x = highCut ? cutPass.step(x) : cutPass.lowCutOnly(x);
    if constexpr (Mode >= 0) x = comp.step(x);
    storePair(stereo + 2 * i, x);
  }
  blocker.store(dc);
  cutPass.store(cut);
  if constexpr (Mode >= 0) comp.store(compressor);
}

using ChainFn = void (*)(DcBlocker&, MasterCut&, Compressor&, float*, int);

// Compressor off, or its mode AND 3.
constexpr ChainFn kChains[5] = {chain<-1>, chain<0>, chain<1>, chain<2>, chain<3>};

}  // namespace

void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  const int comp = (compressor.mode & kCompressorModeOff) != 0 ? 0 : 1 + (compressor.mode & 3);
  kChains[comp](dc, cut, compressor, stereo, frames);
}

#endif

}  // namespace orvo

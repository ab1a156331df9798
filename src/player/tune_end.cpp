/*
 * Decides, block by block, where a tune's output stops. framesAllowed caps a block before it is
 * rendered, and observe then examines it together with the player's state. Nothing counts as tail
 * until observe sees a state other than Playing; from then on it tracks the run of quiet frames
 * and the tail still allowed. Once ended is set, both return 0 until reset.
 */
#include "player/tune_end.h"

namespace orvo {

namespace {

bool quiet(float sample) { return sample < kTuneEndQuietLevel && sample > -kTuneEndQuietLevel; }

}  // namespace

void init(TuneEnd& end, int32_t sampleRate) {
  const uint64_t rate = sampleRate > 0 ? uint64_t(sampleRate) : 0;
  end.quietNeeded = rate * kTuneEndQuietSeconds;
  end.tailLimit = rate * kTuneEndTailLimitSeconds;
  reset(end);
}

void reset(TuneEnd& end) {
  end.sequenceOver = false;
  end.quietFrames = 0;
  end.tailLeft = 0;
  end.ended = false;
}

uint32_t framesAllowed(const TuneEnd& end, uint32_t frames) {
  if (end.ended) return 0;
  if (!end.sequenceOver || end.tailLeft >= frames) return frames;
  return uint32_t(end.tailLeft);
}

uint32_t observe(TuneEnd& end, const float* block, uint32_t frames, PlayerState stateAfter) {
  if (end.ended) return 0;
  if (!end.sequenceOver) {
    // The block in which the last event went out does not count as tail.
    if (stateAfter != PlayerState::Playing) {
      end.sequenceOver = true;
      end.tailLeft = end.tailLimit;
    }
    return frames;
  }
  uint32_t keep = frames;
  uint64_t quietFrames = end.quietFrames;
  for (uint32_t i = 0; i < frames; ++i) {
    // Both channels must be quiet. One louder sample in either restarts the run, which otherwise
    // carries on from block to block.
    quietFrames = quiet(block[2 * i]) && quiet(block[2 * i + 1]) ? quietFrames + 1 : 0;
    if (quietFrames >= end.quietNeeded) {
      keep = i + 1;
      end.ended = true;
      break;
    }
  }
  end.quietFrames = quietFrames;
  end.tailLeft = keep < end.tailLeft ? end.tailLeft - keep : 0;
  if (end.tailLeft == 0) end.ended = true;
  return keep;
}

}  // namespace orvo

// WAV output through a temporary file.
#include "orvo/wav_output.h"

namespace orvo::tool {

// Pairs a libsndfile handle with the OutputFile whose descriptor it writes to: open sets up both,
// commit closes the handle before committing the temporary, and discard, also run on destruction,
// drops both.
WavOutput::~WavOutput() { discard(); }

bool WavOutput::open(const std::string& path, const std::vector<std::string>& inputs, int32_t sampleRate,
                     int channels, int format, std::string& error) {
  discard();
  path_ = path;
  if (!out_.open(path, inputs, error)) return false;
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | format;
  // SF_FALSE keeps sf_close from closing the descriptor, which stays with out_.
  file_ = sf_open_fd(out_.descriptor(), SFM_WRITE, &info, SF_FALSE);
  if (file_ == nullptr) {
    error = path + ": cannot write a WAV file: " + sf_strerror(nullptr);
    out_.discard();
    return false;
  }
  return true;
}

bool WavOutput::commit(std::string& error) {
  if (file_ == nullptr) {
    error = path_ + ": is not open for writing";
    return false;
  }
  // sf_close writes the final header sizes; its failure means a short file.
  const int closed = sf_close(file_);
  // Cleared even when closing failed, so that a later discard cannot close the handle twice.
  file_ = nullptr;
  if (closed != 0) {
    error = path_ + ": writing failed: " + sf_error_number(closed);
    out_.discard();
    return false;
  }
  return out_.commit(error);
}

void WavOutput::discard() {
  if (file_ != nullptr) {
    // Closed before out_ is discarded, since sf_close may still write to the descriptor.
    sf_close(file_);
    file_ = nullptr;
  }
  out_.discard();
}

}  // namespace orvo::tool

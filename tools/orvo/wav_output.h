// A WAV file written through an OutputFile: libsndfile writes into the
// temporary, and `commit` makes it the output only when every frame and the
// final header were written.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/output_file.h"

namespace orvo::tool {

class WavOutput {
 public:
  WavOutput() = default;
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;
  ~WavOutput();

  // `format` is the libsndfile subtype (SF_FORMAT_PCM_16, SF_FORMAT_FLOAT).
  bool open(const std::string& path, const std::vector<std::string>& inputs, int32_t sampleRate, int channels,
            int format, std::string& error);
  SNDFILE* file() const { return file_; }
  // Closes the WAV file and makes it the output. False: nothing is replaced.
  bool commit(std::string& error);
  void discard();

 private:
  std::string path_;
  OutputFile out_;
  SNDFILE* file_ = nullptr;
};

}  // namespace orvo::tool

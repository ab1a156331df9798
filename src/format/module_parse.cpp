// The reader of the compiled-in module: the walk over trusted bytes.
#include "format/module_reader.h"
#include "format/module_walk.h"

namespace orvo {

bool parse(TuneModule& view, const uint8_t* module) {
  walk::Trusted in{module};
  return walk::module(in, view);
}

}  // namespace orvo

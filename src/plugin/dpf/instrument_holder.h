// How the editor, running in the plugin's own process, reaches the
// instrument: the plugin object is also an InstrumentHolder.
#pragma once

#include "plugin/instrument.h"

class InstrumentHolder {
 public:
  virtual orvo::plugin::Instrument& instrument() = 0;

 protected:
  ~InstrumentHolder() = default;
};

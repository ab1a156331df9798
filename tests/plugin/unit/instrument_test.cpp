#include "plugin/instrument.h"

#include <gtest/gtest.h>

TEST(Instrument, Placeholder) { orvo::plugin::Instrument instrument; }

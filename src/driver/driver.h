// Both handles, for what uses the two directions (api.cpp, the tests and
// the benchmarks). Each driver includes only its own handle.
#pragma once

#include "driver/decoder_handle.h"
#include "driver/encoder_handle.h"

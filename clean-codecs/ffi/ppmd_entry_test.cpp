#include "clean-codecs/ffi/ppmd_entry.hpp"

#include <gtest/gtest.h>

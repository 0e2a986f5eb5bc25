#include "clean-codecs/ppmd8/ppmd8.hpp"

#include <gtest/gtest.h>

#include "clean-codecs/ppmd7/ppmd_vectors.hpp"

namespace clean_codecs::ppmd8 {
namespace {
}  // namespace
}  // namespace clean_codecs::ppmd8

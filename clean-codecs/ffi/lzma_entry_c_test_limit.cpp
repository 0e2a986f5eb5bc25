// The C test's one way to the codec memory limit, which has no C interface of its own.
#include <cstdint>

#include "clean-codecs/ffi/mem_limit.hpp"

extern "C" void lzma_entry_test_set_mem_limit(std::uint64_t bytes) { clean_codecs::ffi::set_mem_limit(bytes); }

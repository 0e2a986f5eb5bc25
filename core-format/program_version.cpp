/*
 * Answers with the text that KX_PROGRAM_VERSION holds at compile time.
 */
#include "core-format/constants.hpp"

namespace core_format::spec {

std::string_view program_version() { return KX_PROGRAM_VERSION; }

}  // namespace core_format::spec

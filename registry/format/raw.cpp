/*
 * Fills a Raw from table text through the generic record reader.
 */
#include "registry/format/raw.hpp"

namespace registry::format {

record::Result<Raw> Raw::read(std::string_view text) { return record::read_document<Raw>(text); }

}  // namespace registry::format

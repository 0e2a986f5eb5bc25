/*
 * Gives each kind of decoder failure its Ukrainian message for display; only the memory limit
 * message carries a number, the estimate in bytes.
 */
#include "clean-codecs/step.hpp"

#include <fmt/format.h>

namespace clean_codecs {

std::string CodecFailure::display() const {
  switch (kind_) {
    case Kind::Data: return "стиснені дані пошкоджено";
    case Kind::Buf: return "стиснені дані обірвано";
    case Kind::Format: return "невідомий формат стиснених даних";
    case Kind::Options: return "непідтримувані параметри фільтра";
    case Kind::Check: return "контрольна сума блоку не збігається";
    case Kind::MemLimit: return fmt::format("декодерові потрібно {} Б, більше за межу памʼяті кодека", estimate_);
    case Kind::Alloc: return "не вдалося виділити памʼять для декодера";
  }
  // Reached only if `kind_` holds a value with no case above.
  return "невідома помилка декодера";
}

}  // namespace clean_codecs

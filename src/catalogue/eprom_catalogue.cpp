// Lookups in the EPROM catalogue.
#include "catalogue/eprom_catalogue.hpp"

namespace kv {

const EpromTypeInfo* FindEpromType(std::uint8_t typeNumber) {
  for (const auto& info : EpromCatalogue)
    if (info.typeNumber == typeNumber) return &info;
  return nullptr;
}

}  // namespace kv

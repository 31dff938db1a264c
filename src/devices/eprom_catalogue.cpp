// Lookups in the EPROM catalogue.
#include "devices/eprom_catalogue.hpp"

#include "core/machine.hpp"

namespace kv {

// Searches for a type by number, since the catalogue is in menu-code order (index 12 holds type
// 18), and copies its values into the machine.
const EpromTypeInfo* FindEpromType(std::uint8_t typeNumber) {
  for (const auto& info : EpromCatalogue)
    if (info.typeNumber == typeNumber) return &info;
  return nullptr;
}

void DeriveTypeValues(Machine& machine) {
  const EpromTypeInfo* info = FindEpromType(machine.settings.EpromType);
  // The catalogue contains the default type, so this second lookup cannot give null.
  if (info == nullptr) info = FindEpromType(kDefaultEpromType);
  machine.LastAddress = info->lastAddress;
  machine.TypeGroup = info->typeGroup;
  machine.MenuKind = info->menuKind;
}

}  // namespace kv

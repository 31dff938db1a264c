// The type list of --list-types, from the catalogues and the brands' exclusion lists.
#include "app/type_list.hpp"

#include <cstdio>

#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "devices/pal_type.hpp"

namespace kv {

namespace {

template <typename... Values>
std::string Row(const char* format, Values... values) {
  char line[128];
  // NOLINTNEXTLINE(cert-err33-c): a row is a line of the 80-column list, well within the buffer.
  std::snprintf(line, sizeof line, format, values...);
  return line;
}

// The brands whose exclusion lists leave the type in, as the type selection and the JEDEC
// reader apply them.
std::string OfferedBy(const PalTypeInfo& info) {
  const int n = NumberInGroup(info.typeNumber);
  std::string brands;
  for (std::size_t b = 0; b < PalBrandNames.size(); ++b) {
    if (BrandExcludes(static_cast<std::uint8_t>(b + 1), info.pinClass(), n)) continue;
    if (!brands.empty()) brands += ", ";
    brands += PalBrandNames[b];
  }
  return brands.empty() ? "none" : brands;
}

}  // namespace

std::string TypeListText() {
  std::string text = "EPROM/EEPROM types (T in EPROM mode):\nCODE  NAME     SIZE\n";
  for (const EpromTypeInfo& info : EpromCatalogue)
    text +=
        Row("%-5.*s %-8.*s %u KiB\n", static_cast<int>(info.code.size()), info.code.data(),
            static_cast<int>(info.name.size()), info.name.data(), (info.lastAddress + 1u) / 1024u);

  text +=
      "\nPAL types (T in PAL mode; '-': no code, only a JEDEC file names the type):\n"
      "CODE  NAME     PINS  BRANDS\n";
  for (const PalTypeInfo& info : PalCatalogue) {
    const std::string code = PalTypeCode(info.typeNumber);
    text +=
        Row("%-5s %-8.*s %-5u %s\n", code.empty() ? "-" : code.c_str(),
            static_cast<int>(info.name.size()), info.name.data(),
            static_cast<unsigned>(PinClassShapes[info.pinClass()].pins), OfferedBy(info).c_str());
  }
  return text;
}

}  // namespace kv

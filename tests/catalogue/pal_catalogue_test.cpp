// The brands' exclusions, as the PAL catalogue's brand columns give them.
#include "catalogue/pal_catalogue.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(BrandTypeExclusions, BrandsLeaveOutTheirCodes) {
  for (int n = 1; n <= 19; ++n) {
    EXPECT_FALSE(BrandExcludes(1, 0, n)) << "MMI A" << n;
    EXPECT_EQ(BrandExcludes(2, 0, n), n >= 16) << "NS A" << n;
  }
  for (int n = 1; n <= 18; ++n) {
    EXPECT_EQ(BrandExcludes(1, 1, n), n >= 15) << "MMI B" << n;
    EXPECT_EQ(BrandExcludes(2, 1, n), n >= 15) << "NS B" << n;
  }
  // A brand no settings screen can choose leaves out what either brand does.
  for (std::uint8_t brand : {0, 3, 255}) {
    EXPECT_TRUE(BrandExcludes(brand, 0, 16)) << int{brand};
    EXPECT_FALSE(BrandExcludes(brand, 0, 15)) << int{brand};
    EXPECT_TRUE(BrandExcludes(brand, 1, 15)) << int{brand};
    EXPECT_FALSE(BrandExcludes(brand, 1, 14)) << int{brand};
  }
  // The catalogue's brand columns say the same.
  for (const PalTypeInfo& t : PalCatalogue) {
    const int pinClass = t.pinClass();
    const int n = pinClass == 0 ? t.typeNumber : t.typeNumber - 23;
    if (t.typeNumber >= 20 && t.typeNumber <= 23) continue;  // no menu code
    EXPECT_EQ(!BrandExcludes(1, static_cast<std::uint8_t>(pinClass), n), t.mmi) << t.name;
    EXPECT_EQ(!BrandExcludes(2, static_cast<std::uint8_t>(pinClass), n), t.nsStandard) << t.name;
  }
}

}  // namespace
}  // namespace kv

// The EPROM catalogue's derived tables and its lookup.
#include "catalogue/eprom_catalogue.hpp"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(EpromCatalogue, NameListIsInTypeNumberOrder) {
  for (const EpromTypeInfo& info : EpromCatalogue) {
    ASSERT_GE(info.typeNumber, 1);
    ASSERT_LE(info.typeNumber, EpromTypeNames.size());
    EXPECT_EQ(EpromTypeNames[info.typeNumber - 1u], info.name) << info.code;
    EXPECT_EQ(FindEpromType(info.typeNumber), &info) << info.code;
  }
  EXPECT_EQ(FindEpromType(0), nullptr);
  EXPECT_EQ(FindEpromType(20), nullptr);
}

}  // namespace
}  // namespace kv

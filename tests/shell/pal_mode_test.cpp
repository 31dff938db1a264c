// PAL mode through the main loop: type selection, the fuse map editor and the print as the menu
// runs them, and whole sessions against the simulated programmer.
#include <gtest/gtest.h>

#include <string>

#include "console/console.hpp"
#include "pal/fuse_map.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// From the banner into PAL mode.
constexpr std::string_view kToPal = " M\r";

TEST(PalMode, TypeSelectionShowsInTheStatusPanel) {
  TestMachine t;
  t.type(kToPal);
  t.type("T\rB7\r");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.row(1).substr(19, 6), "20L10 ");
  EXPECT_EQ(t.row(2).substr(19, 6), "40/80 ");
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "Pattern memory has been cleared");
  EXPECT_EQ(t.row(19).substr(34, 1), "T");
  EXPECT_EQ(t.m().transfer.RemainingCount, 256) << "preset before the command ran";

  TestMachine back;
  back.type(kToPal);
  back.type("T\rB7\rT\rA3\r");
  ASSERT_EQ(back.runProgram(), kScriptEndStatus);
  EXPECT_EQ(back.row(1).substr(19, 6), "12H6  ");
  EXPECT_EQ(back.row(2).substr(19, 6), "32/64 ");
}

}  // namespace
}  // namespace kv

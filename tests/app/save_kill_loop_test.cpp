// The built program killed at random moments of saves that write over a file in place
// (scripts/save-kill-loop.sh, which a user can run with a few hundred kills): no kill leaves a
// torn file, and every save cut off with a copy of the old contents kept is named at the next
// start.
#include <gtest/gtest.h>

#include <string>

#include "support/process.hpp"

namespace kv::test {
namespace {

TEST(SaveKillLoop, NoKillTearsASaveInPlace) {
  const CommandResult ran =
      RunShell("bash " + ShellQuote(KV_SOURCE_DIR "/scripts/save-kill-loop.sh") + " " +
               ShellQuote(KV_BINARY_PATH) + " 60");
  EXPECT_EQ(ran.status, 0) << ran.output;
  EXPECT_NE(ran.output.find("  torn files:                   0\n"), std::string::npos)
      << ran.output;
}

}  // namespace
}  // namespace kv::test

// The include check (cmake/check_includes.cmake) on small trees of the build's rooms, each with
// one file that tries a way round a wall, or one that keeps to the rules. The build runs the
// same check on the source tree as a test of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// Creates the parent directories first, since an ofstream makes none. Binary mode keeps each "\n"
// as written, and the temporary stream closes at the end of its statement, so the file is complete
// before a check reads it.
void WriteText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A tree with a directory for each room of `order` (entries "name directory below...", "|"
// between them) and a few headers to include.
void MakeTree(const fs::path& root, const std::string& order) {
  // An empty `order` makes no directories. For the last entry `end` is the size of the string, so
  // the next `start` lies past it and the loop ends.
  std::size_t start = 0;
  while (start < order.size()) {
    std::size_t end = order.find('|', start);
    if (end == std::string::npos) end = order.size();
    const std::string entry = order.substr(start, end - start);
    // The directory is the second word: in "link src/link core" the spaces are at 4 and 13, and
    // substr(5, 8) gives "src/link". An entry without rooms below it has no second space; the
    // count taken from npos is then huge, and substr stops at the end of the entry.
    const std::size_t name = entry.find(' ');
    const std::size_t directory = entry.find(' ', name + 1);
    fs::create_directories(root / entry.substr(name + 1, directory - name - 1));
    start = end + 1;
  }
  for (const char* header :
       {"src/core/machine.hpp", "src/link/serial_driver.hpp", "src/shell/program.hpp",
        "src/pal/fuse_map.hpp", "src/buffer/binary.hpp", "src/platform/clock.hpp",
        "src/platform/serial/uart.hpp", "src/platform/terminal/keys.hpp", "src/shell/menus.hpp"})
    WriteText(root / header, "#pragma once\n");
}

// The order holds spaces and "|", which the shell would split or take for pipes without the
// quotes. The -D definitions stand before -P because cmake hands a script only those given ahead
// of it. cmake prints its errors on stderr, so 2>&1 brings them into the output that the test
// searches.
CommandResult RunCheck(const fs::path& root, const std::string& order) {
  return RunShell(ShellQuote(KV_CMAKE_COMMAND) + " -DSOURCE_DIR=" + ShellQuote(root.string()) +
                  " -DROOM_ORDER=" + ShellQuote(order) + " -P " +
                  ShellQuote(std::string(KV_SOURCE_DIR) + "/cmake/check_includes.cmake") + " 2>&1");
}

struct IncludeCase {
  const char* what;
  // Relative to the root of the tree; a report has to name the file in this same form.
  const char* file;
  const char* text;
  const char* breach;  // what the check reports, nullptr when the file passes
};

// Each `breach` is matched as a part of the output, so it holds just the words that tell one kind
// of refusal from another.
const IncludeCase kCases[] = {
    {"a path beside the includer into the room beside it", "src/buffer/binary.cpp",
     "#include \"../link/serial_driver.hpp\"\n", "climbs with \"..\""},
    {"a path beside the includer into a room above it", "src/core/settings_block.cpp",
     "#include \"../shell/program.hpp\"\n", "climbs with \"..\""},
    {"a header that no source of its room includes", "src/core/only_a_header.hpp",
     "#pragma once\n#include \"shell/program.hpp\"\n",
     "src/shell/program.hpp is in room shell, which is not below core"},
    {"a room beside", "src/buffer/binary.cpp", "#include \"pal/fuse_map.hpp\"\n",
     "room pal, which is not below buffer"},
    {"a room above in angle brackets", "src/core/machine.cpp", "#include <shell/program.hpp>\n",
     "room shell, which is not below core"},
    {"a header of no room", "src/shell/menus.cpp", "#include \"nowhere/gone.hpp\"\n",
     "no header of a room by that name"},
    {"a file outside every room", "src/stray.cpp", "int stray;\n", "in no room"},
    {"a platform room inside the includer's directory, by a path beside it",
     "src/platform/clock.cpp", "#include \"serial/uart.hpp\"\n",
     "src/platform/serial/uart.hpp is in room platform/serial, which is not below platform"},
    {"one platform room beside another", "src/platform/serial/uart.cpp",
     "#include \"platform/terminal/keys.hpp\"\n",
     "src/platform/terminal/keys.hpp is in room platform/terminal, which is not below "
     "platform/serial"},
    {"downwards, its own room, beside it and the system's", "src/shell/menus.cpp",
     "#include \"shell/menus.hpp\"\n#include \"program.hpp\"\n#include \"core/machine.hpp\"\n"
     "#  include \"link/serial_driver.hpp\"\n#include <vector>\n#include <sys/ioctl.h>\n",
     nullptr},
    {"a platform room on the platform it stands in, and on its own headers both ways",
     "src/platform/serial/port_table.cpp",
     "#include \"platform/clock.hpp\"\n#include \"uart.hpp\"\n"
     "#include \"platform/serial/uart.hpp\"\n",
     nullptr},
};

TEST(Rooms, TheIncludeCheckFailsOnEveryWayRoundAWall) {
  for (const IncludeCase& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new tree for each case, so that no file of an earlier case can cause or hide a breach.
    TempDir tree;
    MakeTree(tree.path(), KV_ROOM_ORDER);
    WriteText(tree.path() / c.file, c.text);
    const CommandResult check = RunCheck(tree.path(), KV_ROOM_ORDER);
    // Handled before the searches below, because find() must not be given a null pointer.
    if (c.breach == nullptr) {
      EXPECT_EQ(check.status, 0) << check.output;
      continue;
    }
    EXPECT_NE(check.status, 0) << check.output;
    // A failing status alone could come from a script that did not run; the file's name and the
    // breach show that it failed for the expected reason.
    EXPECT_NE(check.output.find(std::string(c.file) + ": "), std::string::npos) << check.output;
    EXPECT_NE(check.output.find(c.breach), std::string::npos) << check.output;
  }
}

}  // namespace
}  // namespace kv::test

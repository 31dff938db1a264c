// The figures kv5136_line_rig prints for every operation ("operation characters=N
// seconds=S ..."), read back by the benchmark and the test that run it.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kv::test {

using RigFigures = std::map<std::string, double>;

// The fields of every line that begins with `word` and a blank ("operation", "idle", "exit").
inline std::vector<RigFigures> ParseRigLines(const std::string& output, const std::string& word) {
  std::vector<RigFigures> operations;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(word + " ", 0) != 0) continue;
    RigFigures f;
    std::istringstream fields(line.substr(word.size() + 1));
    for (std::string field; fields >> field;)
      if (const auto eq = field.find('='); eq != std::string::npos)
        f[field.substr(0, eq)] = std::stod(field.substr(eq + 1));
    operations.push_back(f);
  }
  return operations;
}

inline std::vector<RigFigures> ParseRigFigures(const std::string& output) {
  return ParseRigLines(output, "operation");
}

}  // namespace kv::test

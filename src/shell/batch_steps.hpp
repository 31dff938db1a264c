// The steps of a batch run (--batch STEP...): each step a command letter of the current mode's
// menu and the answers to its prompts, separated by blanks, exactly as typed with Enter after
// each ("T A11", "L I 0 FW.HEX", "W", "Z Y"). The option screens take the names of their
// choices instead of letters ("O FAST 9600 COM1"). Before anything runs, the steps are checked
// against the menus of the modes they pass through (M switches): a step that cannot be
// understood ends the run with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_block.hpp"

namespace kv {

// A step ready to be typed: its command letter, then the keys of each answer (each followed
// by Enter when it is typed).
struct PlannedStep {
  std::string text;         // the step's words, one blank between them
  char letter = 0;          // upper case
  Mode mode = Mode::Eprom;  // whose menu takes it
  std::vector<std::string> answers;
  // How many of them the command always asks for; those after them answer a question that
  // it asks only at times (I asks "REPLACE DEFAULTS (Y/N) ?" only when DEFAULT.SYS exists).
  std::size_t asked = 0;
};

struct BatchPlan {
  std::vector<PlannedStep> steps;
  std::string error;  // why a step cannot be understood; empty when every one can
};

// Checks the steps in order, from the menu of `mode` on, with the EPROM menu that `menuKind`
// gives (a T step of EPROM mode changes it for the steps after it).
BatchPlan PlanBatchSteps(const std::vector<std::string>& steps, Mode mode, std::uint8_t menuKind);

}  // namespace kv

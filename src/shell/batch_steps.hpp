// The steps of a batch run (--batch STEP...): each step a command letter of the current mode's
// menu and the answers to its prompts, separated by blanks, exactly as typed with Enter after
// each ("T A11", "L I 0 FW.HEX", "W", "Z Y"). The option screens take the names of their
// choices instead of letters ("O FAST 9600 COM1"); "M EPROM" and "M PAL" name the mode to be
// in. Before anything runs, every step is checked as the program will take it, following the
// mode, the types and the brand that the steps before it set: its letter against the menu,
// its answers for their form and range (hex fields, the window rules of A, type codes, the
// option screen's choices, file names, and for a load that its file can be read unless an
// earlier step saves it). A step that fails a check ends the run with status 2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/settings_block.hpp"

namespace kv {

class FileSystem;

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
  // An M step that names the mode the run is in already: nothing is typed.
  bool staysInMode = false;
};

struct BatchPlan {
  std::vector<PlannedStep> steps;
  std::string error;            // why a step cannot be understood; empty when every one can
  std::size_t refusedStep = 0;  // the step it names, counted from 0
};

// Where the run starts, as the settings that DEFAULT.SYS gives it stand.
struct PlanStart {
  Mode mode = Mode::Eprom;
  std::uint8_t epromType = kDefaultEpromType;
  std::uint8_t palBrand = 1;
  // Where the files of L steps are looked for; nullptr: a load's file is not looked for.
  FileSystem* files = nullptr;
};

// Checks the steps in order from `start` on.
BatchPlan PlanBatchSteps(const std::vector<std::string>& steps, const PlanStart& start);

}  // namespace kv

// The main loops of the two modes, each entered on its own: RunProgram runs them after the
// start-up, one after the other as the user switches modes; a test runs one to go on with a
// session where its script of keys ended, on the machine's state as that left it.
#pragma once

namespace kv {

class Machine;

// Clear the screen, derive what the mode needs from the settings and run the mode's menu and
// commands. Each returns when the user switches to the other mode (WorkMode is then set for
// it) and otherwise only by ending the program (ProgramEnd).
void EnterEpromMode(Machine& m);
void EnterPalMode(Machine& m);

}  // namespace kv

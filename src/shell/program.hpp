// The program from start-up to its end: the serial port scan, the banner, the settings, the
// data areas, and the main loop of the stored working mode, with the mode switch and the
// confirmed exit.
#pragma once

namespace kv {

class Machine;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoPort = 255;

// Runs the program on the machine and returns its exit status: 0 after a confirmed exit, 255
// when no serial port exists, or the status of whatever ended it (the break key: 130).
int RunProgram(Machine& m);

// Start-up up to (not including) the main loop, for tests: false when there is no port.
bool StartUp(Machine& m);
// The main loops; each returns when the user switches to the other mode (WorkMode is then
// set for it) and otherwise only by ending the program (ProgramEnd).
void EnterEpromMode(Machine& m);
void EnterPalMode(Machine& m);
// "Exit (Y/N) ?"; a yes ends the program.
void ConfirmExit(Machine& m);

}  // namespace kv

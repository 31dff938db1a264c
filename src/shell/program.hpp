// The program from start-up to its end: the serial port scan, the banner, the settings, the
// data areas, and the main loop of the stored working mode, with the mode switch and the
// confirmed exit. It runs on what the machine holds (terminal, ports, files) and opens,
// restores and closes none of it: that is the caller's, before and after.
#pragma once

namespace kv {

class Machine;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoPort = 255;

// Runs the program on the machine and returns its exit status: 0 after a confirmed exit, 255
// when no serial port exists, or the status of whatever ended it (the break key: 130). An
// ending (ProgramEnd) unwinds to here, and the screen as it then stood is handed to the
// terminal before the return.
int RunProgram(Machine& m);

}  // namespace kv

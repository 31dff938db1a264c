// The device operations (read, write, verify, blank check, copy, erase, security fuse) and
// their result report on rows 23-24.
#pragma once

namespace kv {

class Machine;

void ReadFromDevice(Machine& m);
void SendToDevice(Machine& m);
void RunDeviceCommand(Machine& m);
void ShowOperationResult(Machine& m);

}  // namespace kv

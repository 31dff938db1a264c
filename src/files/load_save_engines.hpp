// The load and save engines that the file commands of both modes run once the format and the
// file name are settled, and the showing of what a reader or writer reports.
#pragma once

#include "files/file_formats.hpp"

namespace kv {

class Machine;

// The report's texts on their rows of the message area from the message column, the upper
// row first.
void ShowFileReport(Machine& m, const FileReport& report);
// Closes the file that a reader read and shows its report.
void FinishLoad(Machine& m, const FileReport& report);

// For the open file, before the load: when it is longer than the FormatChoice entry's
// longestFile, shows "Data error or format mismatch", closes the file and returns true.
bool RefuseLongFile(Machine& m);
// Reads the open, non-empty file with the reader of the FormatChoice entry (of either mode's
// table), closes it and shows the reader's report; without a reader it only closes the file.
void LoadOpenedFile(Machine& m);
// Settles the block (a RemainingCount of 0 sets FullLength; a block ends at FFFF), opens or
// creates the named file, runs the writer of the FormatChoice entry and shows its report;
// without a writer it does nothing.
void SaveBlock(Machine& m);

}  // namespace kv

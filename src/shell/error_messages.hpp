// The program's error messages, gathered from the rooms that show them: what a batch run takes
// for a failed step when it stands in the message area (rows 23-24). The other texts that can
// stand there (result lines that end in OK, the ROM check-sum, the warnings of a PAL load and
// type selection, the questions) are no errors.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kv {

class Screen;

// The first error message of the table that stands on row 23 or 24, as it reads there (without
// its bell, line end and trailing blanks); nothing when none does.
std::optional<std::string_view> ErrorMessageOn(const Screen& screen);

// Every message of the table, as it reads on the screen (the documents quote them so).
std::vector<std::string_view> ErrorMessagesAsShown();

}  // namespace kv

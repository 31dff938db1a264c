// The table of error messages: each is found where the program shows it, the texts that are
// no errors are not.
#include "shell/error_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

// One text put on the screen and the message that the search must give back for it. The two can
// differ: "Error device : 1 3" is found as "Error device :", the fixed part without the numbers
// behind it, and "...  VERIFY ERROR  ..." as " ERROR" with its leading blank.
struct Shown {
  std::string text;  // as the program writes it, bell and line end included
  int row;
  int col;
  std::string found;  // the error message found; "" for none
};

TEST(ErrorMessages, TheMessageAreaTellsErrorsFromOtherTexts) {
  // Several texts contain or resemble one another, so the order and the case of a search matter.
  // "QF field error  !!" also contains "F field error  !!" and must still be reported with its Q,
  // and "Disk write error !!" must come back whole, not as the capital " ERROR" of the operation
  // results.
  const std::vector<Shown> cases = {
      // Errors, where their commands show them.
      {"\aFile not found !!\r\n", 23, 20, "File not found !!"},
      {"\aDisk full !!\r\n", 23, 20, "Disk full !!"},
      {"\aDisk write error !!\r\n", 23, 20, "Disk write error !!"},
      {"\aData error or format mismatch\r\n", 23, 20, "Data error or format mismatch"},
      {"\aData error or format mismatch\r\n", 24, 20, "Data error or format mismatch"},
      {"\aLoad address underflow\r\n", 23, 20, "Load address underflow"},
      {"\aCommunication time out !!\r\n", 23, 20, "Communication time out !!"},
      {"\aIllegal data to be received !!\r\n", 23, 20, "Illegal data to be received !!"},
      {"\aCommunication error !!\r\n", 23, 20, "Communication error !!"},
      {"\aRS232 not available\r\n", 23, 20, "RS232 not available"},
      {"Device not found !!\r\n", 23, 20, "Device not found !!"},
      {"Reverse insert on socket !!\r\n", 23, 20, "Reverse insert on socket !!"},
      {"Master device not found !!\r\n", 23, 20, "Master device not found !!"},
      {"Copyed device not found !!\r\n", 23, 20, "Copyed device not found !!"},
      {"...  VERIFY ERROR  ...  ", 23, 20, " ERROR"},
      {"...  BURN SECURITY FUSE ERROR  ...  ", 23, 20, " ERROR"},
      {"\aError device : 1 3", 24, 20, "Error device :"},
      {"\aInput line :7    product line :12", 24, 20, "Input line :"},
      {"\aUnknown result code 42 !!\r\n", 23, 20, "Unknown result code"},
      {"\aAddress out of range or conflict\r\n", 23, 20, "Address out of range or conflict"},
      {"\aLength out of range or conflict\r\n", 23, 20, "Length out of range or conflict"},
      {"\aPrinter not ready !!", 23, 20, "Printer not ready !!"},
      {"Invalid type number for current brand !!", 23, 20,
       "Invalid type number for current brand !!"},
      {"C field error  !!         ", 24, 20, "C field error  !!"},
      {"F field error  !!         ", 24, 20, "F field error  !!"},
      {"L field error  !!         ", 24, 20, "L field error  !!"},
      {"QF field error  !!        ", 24, 20, "QF field error  !!"},
      {"JEDEC check sum error  !! ", 24, 20, "JEDEC check sum error  !!"},
      // No errors.
      {"...  WRITE OK  ...  ", 23, 20, ""},
      {"ROM check-sum :3F2A", 24, 20, ""},
      {"***  New type created  ***", 23, 20, ""},
      {"Type number is unrecognized, remains unchanged.", 23, 20, ""},
      {"Warning: Loading data must be the current type's data.", 23, 20, ""},
      {"Warning: Pattern memory will be cleared after selection", 23, 12, ""},
      {"Pattern memory has been cleared", 23, 20, ""},
      {"REPLACE DEFAULTS (Y/N) ?", 23, 20, ""},
      {"-- Set programming length -- ", 23, 20, ""},
      {"-- Wait to receive data --", 23, 20, ""},
      // Only rows 23 and 24 count.
      {"\aFile not found !!\r\n", 22, 20, ""},
  };
  // Each case gets its own machine, because a text left in row 23 or 24 by the case before could
  // be found instead. The last case depends on this: its error stands in row 22 and nothing may be
  // found.
  for (const Shown& c : cases) {
    test::TestMachine t;
    PutText(t.m(), c.text, c.row, c.col, kAttrNormal);
    // The search sees only the screen, so the bell and the line end given to PutText must not turn
    // up in the result.
    const auto found = ErrorMessageOn(t.m().screen);
    // No result is turned into "", which lets both kinds of case share one comparison.
    EXPECT_EQ(found ? std::string(*found) : "", c.found) << c.text;
  }
}

}  // namespace
}  // namespace kv

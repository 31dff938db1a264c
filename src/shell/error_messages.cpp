// The table of error messages and the look for them in the message area.
#include "shell/error_messages.hpp"

#include <array>
#include <string>

#include "console/fields.hpp"
#include "console/printer_output.hpp"
#include "core/screen_areas.hpp"
#include "devices/programming_window.hpp"
#include "files/file_layer.hpp"
#include "link/device_operations.hpp"
#include "pal/jedec.hpp"
#include "platform/terminal/screen.hpp"

namespace kv {

namespace {

// By room, each message as it is shown. The buffer print refuses an end address below its
// start with the same kAddressError as the programming window. A JEDEC check sum error
// leaves the map as loaded, but it is not the map the file meant: an error too.
constexpr std::array<std::string_view, 26> kErrorMessages = {
    // The file layer, both modes.
    kFileNotFound,
    kDiskFull,
    kDiskWriteError,
    kDataError,
    kLoadUnderflow,
    // The link's failures, then the programmer's reports of a failed operation.
    LinkStatusMessage[1],
    LinkStatusMessage[3],
    LinkStatusMessage[4],
    LinkStatusMessage[5],
    FailureMessage[0],
    FailureMessage[1],
    FailureMessage[2],
    FailureMessage[3],
    kFailedOutcome,
    kErrorDeviceReport,
    kInputLineReport,
    kUnknownResultReport,
    // Refused values of the programming window and the buffer print.
    kAddressError,
    kLengthError,
    // The printer.
    kPrinterNotReady,
    // The JEDEC reader.
    kInvalidForBrand,
    kCFieldError,
    kFFieldError,
    kLFieldError,
    kQFFieldError,
    kChecksumError,
};

// A message as it reads on the screen: without the bell before it, the line end and the
// blanks after it (" ERROR  " is found as " ERROR").
std::string_view Visible(std::string_view message) {
  while (!message.empty() && message.front() == '\a') message.remove_prefix(1);
  while (!message.empty() &&
         (message.back() == '\r' || message.back() == '\n' || message.back() == ' '))
    message.remove_suffix(1);
  return message;
}

}  // namespace

std::optional<std::string_view> ErrorMessageOn(const Screen& screen) {
  const std::array<std::string, 2> rows = {screen.rowText(kMessageAreaTop),
                                           screen.rowText(kMessageAreaBottom)};
  auto standsThere = [&rows](std::string_view message) {
    const std::string_view text = Visible(message);
    for (const std::string& row : rows)
      if (row.find(text) != std::string::npos) return true;
    return false;
  };
  // The longest that stands there: "QF field error  !!" holds "F field error  !!".
  std::optional<std::string_view> found;
  for (std::string_view message : kErrorMessages)
    if (standsThere(message) && (!found || Visible(message).size() > found->size()))
      found = Visible(message);
  return found;
}

std::vector<std::string_view> ErrorMessagesAsShown() {
  std::vector<std::string_view> shown;
  shown.reserve(kErrorMessages.size());
  for (std::string_view message : kErrorMessages) shown.push_back(Visible(message));
  return shown;
}

}  // namespace kv

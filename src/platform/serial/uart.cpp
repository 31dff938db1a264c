// The 8250 register model.
#include "platform/serial/uart.hpp"

namespace kv {

void Uart8250::writeRegister(std::uint8_t offset, std::uint8_t value) {
  using namespace uart;
  // Taken before the switch, so in the LCR case it still holds the state from before the write.
  const bool dlab = (lcr_ & LCR_DLAB) != 0;
  switch (offset) {
    case THR:
      // With DLAB set, each write replaces one half of the divisor and keeps the other, so the
      // halves may come in either order.
      if (dlab)
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      else
        line_->transmit(value);
      break;
    case IER:
      if (dlab)
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
      else
        ier_ = value;
      break;
    case LCR: {
      const bool wasDlab = dlab;
      lcr_ = value;
      // The line hears of a new rate only as DLAB falls, once both halves are in: divisor 12 with
      // 0x0A written here gives 9600 baud, 7O1.
      if (wasDlab && (value & LCR_DLAB) == 0) line_->configure(LineFormat{divisor_, value});
      break;
    }
    case MCR:
      mcr_ = value;
      line_->setModemControl((value & MCR_DTR) != 0, (value & MCR_RTS) != 0);
      break;
    default:
      break;
  }
}

std::uint8_t Uart8250::readRegister(std::uint8_t offset) {
  using namespace uart;
  const bool dlab = (lcr_ & LCR_DLAB) != 0;
  switch (offset) {
    case RBR:
      return dlab ? static_cast<std::uint8_t>(divisor_ & 0xFF) : line_->receive();
    case IER:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case LCR:
      return lcr_;
    case MCR:
      return mcr_;
    case LSR:
      return line_->lineStatus();
    case MSR:
      return line_->modemStatus();
    default:
      // Offsets without a case, such as 2, read as all ones.
      return 0xFF;
  }
}

}  // namespace kv

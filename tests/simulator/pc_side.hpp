// The PC's side of the programmer link, written straight on a SerialLine for the simulator's
// tests: the per-character handshake as the serial driver does it (RTS, wait for DSR, the
// character, drop the line, wait for DSR to drop), the records (":" and hex pairs, checksum),
// and whole exchanges. Every wait polls and lets a small fixed step of virtual time pass, so
// that paced characters can be timed closely; a bounded wait gives up after a second, an
// "announced" one after five seconds (standing in for the user's Esc).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/serial/uart.hpp"

namespace kv::test {

enum class PcResult { Ok, TimeOut, LineError, IllegalData, NoAnswer };
const char* ToString(PcResult r);

struct PcRecord {
  std::uint8_t type = 0;
  std::uint16_t address = 0;
  std::vector<std::uint8_t> data;
};

// What one exchange brought.
struct PcExchange {
  PcResult link = PcResult::Ok;
  std::vector<std::uint8_t> reply;       // the reply's data bytes
  std::vector<std::uint8_t> data;        // what a READ delivered, in order
  std::vector<std::uint16_t> addresses;  // of the READ's data records
  std::string skipped;                   // characters the PC skipped while hunting for ":"
  std::string wire;                      // every character received, as received

  std::uint8_t resultCode() const { return reply.empty() ? 0xEE : reply[0]; }
  // EPROM form.
  std::uint8_t failedDevices() const { return reply.size() > 1 ? reply[1] : 0; }
  std::uint16_t checksum() const;
  // PAL form.
  std::uint8_t inputLine() const { return reply.size() > 1 ? reply[1] : 0; }
  std::uint8_t productLine() const { return reply.size() > 2 ? reply[2] : 0; }
};

class PcSide {
 public:
  PcSide(SerialLine& line, VirtualClock& clock, Duration step = std::chrono::microseconds(10))
      : line_(line), clock_(clock), step_(step) {}

  // SerialInit: the divisor and frame, a flush, the lines off.
  void init(std::uint16_t divisor = 12, std::uint8_t lineControl = 0x0A);

  PcResult send(std::uint8_t ch, bool announced = false);
  PcResult receive(std::uint8_t& ch, bool announced = false);

  // Sends ":" and the record with its checksum.
  PcResult sendRecord(const PcRecord& record, bool announced = false);
  // Hunts for ":" and takes a record; a bad checksum or type is IllegalData.
  PcResult receiveRecord(PcRecord& record, bool announced, std::string* skipped = nullptr);

  // One whole EPROM or PAL exchange, as the device operations run it. `data` goes to the
  // device for WRITE and VERIFY (in records of 128 from `address` on).
  PcExchange eprom(std::uint8_t type, std::uint8_t operation, std::uint16_t address,
                   std::uint16_t length, const std::vector<std::uint8_t>& data = {},
                   std::uint8_t algorithm = 3);
  PcExchange pal(std::uint8_t type, std::uint8_t operation,
                 const std::vector<std::uint8_t>& data = {}, std::uint8_t brand = 1);

  // How often the PC saw a parity error together with a character.
  int parityErrorsTaken() const { return parityErrors_; }

 private:
  bool wait(std::uint8_t (SerialLine::*reg)(), std::uint8_t mask, std::uint8_t wanted,
            bool announced);
  PcResult fail(PcResult r);
  PcExchange exchange(const PcRecord& request, bool sendsData, bool readsData,
                      std::size_t replyLength, std::uint16_t address,
                      const std::vector<std::uint8_t>& data);

  SerialLine& line_;
  VirtualClock& clock_;
  Duration step_;
  std::string* wire_ = nullptr;
  int parityErrors_ = 0;
};

}  // namespace kv::test

// The simulated KV5136 programmer: the device at the other end of the serial line, as a
// `SerialLine` backend of the UART. It sees only the line — the PC's DTR and RTS, the frame the
// PC's UART is set to, the characters the PC sends — and answers through DSR and the
// characters the PC receives. It never looks at the program's state.
//
// Each character passes under the programmer's handshake. PC to device: the PC raises RTS, the
// device raises DSR when it can take a character, the PC writes it and drops RTS, and the
// device drops DSR once it has the character. Device to PC: the PC raises RTS, the device
// raises DSR when it has a character, the PC swaps RTS for DTR, the device sends the character
// while DTR is on, the PC reads it and drops DTR, and the device drops DSR. The device knows
// from the exchange whether it expects to receive or to send.
//
// Everything runs on the caller's thread: the device moves on each time the PC touches a
// register, and by the clock (character times when paced, the device's working time, its
// give-up time). Without pacing a character passes at once.
//
// What it shares with the PC's side are the facts of the protocol, the wire and the devices,
// each written once, and nothing else (its library reaches only catalogue/, what the platform's
// rooms share, and its serial and files rooms): the record types and the 128-byte data limit
// (catalogue/record_types.hpp), the operation and result codes (catalogue/operation_codes.hpp),
// the baud rates (catalogue/baud_rates.hpp), the EPROM types and their sizes
// (catalogue/eprom_catalogue.hpp), the PAL types and the shapes of their pin classes
// (catalogue/pal_catalogue.hpp), the UART's registers, frames and character time
// (platform/serial/uart.hpp), and the clock and files of the platform. Everything it does with
// them is its own: it cuts, checks and builds the records and keeps the handshake with code of
// its own, so that the link is tried against a second reading of the protocol rather than
// against itself.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/serial/uart.hpp"
#include "simulator/scenario.hpp"
#include "simulator/simulated_chips.hpp"

namespace kv {

// How fast the simulated line runs: at once, or every character taking its wire time.
enum class SimulatorPace { Fast, Wire };

struct SimulatorOptions {
  Scenario scenario;
  // Where the chips' contents are kept between runs: a file per socket, read when the device
  // starts and written after every operation that changed a chip. None: nothing is kept.
  std::optional<std::filesystem::path> stateDir;
  // Wire: every character takes its time on the line at the PC's baud rate (10 bits).
  SimulatorPace pace = SimulatorPace::Fast;
  // Told when a kept chip cannot be read (a file that is not a regular one, or not of its
  // chip's size; the chip then starts as the scenario has it) or written.
  std::function<void(const std::string&)> reportStateError;
};

class SimulatedProgrammer final : public SerialLine {
 public:
  // The clock must outlive the device.
  SimulatedProgrammer(Clock& clock, SimulatorOptions options);

  void configure(LineFormat format) override;
  void setModemControl(bool dtr, bool rts) override;
  std::uint8_t modemStatus() override;
  std::uint8_t lineStatus() override;
  std::uint8_t receive() override;
  void transmit(std::uint8_t ch) override;
  // The device's own timetable: when the next character arrives, when it has finished working,
  // when it gives up a stalled exchange.
  std::optional<TimePoint> nextChange() const override;

  // The chips, for tests and demonstrations; nullptr for an empty socket. Sockets 1-8.
  const EpromChip* eprom(int socket) const;
  const PalChip* pal() const;
  // The number of requests the device has begun to receive.
  int operations() const { return operationCount_; }
  // What went wrong when the chips' state was last read or written; empty when all went well.
  const std::string& stateError() const { return stateError_; }

 private:
  // A character the device sends, with what the line does to it.
  struct OutChar {
    std::uint8_t ch = 0;
    bool parityError = false;   // arrives with a flipped bit and PE
    bool framingError = false;  // lost; only FE arrives
    bool stallBefore = false;   // the device stops before this character
    bool stickDsr = false;      // after this character DSR stays on
  };
  // A character on its way across the wire.
  struct InFlight {
    OutChar c;
    TimePoint arrival{};
    bool garbled = false;  // the two ends disagree about the frame or the rate
    bool discard = false;  // the device takes it but does not read it
  };
  // Where the device is in one character's handshake.
  enum class Phase { Idle, ReadyToTake, Taking, ReadyToGive, Giving, Stalled };
  // Where the device is in the exchange.
  enum class Exchange { AwaitRequest, ReceivingData, Answering };

  void advance();
  // One change of the device's side that the time and the PC's lines call for; false when
  // there is none.
  bool step();
  void deliverToPc();
  bool exchangeGivenUp(TimePoint now) const;
  // The steps of the handshake's phases.
  bool leaveIdle(TimePoint now);
  bool takeArrived(TimePoint now);
  bool give(TimePoint now);
  bool endGiving(TimePoint now);
  bool frameMatches() const;
  Duration characterTime() const;
  // When a character that the PC starts now has crossed the wire.
  TimePoint arrivalOfNext(TimePoint now) const;

  // The receiving side.
  void take(const InFlight& in);
  void feed(std::uint8_t ch);
  void recordComplete();
  void unreadable();
  void startRequest(const std::vector<std::uint8_t>& record);
  void finishExchange();
  std::optional<FaultSpec> receiveFault(FaultKind kind, int character);

  // The sending side.
  struct OutRecord {
    std::vector<std::uint8_t> bytes;  // length, address, type, data, checksum
    FaultPlace place = FaultPlace::Reply;
    int number = 0;  // data records: from 1
  };
  void answer(const WorkOutcome& outcome, bool palForm, std::uint16_t dataAddress);
  // Puts the records, as characters with the scenario's faults on them, in the output.
  void queue(const std::vector<OutRecord>& records);
  struct RecordFaults;
  // The faults that fall on `r`, each used once unless it falls every time; those that change
  // the record's bytes are made in `bytes`.
  RecordFaults takeRecordFaults(const OutRecord& r, std::vector<std::uint8_t>& bytes);
  bool takeFault(const FaultSpec& f, FaultPlace place, int number, int operation);

  // Resets the exchange: the device waits for a new request.
  void resetExchange();

  void loadState();
  void saveState(const WorkOutcome& outcome);
  void reportState(const std::string& error);

  Clock& clock_;
  Scenario scenario_;
  std::optional<std::filesystem::path> stateDir_;
  SimulatorPace pace_;
  std::function<void(const std::string&)> reportStateError_;
  std::vector<bool> faultUsed_;

  EpromSockets sockets_;
  std::optional<PalChip> palSocket_;

  // The PC's side of the line.
  LineFormat pcFormat_{};
  bool dtr_ = false;
  bool rts_ = false;
  std::uint8_t rbr_ = 0;
  bool dataReady_ = false;
  std::uint8_t lsrErrors_ = 0;

  // The device's side of the line.
  Phase phase_ = Phase::Idle;
  bool dsr_ = false;
  bool dsrStuck_ = false;
  std::optional<InFlight> toDevice_;
  std::optional<InFlight> toPc_;
  bool toPcDelivered_ = false;
  TimePoint wireFree_{};
  TimePoint busyUntil_{};
  TimePoint lastActivity_{};

  // The exchange.
  Exchange exchange_ = Exchange::AwaitRequest;
  int operationCount_ = 0;
  bool inRecord_ = false;
  int recordCharacter_ = 0;  // characters of the current record taken, ":" included
  int recordsReceived_ = 0;  // records after the request
  std::vector<std::uint8_t> record_;
  int highNibble_ = -1;
  bool palRequest_ = false;
  EpromRequest epromRequest_;
  PalRequest palRequestData_;
  std::vector<ReceivedData> received_;
  std::vector<OutChar> output_;
  std::size_t outputNext_ = 0;
  bool discardInput_ = false;

  std::string stateError_;
};

}  // namespace kv

/*
 * Plays the device side of the resident loader. OnReceive passes bytes to Take, which collects
 * CR-ended lines and sends each to OnApplicationLine while the application runs, or to OnFrame
 * once the loader owns the line. OnFrame checks the frame's form and checksum, applies the fault
 * switches in a fixed order (silence, refusal, lost reply), logs the command and hands it to
 * Execute. Execute changes the flash image and answers through Reply. A "V" frame switches back to
 * the application but leaves restartPending_ set, so the restart hook runs only at the next byte
 * or at close, after the answer has left at the loader's rate.
 */
#include "sim/loader/resident_loader.h"

#include <cstdio>

namespace tarn::sim {

namespace {

constexpr size_t kMaxLine = 1024;  // longer input without CR is noise and is dropped
// A frame is the letter, the payload, '.', then four hex checksum digits, so the shortest frame
// has six characters.
constexpr size_t kChecksumDigits = 4;
constexpr char kChecksumMarker = '.';
constexpr size_t kMaxPayload = 512;

// The loader's own check of a frame: letter, payload and "." summed modulo 65535.
uint32_t FrameChecksum(char letter, std::string_view payload) {
  // Example: letter 'g' with an empty payload sums 103 and 46 to 149 (0x95), so the frame "g.0095"
  // passes.
  uint32_t sum = static_cast<uint8_t>(letter) + static_cast<uint8_t>(kChecksumMarker);
  for (char c : payload) sum += static_cast<uint8_t>(c);
  return sum % 65535;
}
constexpr const char* kBootLine = "boot RRMM";

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads all of text as hex; false when it is empty or holds anything else.
bool ParseHex(std::string_view text, uint32_t* value) {
  // At most eight digits, so the value always fits in 32 bits; each digit may be upper or lower
  // case.
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    if (Hex(c) < 0) return false;
    v = v * 16 + static_cast<uint32_t>(Hex(c));
  }
  *value = v;
  return true;
}

}  // namespace

ResidentLoader::ResidentLoader() : flash_(kFlashBytes, 0xFF) {}

int32_t ResidentLoader::DeviceBaud() const {
  // The application side always answers at 9600. The loader rate holds while the loader has the
  // line, including the gap between the "V" answer and the restart, so that answer leaves at the
  // loader's rate.
  return state_ == State::kApplication && !restartPending_ ? 9600 : loaderBaud_;
}

void ResidentLoader::Fill(uint32_t from, uint32_t to, uint8_t value) {
  // Addresses at or past kFlashBytes are skipped, so a range running off the end is clipped.
  for (uint32_t a = from; a < to && a < kFlashBytes; ++a) flash_[a] = value;
}

uint16_t ResidentLoader::Word(uint32_t address) const {
  return static_cast<uint16_t>(flash_[address] | flash_[address + 1] << 8);
}

void ResidentLoader::OnReceive(std::string_view bytes, Line& line) {
  // A pending restart completes before this byte is looked at, even when the loader is silent.
  FinishRestart();
  if (silent_) return;
  for (char c : bytes) Take(c, line);
}

void ResidentLoader::OnClose(Line& line) {
  (void)line;
  FinishRestart();
  pending_.clear();
}

void ResidentLoader::FinishRestart() {
  if (!restartPending_) return;
  restartPending_ = false;
  if (restartHook_) restartHook_();
}

void ResidentLoader::Take(char c, Line& line) {
  if (state_ == State::kWaiting) {
    // Waiting for a connection: CR is answered "$", "P" is accepted with "#".
    if (c == '\r') Reply(line, "$", times_.commandMs);
    // While waiting, every byte other than CR and 'P' is ignored; 'P' also clears partial input so
    // the first frame starts empty.
    if (c == 'P') {
      state_ = State::kConnected;
      pending_.clear();
      Reply(line, "#", times_.commandMs);
    }
    return;
  }
  if (c != '\r') {
    // A LF with nothing collected yet, as after CR LF, is dropped; a LF inside a line stays part
    // of it.
    if (c == '\n' && pending_.empty()) return;
    pending_ += c;
    // Overlong input is discarded whole and collection starts again from empty.
    if (pending_.size() > kMaxLine) pending_.clear();
    return;
  }
  if (state_ == State::kApplication) {
    OnApplicationLine(line);
  } else {
    OnFrame(line);
  }
  pending_.clear();
}

void ResidentLoader::OnApplicationLine(Line& line) {
  // The bare application answers nothing but the boot request.
  if (pending_.find(kBootLine) != std::string::npos) BootRequest(line);
}

// Only kAccept changes the state; the other answers leave the application running.
void ResidentLoader::BootRequest(Line& line) {
  switch (bootAnswer_) {
    case BootAnswer::kAccept:
      Reply(line, "OK\r\n", times_.commandMs);
      state_ = State::kWaiting;
      pending_.clear();
      break;
    case BootAnswer::kError:
      Reply(line, "ERROR\r\n>", times_.commandMs);
      break;
    case BootAnswer::kMissing:
      Reply(line, "TarnBSL MISSING\r\n>", times_.commandMs);
      break;
    case BootAnswer::kQuestion:
      Reply(line, "?\r\n", times_.commandMs);
      break;
  }
}

void ResidentLoader::OnFrame(Line& line) {
  // CR alone, or text that is no frame: the loader is already connected and does not know it.
  const size_t n = pending_.size();
  // Example: "g.0095" has n = 6 and pending_[1] is '.', so it is taken as a frame; anything
  // shorter or without the marker there gets "?".
  if (n < 1 + 1 + kChecksumDigits || pending_[n - 1 - kChecksumDigits] != kChecksumMarker) {
    Reply(line, "?\r", times_.commandMs);
    return;
  }
  uint32_t checksum = 0;
  // The payload is everything between the letter and the marker: n minus the letter, the marker
  // and four digits.
  const Command command{pending_[0], pending_.substr(1, n - 2 - kChecksumDigits)};
  // A frame failing any of these checks counts as bad and is answered "-"; it is not counted
  // toward the per-letter counts the fault switches use.
  if (!ParseHex(std::string_view(pending_).substr(n - kChecksumDigits), &checksum) ||
      checksum != FrameChecksum(command.letter, command.payload) ||
      command.payload.size() > kMaxPayload) {
    ++badFrames_;
    Reply(line, "-\r", times_.commandMs);
    return;
  }
  // Counts start at 1 per letter and run from creation, across sessions; silence is checked before
  // refusal, and both before the lost-reply switch.
  const int count = ++counts_[command.letter];
  if (silentAt_.first == command.letter && count >= silentAt_.second) {
    silent_ = true;
    return;
  }
  auto refusal = refusals_.find(command.letter);
  if (refusal != refusals_.end() && refusal->second.first == count) {
    Reply(line, refusal->second.second + "\r", times_.commandMs);
    return;
  }
  auto drop = drops_.find(command.letter);
  // dropNext_ is set only around this Execute call, so only this command's reply is lost while its
  // effect on flash stays.
  dropNext_ = drop != drops_.end() && drop->second == count;
  commands_.push_back(command);
  Execute(command, line);
  dropNext_ = false;
}

void ResidentLoader::Execute(const Command& command, Line& line) {
  const std::string& payload = command.payload;
  uint32_t value = 0;
  switch (command.letter) {
    case 'g': {
      char text[24];
      // Example: the default version 21 answers "+21+\r".
      std::snprintf(text, sizeof text, "+%d+\r", version_);
      Reply(line, text, times_.commandMs);
      return;
    }
    case '@':
      // A bad address leaves the switch through break to the shared "-" answer.
      if (!ParseHex(payload, &value) || value >= kFlashBytes) break;
      address_ = value;
      Reply(line, "+\r", times_.commandMs);
      return;
    case 'X': {
      if (!ParseHex(payload, &value) || value >= kFlashBytes) break;
      // Below kInfoEnd an information segment is erased (64 bytes by default), otherwise a
      // 512-byte main segment. Example: "X" at 0x1234 with 64-byte segments erases 0x1200 up to
      // 0x123F.
      const uint32_t size = value < kInfoEnd ? infoSegmentBytes_ : kMainSegmentBytes;
      const uint32_t start = value - value % size;
      Fill(start, start + size, 0xFF);
      erased_.push_back(value);
      Reply(line, "+\r", times_.eraseMs);
      return;
    }
    case 'W': {
      // Every four hex digits form one word, stored low byte first, so the payload must hold whole
      // words and its size/2 bytes must fit from address_.
      if (payload.size() % 4 != 0 || address_ + payload.size() / 2 > kFlashBytes) break;
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < payload.size(); i += 4) {
        uint32_t word = 0;
        // A bad digit answers "-" at once, without delay; nothing has been written yet because the
        // bytes are collected first.
        if (!ParseHex(std::string_view(payload).substr(i, 4), &word)) return Reply(line, "-\r", 0);
        bytes.push_back(static_cast<uint8_t>(word & 0xFF));
        bytes.push_back(static_cast<uint8_t>(word >> 8));
      }
      // Programming flash only clears bits: a block written over old data shows it.
      for (uint8_t b : bytes) flash_[address_++] &= b;
      // address_ now points just past the block, so the next "W" continues there without a new
      // "@".
      Reply(line, "+\r", times_.writeMs);
      return;
    }
    case 'V': {
      // Exactly 16 words, written low byte first from kVectorTable on.
      if (payload.size() != 64) break;
      for (uint32_t i = 0; i < 16; ++i) {
        uint32_t word = 0;
        if (!ParseHex(std::string_view(payload).substr(i * 4, 4), &word)) {
          return Reply(line, "-\r", 0);
        }
        flash_[kVectorTable + 2 * i] = static_cast<uint8_t>(word & 0xFF);
        flash_[kVectorTable + 2 * i + 1] = static_cast<uint8_t>(word >> 8);
      }
      // This answer has no CR.
      Reply(line, "+", times_.commandMs);
      // The new firmware starts once the answer is out.
      state_ = State::kApplication;
      restartPending_ = true;
      ++restarts_;
      return;
    }
    default:
      // An unknown letter still counts toward the per-letter counts and is recorded in commands_.
      Reply(line, "?\r", times_.commandMs);
      return;
  }
  Reply(line, "-\r", times_.commandMs);
}

void ResidentLoader::Reply(Line& line, const std::string& text, uint32_t delayMs) {
  if (dropNext_) return;
  line.Send(text, delayMs);
}

}  // namespace tarn::sim

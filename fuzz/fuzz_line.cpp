/*
 * Builds the shared fuzz line. The input is split into operation, flags and answers, an
 * AnswerDevice replies with those answers command by command, and FuzzSession attaches it to the
 * memory backend before opening the link.
 */
#include "fuzz_line.h"

#include <cstdlib>

namespace tarn::fuzz {

ErrorLog& FuzzLog() {
  static const char* path = std::getenv("TARN_FUZZ_LOG");
  static ErrorLog log(path ? path : "/dev/null", kLogBytes, false);
  return log;
}

bool SplitInput(const uint8_t* data, size_t size, FuzzInput* out) {
  if (size < 2) return false;
  out->operation = data[0];
  out->flags = data[1];
  out->answers.clear();
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  for (;;) {
    // With no separator left, cut is npos and the whole rest becomes the last answer, so a
    // trailing separator yields a final empty answer, that is silence.
    const size_t cut = rest.find(kAnswerSeparator);
    out->answers.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return true;
}

void AnswerDevice::OnReceive(std::string_view bytes, sim::Line& line) {
  // Bytes gather across writes until a terminator arrives, since the host may send one command in
  // several pieces.
  pending_ += bytes;
  const bool complete = pending_.find('\r') != std::string::npos ||
                        pending_.find('!') != std::string::npos ||
                        pending_.find("+++") != std::string::npos;
  if (!complete) {
    // Wake characters and other stray bytes never make a command.
    if (pending_.find_first_not_of('|') == std::string::npos) pending_.clear();
    return;
  }
  pending_.clear();
  if (answers_.empty()) return;
  line.Send(answers_[next_ % answers_.size()]);
  ++next_;
}

FuzzSession::FuzzSession(const FuzzInput& in) : device(in.answers) {
  backend.Attach(kFuzzPort, &device);
  if (InitDeviceLink(link, &FuzzLog()) != 1) return;
  link.backend = &backend;
  ready_ = TSOpen(link, kFuzzPort, kDefaultBaud) == 1;
}

void FuzzSession::Connected(uint8_t flags) {
  CopyText(link.request.portName, kFuzzPort);
  link.request.linkKind = (flags & 0x01) ? kLinkRadio : kLinkSerial;
  link.request.baudCode = kBaudCode9600;
}

}  // namespace tarn::fuzz

// The one framed exchange with the loader: flush, write the frame, wait for the reply terminator,
// read the reply, judge it. Each call is one attempt; the operations own the retries.
#include <cstring>
#include <string_view>

#include "host_link/result_codes.h"
#include "host_link/timing.h"
#include "loader/bsl_frame.h"
#include "loader/engine_log.h"
#include "loader/host_bsl.h"

namespace tarn {

namespace {

constexpr uint32_t kReplyTimeoutMs = 1000;

// Names the command and, where it has one, the address, so that a failed block can be found in
// the log.
void LogFailedExchange(HostBSL& link, char letter, int32_t address, int rc, uint32_t elapsed) {
  if (address == kNoAddress) {
    EngineLog(link, kLogVerbose, "BSLCommand '%c' failed with error %d (%u ms)", letter, rc,
              elapsed);
  } else {
    EngineLog(link, kLogVerbose, "BSLCommand '%c' at %05X failed with error %d (%u ms)", letter,
              static_cast<unsigned>(address), rc, elapsed);
  }
}

int Exchange(HostBSL& link, char letter, std::string_view payload, char terminator, char* reply,
             uint32_t* elapsedMs, int32_t address) {
  if (!link.connected) return kNoAnswer;
  if (!link.commandBuffer) return kOutOfMemory;
  const size_t frameLength = BuildBSLFrame(letter, payload, link.commandBuffer.get());
  if (frameLength == 0) return kBadArgument;

  const uint32_t start = MsTick();
  reply[0] = '\0';
  TSFlush(link, FlushMode::kDiscardInput);
  size_t count = 0;
  size_t written = 0;
  int rc = TSWrite(link, link.commandBuffer.get(), frameLength, &written);
  if (rc >= 0 && written != frameLength) rc = kNoAnswer;
  if (rc < 0) {
    EngineLog(link, kLogFailures, "BSLCommand got unexpected response (%d) from TCommWrite", rc);
  } else if ((rc = TSWait(link, kReplyTimeoutMs, terminator)) < 0) {
    // A time-out (0) is no error: whatever came is read and judged.
    EngineLog(link, kLogFailures, "BSLCommand got unexpected response (%d) from TCommWait", rc);
  } else if ((rc = TSRead(link, reply, kBSLReplyMax, &count)) < 0) {
    EngineLog(link, kLogFailures, "BSLCommand got unexpected response (%d) from TCommRead", rc);
  } else {
    reply[count] = '\0';
    rc = ClassifyBSLReply(reply, count);
  }
  const uint32_t elapsed = ElapsedMs(start);
  if (elapsedMs != nullptr) *elapsedMs = elapsed;
  if (rc < 0) LogFailedExchange(link, letter, address, rc, elapsed);
  return rc;
}

}  // namespace

int BSLCommand(HostBSL& link, char letter, const char* payload, size_t length, char terminator,
               char* reply, uint32_t* elapsedMs, int32_t address) {
  if (reply == nullptr) return kMissingArgument;
  if (payload == nullptr && (letter != 'g' || length != 0)) return kMissingArgument;
  if (length > kBSLMaxPayload) return kBadArgument;
  return Exchange(link, letter, std::string_view(payload == nullptr ? "" : payload, length),
                  terminator, reply, elapsedMs, address);
}

int BSLCommandWords(HostBSL& link, char letter, const uint32_t* values, size_t count,
                    char terminator, char* reply, uint32_t* elapsedMs, bool extended,
                    int32_t address) {
  if (reply == nullptr || (values == nullptr && count != 0)) return kMissingArgument;
  char payload[kBSLMaxPayload + 1];
  const int length = FormatBSLWords(values, count, extended, payload);
  if (length < 0) return length;
  return Exchange(link, letter, std::string_view(payload, static_cast<size_t>(length)), terminator,
                  reply, elapsedMs, address);
}

}  // namespace tarn

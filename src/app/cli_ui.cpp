/*
 * CliUi shows the update on the terminal. On a terminal, status and progress keep redrawing one
 * line on stderr, at most every 100 ms. Elsewhere, each status becomes its own line on stdout and
 * progress is not printed. Every question, error or notice first calls EndLine, so lineOpen_ keeps
 * such text from being written onto the bar. Finish is meant for after the sequence has run: it
 * draws the last bar and closes the line.
 */
#include "app/cli_ui.h"

#include <cstdio>
#include <utility>

#include "app/app_core.h"
#include "host_link/timing.h"

namespace tarn {
namespace {
constexpr int kBarWidth = 30;
constexpr uint32_t kRedrawMs = 100;  // the bar is redrawn at most this often
}  // namespace

// startMs_ is taken here, so the time-left estimate counts everything since construction, not just
// since progress began.
CliUi::CliUi(ErrorLog* log, bool answerYes, bool terminal, std::string manualsAddress)
    : log_(log),
      answerYes_(answerYes),
      terminal_(terminal),
      manualsAddress_(std::move(manualsAddress)),
      startMs_(MsTick()) {}

void CliUi::SetStatus(const std::string& text) {
  status_ = text;
  if (terminal_) {
    // Zeroing lastDrawMs_ skips the redraw throttle, so a new status shows at once.
    lastDrawMs_ = 0;
    Draw();
  } else {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
}

void CliUi::HideStatus() {
  EndLine();
}

void CliUi::SetProgress(int value) {
  progress_ = value;
  if (terminal_) Draw();
}

void CliUi::SetConnectLabel(const std::string&) {}

bool CliUi::AskOkCancel(const std::string& title, const std::string& text) {
  EndLine();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fprintf(stderr, "%s\n", answerYes_ ? "-> OK (--yes)" : "-> Cancel (no --yes)");
  return answerYes_;
}

int CliUi::AskChoice(const std::string&, const std::string&, const std::vector<std::string>&) {
  // Never a guess, not even with --yes: the wrong file would give one instrument another's
  // settings. The error that follows lists the files.
  EndLine();
  std::fprintf(stderr, "tarnbsl-cli: name the settings file to use with --settings-file FILE\n");
  return -1;
}

void CliUi::ShowError(const std::string& title, const std::string& text) {
  EndLine();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  LogToldUser(log_, text);
}

void CliUi::ShowCalibrationNotice(int type) {
  std::string title, text;
  if (!CalibrationNotice(type, manualsAddress_, &title, &text)) return;
  EndLine();
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  LogToldUser(log_, text);
}

void CliUi::Finish() {
  // The final bar is drawn only if progress ever moved, so a run that failed early shows no empty
  // bar.
  if (terminal_ && progress_ > 0) {
    lastDrawMs_ = 0;
    Draw();
  }
  EndLine();
}

void CliUi::Draw() {
  uint32_t now = MsTick();
  // A zero lastDrawMs_ means draw now; the unsigned subtraction stays correct across a tick wrap.
  if (lastDrawMs_ != 0 && now - lastDrawMs_ < kRedrawMs) return;
  lastDrawMs_ = now;
  // At 50 percent, 50 * 30 / 100 gives 15 '#' followed by 15 spaces.
  int filled = progress_ * kBarWidth / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.resize(kBarWidth, ' ');
  std::string left = "";
  uint32_t elapsed = now - startMs_;
  if (progress_ > 5 && progress_ < 100) {
    // Seconds left = elapsed * (100 - p) / p / 1000: 40000 ms at 20 percent gives 160, shown as "
    // 2:40 left".
    uint32_t remaining = static_cast<uint32_t>(static_cast<uint64_t>(elapsed) *
                                               static_cast<uint32_t>(100 - progress_) /
                                               static_cast<uint32_t>(progress_) / 1000);
    char text[32];
    std::snprintf(text, sizeof text, " %u:%02u left", remaining / 60, remaining % 60);
    left = text;
  }
  // '\r' and the erase-to-end escape let a shorter line fully replace a longer one.
  std::fprintf(stderr, "\r\033[K[%s] %3d%%%s  %s", bar.c_str(), progress_, left.c_str(),
               status_.c_str());
  std::fflush(stderr);
  lineOpen_ = true;
}

void CliUi::EndLine() {
  if (lineOpen_) std::fputc('\n', stderr);
  lineOpen_ = false;
}

}  // namespace tarn

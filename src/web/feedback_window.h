// The feedback window: the user's comment, contact details and one optional file go to
// Halvern's software server together with the tail of the diagnostic log and a description of
// the PC. The window also answers the version check for the main window.
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <memory>

#include "web/web_client.h"
#include "web/web_config.h"
#include "web/web_ui.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tarn {

class ErrorLog;

// What the main window hands over each time it opens the feedback window.
struct FeedbackTexts {
  QString productName;      // the main window's caption
  QString softwareVersion;  // the firmware label in use
  QString registeredName;
  QString registeredCompany;
  QString defaultRecipient;            // used when the representative's address is left empty
  std::array<QString, 3> attachments;  // sent whenever not empty; the first is the log
  QString startFolder;                 // where the file dialog opens
};

// The largest file the user may attach: 8 MiB.
constexpr int64_t kMaxFeedbackFileBytes = 0x800000;
// The diagnostic log is cut to this before it is attached.
constexpr uint32_t kFeedbackLogTailBytes = 0x8000;
// Uploads larger than this show the progress bar.
constexpr int64_t kFeedbackProgressBytes = 0x200000;
// The comment's length limit.
constexpr int kMaxDescriptionChars = 2048;

inline constexpr const char* kFeedbackPath = "/php-bin/app_feedback.php";
inline constexpr const char* kFeedbackConfirmation = "Script Completed";

// The diagnostic log before it goes with feedback: cut to its last 32 KiB, or an entry under
// tag saying that it is empty.
void PrepareFeedbackLog(ErrorLog& log, const QString& tag);

class TfrmWeb : public QDialog {
  Q_OBJECT

 public:
  // ui shows every message; config names the server, web site and default recipient.
  TfrmWeb(WebUi& ui, WebConfig config, QWidget* parent = nullptr);
  ~TfrmWeb() override;

  // The menu entry: takes the texts, prepares the log (when given), tests the connection to the
  // server and shows the window. Returns false when the server could not be reached (the user
  // was told) and the window stays hidden.
  bool OpenFeedback(const FeedbackTexts& texts, ErrorLog* log = nullptr,
                    const QString& logTag = QString());

  // Failed requests of the version check and the feedback are logged there from now on (null:
  // not logged). Opening the feedback with a log sets it too.
  void SetLog(ErrorLog* log);

  // The version check (see CheckVersion), through this window's messages.
  int CheckVersion(uint32_t currentVersion, const QString& versionFinderPath, bool quiet,
                   const QString& productName);

  bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind);

  // 1: sent and confirmed; 0: the user's file could not be attached (the user was told);
  // kWebSendFailed: the POST failed or the reply lacked the confirmation (see ErrorText).
  int UploadFeedback();

  // The browse and send buttons, and the feedback-type choice.
  void btnSendFileClick();
  void btnSendClick();
  void cbFeedbackTypeChange(int index);

  const QString& TypeName() const { return typeName_; }
  const QString& ErrorText() const { return errorText_; }
  const QString& SendFilePath() const { return sendFilePath_; }
  bool TransferRunning() const { return transferRunning_; }
  WebClient& Client() { return client_; }
  WebClient& UploadClient() { return upload_; }

  // The controls, named as the window has always named them.
  QLineEdit* edName;
  QLineEdit* edCompany;
  QLineEdit* edEmail;
  QLineEdit* edTelephone;
  QComboBox* cbFeedbackType;
  QComboBox* cbRespondVia;
  QLabel* lblDescription;
  QPlainTextEdit* reDescription;
  QLineEdit* edSendFile;
  QPushButton* btnSendFile;
  QLineEdit* edEmailTo;
  QPushButton* btnSend;
  QProgressBar* pbWeb;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void BuildControls();
  void LoadRemembered();
  void SaveRemembered();
  QString RespondViaText() const;
  void UploadProgress(qint64 sent, qint64 total);
  void StopTransfer();

  WebUi& ui_;
  WebConfig config_;
  WebClient client_;  // connection test and version check
  WebClient upload_;  // the feedback POST, ended when the window closes
  FeedbackTexts texts_;
  QString typeName_;
  QString errorText_;
  QString sendFilePath_;
  bool transferRunning_ = false;
};

}  // namespace tarn

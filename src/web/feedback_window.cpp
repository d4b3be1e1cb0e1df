/*
 * Collects a user's contact details, feedback type, comment and an optional file, and posts them
 * as one multipart form to the feedback server. OpenFeedback first checks through client_ that the
 * server answers, then resets a hidden form and fills the contact fields from settings.
 * btnSendClick validates the fields, saves them and calls UploadFeedback, which builds the form
 * with AddField and AddFile and posts it through upload_, whose callback drives UploadProgress.
 * transferRunning_ is true only during that post; OpenFeedback, the destructor, closeEvent and
 * reject consult it. Every message box and file dialog goes through ui_.
 */
#include "web/feedback_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHttpMultiPart>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTextCursor>
#include <algorithm>
#include <climits>

#include "host_link/error_log.h"
#include "web/pc_description.h"
#include "web/version_check.h"
#include "web/web_codes.h"

namespace tarn {
namespace {

// One entry per combo item: the combo index equals the array index, which cbFeedbackTypeChange
// relies on to pick the name and label.
struct FeedbackType {
  const char* item;   // shown in the list
  const char* name;   // used in the subject and the messages
  const char* label;  // above the comment
};
// Index 0 is the type selected whenever the form is reset in OpenFeedback.
constexpr FeedbackType kFeedbackTypes[] = {
    {"General Feedback", "General Feedback", "Please describe the feedback below"},
    {"Feature Suggestion", "Feature Suggestion", "Please describe the feature suggestion below"},
    {"Bug Report", "Bug Report", "Please describe the bug or issue below"},
    {"Other", "Other Feedback", "Please describe the other feedback below"},
};

// Same order as the items of cbRespondVia; index 0 means no response is wanted, which lets
// btnSendClick skip the contact check.
constexpr const char* kRespondVia[] = {
    "No response necessary",         "Email",
    "Telephone (morning is best)",   "Telephone (mid day is best)",
    "Telephone (afternoon is best)",
};
// Index of "Email" in kRespondVia, selected whenever the form is reset.
constexpr int kRespondViaEmail = 1;

// LoadRemembered and SaveRemembered both open the store through this, so the contact fields
// survive between runs.
QSettings FeedbackSettings() {
  return QSettings(QStringLiteral("Halvern Devices, Inc"), QStringLiteral("FeedbackForm"));
}

// A name inside a quoted header parameter: quotes and line breaks are escaped the way browsers
// do, so a file name can never break the part's headers.
QByteArray QuotedParameter(const QString& text) {
  // Only these three bytes are percent-encoded; all other UTF-8 bytes pass unchanged, e.g. a"b.txt
  // becomes a%22b.txt.
  QByteArray bytes = text.toUtf8();
  bytes.replace('"', "%22");
  bytes.replace('\r', "%0D");
  bytes.replace('\n', "%0A");
  return bytes;
}

void AddField(QHttpMultiPart& form, const char* name, const QString& value) {
  QHttpPart part;
  // The name is a fixed literal from UploadFeedback, so it needs no escaping; only file names go
  // through QuotedParameter.
  part.setRawHeader("Content-Disposition",
                    QByteArray("form-data; name=\"") + name + QByteArray("\""));
  part.setBody(value.toUtf8());
  form.append(part);
}

// Adds path as a file part named after the file; false (with the reason) when it cannot be read.
bool AddFile(QHttpMultiPart& form, const QString& path, QString* reason) {
  // Held by unique_ptr until the part is built, so the early return on an open failure frees the
  // file.
  auto file = std::make_unique<QFile>(path);
  if (!file->open(QIODevice::ReadOnly)) {
    *reason = file->errorString();
    return false;
  }
  // Only the base name reaches the server, never the folder.
  QString name = QFileInfo(path).fileName();
  QByteArray quoted = QuotedParameter(name);
  // Chosen from the extension alone, without reading the file; an unknown extension falls back to
  // application/octet-stream below.
  QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
  QHttpPart part;
  part.setRawHeader("Content-Disposition",
                    "form-data; name=\"" + quoted + "\"; filename=\"" + quoted + "\"");
  part.setRawHeader("Content-Type",
                    type.isValid() ? type.name().toUtf8() : QByteArray("application/octet-stream"));
  // The body is read from the open device when the form is sent, not now.
  part.setBodyDevice(file.get());
  // The form becomes the QObject parent, so the file stays open as long as the form exists and is
  // deleted with it.
  file.release()->setParent(&form);
  form.append(part);
  return true;
}

}  // namespace

// A log with content is cut to its last kFeedbackLogTailBytes so it stays bounded; an empty log
// gets one summary entry recording the launch.
void PrepareFeedbackLog(ErrorLog& log, const QString& tag) {
  if (log.FileSize() > 0) {
    log.KeepTail(kFeedbackLogTailBytes);
  } else {
    log.WriteEntry(kLogSummary, tag.toUtf8().constData(),
                   "Launching web feedback with an empty error file.");
  }
}

// client_ serves the connection test and version check, upload_ the feedback post; both are given
// config_.server.
TfrmWeb::TfrmWeb(WebUi& ui, WebConfig config, QWidget* parent)
    : QDialog(parent),
      ui_(ui),
      config_(std::move(config)),
      client_(config_.server),
      upload_(config_.server) {
  BuildControls();
}

// The progress callback captures this, so a running post is aborted before the widgets go away.
TfrmWeb::~TfrmWeb() {
  StopTransfer();
}

void TfrmWeb::BuildControls() {
  setWindowTitle(QStringLiteral("Send Feedback to KALDO"));
  auto* grid = new QGridLayout(this);

  // Puts the label in row and the edit in row + 1, so each field takes two grid rows.
  auto addEdit = [&](const char* label, const char* name, int row, int column) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromLatin1(name));
    grid->addWidget(new QLabel(QString::fromUtf8(label), this), row, column);
    grid->addWidget(edit, row + 1, column);
    return edit;
  };
  edName = addEdit("Name (required)", "edName", 0, 0);
  edCompany = addEdit("Company Name", "edCompany", 0, 1);
  edEmail = addEdit("Email Address", "edEmail", 2, 0);
  edTelephone = addEdit("Telephone (include area code)", "edTelephone", 2, 1);

  cbFeedbackType = new QComboBox(this);
  cbFeedbackType->setObjectName(QStringLiteral("cbFeedbackType"));
  for (const FeedbackType& type : kFeedbackTypes) cbFeedbackType->addItem(type.item);
  grid->addWidget(new QLabel(QStringLiteral("Type of feedback"), this), 4, 0);
  grid->addWidget(cbFeedbackType, 5, 0);

  cbRespondVia = new QComboBox(this);
  cbRespondVia->setObjectName(QStringLiteral("cbRespondVia"));
  for (const char* choice : kRespondVia) cbRespondVia->addItem(choice);
  grid->addWidget(new QLabel(QStringLiteral("Please respond via"), this), 4, 1);
  grid->addWidget(cbRespondVia, 5, 1);

  lblDescription = new QLabel(this);
  lblDescription->setObjectName(QStringLiteral("lblDescription"));
  reDescription = new QPlainTextEdit(this);
  reDescription->setObjectName(QStringLiteral("reDescription"));
  grid->addWidget(lblDescription, 6, 0, 1, 2);
  grid->addWidget(reDescription, 7, 0, 1, 2);

  edSendFile = new QLineEdit(this);
  edSendFile->setObjectName(QStringLiteral("edSendFile"));
  // The path can only enter through Browse, which checks the size first.
  edSendFile->setReadOnly(true);
  btnSendFile = new QPushButton(QStringLiteral("Browse..."), this);
  btnSendFile->setObjectName(QStringLiteral("btnSendFile"));
  // Not auto-default, so pressing Enter in a field does not click it; Send below is set up the
  // same way.
  btnSendFile->setAutoDefault(false);
  auto* fileRow = new QHBoxLayout;
  fileRow->addWidget(edSendFile);
  fileRow->addWidget(btnSendFile);
  grid->addWidget(
      new QLabel(QStringLiteral("Send the following file (file size can be up to 6 MB):"), this), 8,
      0, 1, 2);
  grid->addLayout(fileRow, 9, 0, 1, 2);

  edEmailTo = new QLineEdit(this);
  edEmailTo->setObjectName(QStringLiteral("edEmailTo"));
  grid->addWidget(
      new QLabel(
          QStringLiteral("Send the feedback to my KALDO Group Representative's email address:"),
          this),
      10, 0, 1, 2);
  grid->addWidget(edEmailTo, 11, 0, 1, 2);

  pbWeb = new QProgressBar(this);
  pbWeb->setObjectName(QStringLiteral("pbWeb"));
  // Stays hidden until UploadProgress sees an upload large enough to show.
  pbWeb->hide();
  btnSend = new QPushButton(QStringLiteral("Send"), this);
  btnSend->setObjectName(QStringLiteral("btnSend"));
  btnSend->setAutoDefault(false);
  auto* sendRow = new QHBoxLayout;
  sendRow->addWidget(pbWeb, 1);
  sendRow->addStretch();
  sendRow->addWidget(btnSend);
  grid->addLayout(sendRow, 12, 0, 1, 2);

  connect(cbFeedbackType, &QComboBox::currentIndexChanged, this, &TfrmWeb::cbFeedbackTypeChange);
  connect(btnSendFile, &QPushButton::clicked, this, &TfrmWeb::btnSendFileClick);
  connect(btnSend, &QPushButton::clicked, this, &TfrmWeb::btnSendClick);
  // Keeps the comment at most kMaxDescriptionChars: the cursor anchors at the limit, selects to
  // the end and removes it. The removal fires textChanged again, but then the size equals the
  // limit and the handler returns early.
  connect(reDescription, &QPlainTextEdit::textChanged, this, [this] {
    QString text = reDescription->toPlainText();
    if (text.size() <= kMaxDescriptionChars) return;
    QTextCursor cursor(reDescription->document());
    cursor.setPosition(kMaxDescriptionChars);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
  });
  // Sets typeName_ and the label for item 0 before any change signal has fired.
  cbFeedbackTypeChange(0);
}

bool TfrmWeb::WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) {
  return ui_.WebMessage(text, caption, askYesNo, kind);
}

// Both clients write to the same log.
void TfrmWeb::SetLog(ErrorLog* log) {
  client_.SetLog(log);
  upload_.SetLog(log);
}

int TfrmWeb::CheckVersion(uint32_t currentVersion, const QString& versionFinderPath, bool quiet,
                          const QString& productName) {
  return tarn::CheckVersion(client_, ui_, currentVersion, versionFinderPath, quiet, productName);
}

// Returns false only when the connection test fails; a running transfer just brings the window
// forward.
bool TfrmWeb::OpenFeedback(const FeedbackTexts& texts, ErrorLog* log, const QString& logTag) {
  // While a transfer runs the window keeps what the user is sending.
  if (transferRunning_) {
    raise();
    activateWindow();
    return true;
  }
  // Replaced even when the window is already open; the typed fields are not touched.
  texts_ = texts;
  if (log) {
    PrepareFeedbackLog(*log, logTag);
    SetLog(log);
  }

  // Any page will do: only whether the server answers counts.
  HttpResult test = client_.Get(QStringLiteral("/"), ReplyBody::kUnneeded);
  // Any transport failure counts; the body is not needed, only whether a reply came.
  if (!test.ok) {
    QString text =
        QStringLiteral("Error connecting to Halvern's customer feedback internet service.\n\n") +
        QStringLiteral("This feature requires your computer to be connected to the internet\n") +
        QStringLiteral("and be able to contact Halvern's Web Site (") + config_.siteHost +
        QStringLiteral(").") +
        QStringLiteral("\n\nPlease make a connection to the internet and try again.");
    if (!test.error.isEmpty()) text += QStringLiteral("\n\nError: ") + test.error;
    WebMessage(text, QStringLiteral("Internet Access Error"), false, kWebError);
    return false;
  }

  // Reset only when hidden, so reopening an open window keeps what the user typed.
  if (!isVisible()) {
    LoadRemembered();
    edSendFile->clear();
    sendFilePath_.clear();
    reDescription->clear();
    cbRespondVia->setCurrentIndex(kRespondViaEmail);
    cbFeedbackType->setCurrentIndex(0);
    cbFeedbackTypeChange(0);
    pbWeb->hide();
  }
  show();
  raise();
  activateWindow();
  return true;
}

void TfrmWeb::LoadRemembered() {
  QSettings settings = FeedbackSettings();
  edName->setText(settings.value(QStringLiteral("Name")).toString());
  edCompany->setText(settings.value(QStringLiteral("Company")).toString());
  edTelephone->setText(settings.value(QStringLiteral("Phone")).toString());
  edEmail->setText(settings.value(QStringLiteral("Email")).toString());
  edEmailTo->setText(settings.value(QStringLiteral("EmailTo")).toString());
}

void TfrmWeb::SaveRemembered() {
  QSettings settings = FeedbackSettings();
  settings.setValue(QStringLiteral("Name"), edName->text());
  settings.setValue(QStringLiteral("Company"), edCompany->text());
  settings.setValue(QStringLiteral("Phone"), edTelephone->text());
  settings.setValue(QStringLiteral("Email"), edEmail->text());
  settings.setValue(QStringLiteral("EmailTo"), edEmailTo->text());
  settings.sync();
}

void TfrmWeb::cbFeedbackTypeChange(int index) {
  // The combo reports -1 when it has no current item; out-of-range indexes leave the label and
  // name as they were.
  if (index < 0 || index >= static_cast<int>(std::size(kFeedbackTypes))) return;
  typeName_ = QString::fromLatin1(kFeedbackTypes[index].name);
  lblDescription->setText(QString::fromLatin1(kFeedbackTypes[index].label));
}

// The text sent as the "Respond Via" field, or a fixed marker when no valid item is current.
QString TfrmWeb::RespondViaText() const {
  int index = cbRespondVia->currentIndex();
  if (index < 0 || index >= static_cast<int>(std::size(kRespondVia))) {
    return QStringLiteral("Unknown RespondVia");
  }
  return QString::fromLatin1(kRespondVia[index]);
}

void TfrmWeb::btnSendFileClick() {
  // Cleared first, so cancelling the dialog or choosing a file that is too big leaves no file
  // selected.
  edSendFile->clear();
  sendFilePath_.clear();
  QString path = ui_.ChooseFile(QStringLiteral("Send File with Feedback"), texts_.startFolder,
                                QStringLiteral("Any File Type (*)"));
  if (path.isEmpty()) return;
  QFileInfo info(path);
  // A missing file gets -1, which fails the range test and is reported as 0.0 MB.
  qint64 size = info.exists() ? info.size() : -1;
  if (size >= 0 && size <= kMaxFeedbackFileBytes) {
    sendFilePath_ = path;
    edSendFile->setText(info.fileName());
    return;
  }
  QString text =
      QStringLiteral("The file \"") + info.fileName() + QStringLiteral("\" is too big.\n\n") +
      QStringLiteral("The maximun file size you can send with your feedback\n") +
      QStringLiteral("is 8 megabytes (this file is ") +
      QString::number(static_cast<double>(size < 0 ? 0 : size) / (1024.0 * 1024.0), 'f', 1) +
      QStringLiteral(" MB).") + QStringLiteral("\n\nPlease choose a different file to send.");
  WebMessage(text, QStringLiteral("File Size Error"), false, kWebError);
}

void TfrmWeb::btnSendClick() {
  const QString missing = QStringLiteral("Missing Information");
  const QString badAddress = QStringLiteral("Bad Email Address");
  const QString completeAddress = QStringLiteral(
      "Please enter a complete email address including\n"
      "the '@' symbol and domain name.");

  if (edName->text().isEmpty()) {
    WebMessage(QStringLiteral("Please enter your name in the name field"), missing, false,
               kWebWarning);
    edName->setFocus();
    return;
  }
  // A phone number or email is needed only when a response is asked for (any item but 0).
  if (edEmail->text().isEmpty() && edTelephone->text().isEmpty() &&
      cbRespondVia->currentIndex() != 0) {
    WebMessage(QStringLiteral("Please enter your phone number or email address so Halvern ") +
                   QStringLiteral("can respond to your feedback."),
               missing, false, kWebWarning);
    edTelephone->setFocus();
    return;
  }
  // The representative's address is optional and only checked for an '@'.
  if (!edEmailTo->text().isEmpty() && !edEmailTo->text().contains('@')) {
    WebMessage(QStringLiteral("The email address you entered for your Halvern\n") +
                   QStringLiteral("Representative isn't complete.\n\n") + completeAddress,
               badAddress, false, kWebWarning);
    edEmailTo->setFocus();
    return;
  }
  const QString email = edEmail->text();
  if (!email.isEmpty() && (!email.contains('@') || email.contains(' '))) {
    QString text = QStringLiteral("The email address you entered doesn't seem to be correct.\n\n") +
                   completeAddress;
    if (email.contains(' ')) {
      text += QStringLiteral("\n\nPlease remove any space characters in the email address.");
    }
    WebMessage(text, badAddress, false, kWebWarning);
    edEmail->setFocus();
    return;
  }

  // Cleared so the failure message shows only this attempt's error.
  errorText_.clear();
  btnSend->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  SaveRemembered();
  // The post completes inside this call; the button stays disabled and the wait cursor shown until
  // it returns.
  int result = UploadFeedback();
  btnSend->setEnabled(true);
  QApplication::restoreOverrideCursor();

  if (result == 1) {
    hide();
    // Lets the hidden window disappear before the modal thank-you message blocks.
    QCoreApplication::processEvents();
    WebMessage(QStringLiteral("Thank you for submitting your ") + typeName_ + '.',
               QStringLiteral("Feedback Successfully Sent"), false, kWebInformation);
    close();
  } else if (result == kWebSendFailed && isVisible()) {
    QString text = QStringLiteral("There was an error trying to send your ") + typeName_ +
                   QStringLiteral(" to Halvern.\n\nPlease try again.");
    if (!errorText_.isEmpty()) text += QStringLiteral("\n\nError: ") + errorText_;
    WebMessage(text, QStringLiteral("Error Sending Feedback"), false, kWebWarning);
  }
}

int TfrmWeb::UploadFeedback() {
  auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
  // An empty representative field sends to texts_.defaultRecipient instead.
  const QString emailTo = edEmailTo->text().isEmpty() ? texts_.defaultRecipient : edEmailTo->text();
  AddField(*form, "EmailTo", emailTo);
  AddField(*form, "EmailSubject", texts_.productName + ' ' + typeName_);
  AddField(*form, "Name", edName->text());
  AddField(*form, "Company Name", edCompany->text());
  AddField(*form, "Email", edEmail->text());
  AddField(*form, "Telephone", edTelephone->text());
  AddField(*form, "Respond Via", RespondViaText());
  AddField(*form, "Registered Name", texts_.registeredName);
  AddField(*form, "Registered Company", texts_.registeredCompany);
  AddField(*form, "Software Version",
           texts_.productName + QStringLiteral(" version ") + texts_.softwareVersion);
  AddField(*form, "Installation Path", QCoreApplication::applicationFilePath());
  AddField(*form, "Computer Information", DescribeThisPc());
  AddField(*form, "Feedback", reDescription->toPlainText());

  QString reason;
  // Attachments that cannot be opened are skipped; their reason is overwritten and shown only if
  // the chosen file also fails.
  for (const QString& path : texts_.attachments) {
    if (!path.isEmpty()) AddFile(*form, path, &reason);  // a missing attachment is left out
  }
  // Tests the shown name rather than the path; btnSendFileClick sets and clears both together.
  if (!edSendFile->text().isEmpty() && !AddFile(*form, sendFilePath_, &reason)) {
    QString text =
        QStringLiteral("Error sending the file \"") + edSendFile->text() + QStringLiteral("\". ");
    // The hint is chosen by matching substrings of the platform's error text; anything unmatched
    // shows the raw reason.
    if (!QFileInfo::exists(sendFilePath_) ||
        reason.contains(QStringLiteral("cannot find the file"))) {
      text += QStringLiteral("\nThe file is empty or can't be found on the system.") +
              QStringLiteral("\n\nPlease check your file name and try again.");
    } else if (reason.contains(QStringLiteral("used by another process"))) {
      text += QStringLiteral("\nThe file is open and in use with another application.") +
              QStringLiteral("\n\nPlease close the file and try again.");
    } else {
      text += QStringLiteral("\n\nPlease try again.");
      if (!reason.isEmpty()) text += QStringLiteral("\n\nError: ") + reason;
    }
    WebMessage(text, QStringLiteral("Error Reading File"), false, kWebError);
    // 0 is neither 1 nor kWebSendFailed, so btnSendClick shows no second message; the form and any
    // files already added are freed here.
    return 0;
  }

  // While true, OpenFeedback leaves the form alone and StopTransfer can abort the post.
  transferRunning_ = true;
  HttpResult reply =
      upload_.Post(QString::fromLatin1(kFeedbackPath), form.release(),
                   [this](qint64 sent, qint64 total) { UploadProgress(sent, total); });
  transferRunning_ = false;
  pbWeb->hide();
  if (!reply.ok) {
    errorText_ = reply.error;
    return kWebSendFailed;
  }
  // A reply only counts as sent when its body holds kFeedbackConfirmation; any other answer is a
  // failure.
  return reply.body.contains(kFeedbackConfirmation) ? 1 : kWebSendFailed;
}

void TfrmWeb::UploadProgress(qint64 sent, qint64 total) {
  // Uploads of at most kFeedbackProgressBytes show no bar.
  if (total <= kFeedbackProgressBytes) return;
  if (pbWeb->isHidden()) {
    // The range is set once, on the first call that shows the bar, clamped to INT_MAX because
    // QProgressBar takes int.
    pbWeb->setRange(0, static_cast<int>(std::min<qint64>(total, INT_MAX)));
    pbWeb->show();
  }
  pbWeb->setValue(static_cast<int>(std::min<qint64>(sent, INT_MAX)));
}

void TfrmWeb::StopTransfer() {
  if (transferRunning_) upload_.Abort();
}

// Closing the window aborts a running post before the dialog closes.
void TfrmWeb::closeEvent(QCloseEvent* event) {
  StopTransfer();
  QDialog::closeEvent(event);
}

// Escape and the dialog's cancel path come here, and abort the same way.
void TfrmWeb::reject() {
  StopTransfer();
  QDialog::reject();
}

}  // namespace tarn

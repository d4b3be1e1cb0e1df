/*
 * Drives the feedback window through its public widgets against a local HTTP test server and
 * checks what it shows, what it posts and what it remembers. The fixture's server answers the
 * connection test on "/" and records each feedback POST's multipart parts under a mutex. It
 * replies with whatever status and body the test has set, and hold_ lets a test keep that reply
 * waiting. RecordingUi collects the messages the window shows and supplies the file the chooser
 * returns, so tests read results from it. Remembered settings persist on the machine, so they are
 * cleared before and after each test.
 */
#include "web/feedback_window.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <mutex>

#include "host_link/error_log.h"
#include "test_support/test_support.h"
#include "test_support/web_test_support.h"
#include "web/pc_description.h"
#include "web/web_codes.h"

namespace tarn {
namespace {

using test::RecordingUi;
using test::TempDir;
using test::TestServer;

// The settings scope the window reads remembered fields from and writes them back to. Tests clear
// it so values don't carry over between runs.
QSettings FeedbackSettings() {
  return QSettings(QStringLiteral("Halvern Devices, Inc"), QStringLiteral("FeedbackForm"));
}

// Fills a file with exactly size bytes so the size limit can be tested at exact byte counts.
void WriteBytes(const std::string& path, size_t size) {
  test::WriteFile(path, std::string(size, 'x'));
}

// A feedback server: "/" answers the connection test, the feedback script records the parts it
// received in order and answers with reply_.
class FeedbackFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FeedbackSettings().clear();
    server_.Http().Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html>Halvern</html>", "text/html");
    });
    // Parts arrive as a header callback followed by content chunks. Each chunk is appended to the
    // latest part, so one part's content may be assembled from several pieces.
    server_.Http().Post(kFeedbackPath, [this](const httplib::Request&, httplib::Response& response,
                                              const httplib::ContentReader& reader) {
      std::vector<httplib::MultipartFormData> parts;
      reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back(part);
            return true;
          },
          [&](const char* data, size_t size) {
            parts.back().content.append(data, size);
            return true;
          });
      // While hold_ is set, the reply waits up to 500 × 10 ms, about five seconds, so a test can
      // act on the window mid-transfer. Clearing hold_ releases the wait on the next poll.
      for (int i = 0; i < 500 && hold_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The handler runs on a server thread while the test reads Posts and Parts on its own
      // thread, so results are published under the mutex.
      std::lock_guard lock(mutex_);
      parts_ = std::move(parts);
      ++posts_;
      response.status = status_;
      response.set_content(reply_, "text/html");
    });
    server_.Start();
    // Nothing writes this file here, so tests that don't create it send no log attachment.
    logPath_ = dir_.File("Hydrel 4 Firmware Updater.errors.txt");
    // Built after Start so the window gets the server's real address.
    form_ = std::make_unique<TfrmWeb>(ui_, Config(server_.Url()));
  }
  void TearDown() override {
    // Releasing hold_ first lets any held handler return promptly instead of sleeping out its
    // loop.
    hold_ = false;
    form_.reset();
    // The server's threads may still be answering an aborted upload: they use the fixture's
    // members, so they end before the members do.
    server_.Stop();
    FeedbackSettings().clear();
  }

  // The site host given here is the one the connection error message names.
  static WebConfig Config(const QString& server) {
    return WebConfig{server, "www.halvern.example", "https://www.halvern.example/manuals",
                     "support@halvern.example"};
  }
  FeedbackTexts Texts() const {
    FeedbackTexts texts;
    texts.productName = "Hydrel 4 Firmware Updater";
    texts.softwareVersion = "HS4 2.14";
    texts.defaultRecipient = "support@halvern.example";
    // Only the first attachment slot is used, holding the log path; the other two slots are empty.
    texts.attachments = {QString::fromStdString(logPath_), QString(), QString()};
    texts.startFolder = QString::fromStdString(dir_.path().string());
    return texts;
  }
  // An ASSERT inside a void helper ends only this helper on failure, not the calling test.
  void Open() { ASSERT_TRUE(form_->OpenFeedback(Texts())); }
  // The chooser returns the preset path, so the button click takes that file.
  void ChooseFile(const std::string& path) {
    ui_.fileToChoose = QString::fromStdString(path);
    QTest::mouseClick(form_->btnSendFile, Qt::LeftButton);
  }
  void ClickSend() { QTest::mouseClick(form_->btnSend, Qt::LeftButton); }
  int Posts() {
    std::lock_guard lock(mutex_);
    return posts_;
  }
  std::vector<httplib::MultipartFormData> Parts() {
    std::lock_guard lock(mutex_);
    return parts_;
  }

  TempDir dir_;
  std::string logPath_;
  RecordingUi ui_;
  std::unique_ptr<TfrmWeb> form_;
  std::mutex mutex_;
  std::vector<httplib::MultipartFormData> parts_;
  int posts_ = 0;
  int status_ = 200;
  std::string reply_ = "<html>Script Completed</html>";
  // Atomic because the server thread polls it while the test thread sets and clears it.
  std::atomic<bool> hold_{false};
  // Last, so that its threads, which use the members above, end first.
  TestServer server_;
};

TEST_F(FeedbackFormTest, OpeningFillsRememberedFieldsAndDefaults) {
  {
    QSettings settings = FeedbackSettings();
    settings.setValue("Name", "Ann Field");
    settings.setValue("Company", "Field Co");
    settings.setValue("Phone", "555 0100");
    settings.setValue("Email", "ann@field.example");
  }
  Open();

  EXPECT_TRUE(form_->isVisible());
  EXPECT_EQ(form_->windowTitle(), "Send Feedback to KALDO");
  EXPECT_EQ(form_->edName->text(), "Ann Field");
  EXPECT_EQ(form_->edCompany->text(), "Field Co");
  EXPECT_EQ(form_->edTelephone->text(), "555 0100");
  EXPECT_EQ(form_->edEmail->text(), "ann@field.example");
  // The representative address is not prefilled from the default recipient.
  EXPECT_EQ(form_->edEmailTo->text(), "");
  EXPECT_EQ(form_->cbRespondVia->currentText(), "Email");
  EXPECT_EQ(form_->cbFeedbackType->currentIndex(), 0);
  EXPECT_EQ(form_->TypeName(), "General Feedback");
  EXPECT_EQ(form_->lblDescription->text(), "Please describe the feedback below");
  EXPECT_TRUE(form_->edSendFile->isReadOnly());
  EXPECT_TRUE(form_->pbWeb->isHidden());
  EXPECT_TRUE(ui_.shown.empty());
}

TEST_F(FeedbackFormTest, FeedbackTypeSetsNameAndLabel) {
  const char* expected[][2] = {
      {"General Feedback", "Please describe the feedback below"},
      {"Feature Suggestion", "Please describe the feature suggestion below"},
      {"Bug Report", "Please describe the bug or issue below"},
      {"Other Feedback", "Please describe the other feedback below"},
  };
  Open();
  ASSERT_EQ(form_->cbFeedbackType->count(), 4);
  EXPECT_EQ(form_->cbFeedbackType->itemText(3), "Other");
  // Walking the indexes downward checks that every change updates both the name and the label, not
  // only the first change. Item 3 reads "Other" in the list but is named "Other Feedback".
  for (int i = 3; i >= 0; --i) {
    form_->cbFeedbackType->setCurrentIndex(i);
    EXPECT_EQ(form_->TypeName(), expected[i][0]);
    EXPECT_EQ(form_->lblDescription->text(), expected[i][1]);
  }
}

TEST_F(FeedbackFormTest, UnreachableServerKeepsTheWindowHidden) {
  // A separate window aimed at an address that refuses connections; the fixture's window plays no
  // part in this test.
  TfrmWeb form(ui_, Config(test::RefusingUrl()));
  EXPECT_FALSE(form.OpenFeedback(Texts()));

  EXPECT_FALSE(form.isVisible());
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Internet Access Error");
  EXPECT_EQ(ui_.shown[0].kind, kWebError);
  const QString start = QStringLiteral(
      "Error connecting to Halvern's customer feedback internet service.\n\n"
      "This feature requires your computer to be connected to the internet\n"
      "and be able to contact Halvern's Web Site (www.halvern.example).\n\n"
      "Please make a connection to the internet and try again.\n\nError: ");
  EXPECT_TRUE(ui_.shown[0].text.startsWith(start)) << ui_.shown[0].text.toStdString();
  // The text must continue past "Error: " so that the client's reason is included.
  EXPECT_GT(ui_.shown[0].text.size(), start.size());
}

TEST_F(FeedbackFormTest, SendChecksStopAtTheFirstProblem) {
  const QString completeAddress =
      "Please enter a complete email address including\nthe '@' symbol and domain name.";
  // The focus member pointer names the field that must hold focus after a warning. A case with an
  // empty caption passes every check and adds one POST. With respond-via index 0, neither phone
  // nor email is needed, but index 1 with both empty is refused. In the fifth case it is the
  // representative's address that gets reported.
  struct Case {
    const char* name;
    const char* email;
    const char* phone;
    int respondVia;
    const char* emailTo;
    const char* caption;  // empty: the checks pass and the feedback is sent
    QString text;
    QLineEdit* TfrmWeb::*focus;
  } cases[] = {
      {"", "ann@field.example", "", 1, "", "Missing Information",
       "Please enter your name in the name field", &TfrmWeb::edName},
      {"Ann", "", "", 1, "", "Missing Information",
       "Please enter your phone number or email address so Halvern can respond to your feedback.",
       &TfrmWeb::edTelephone},
      {"Ann", "", "", 0, "", "", "", nullptr},
      {"Ann", "", "555 0100", 2, "", "", "", nullptr},
      {"Ann", "ann@field", "", 1, "rep.halvern.example", "Bad Email Address",
       "The email address you entered for your Halvern\nRepresentative isn't complete.\n\n" +
           completeAddress,
       &TfrmWeb::edEmailTo},
      {"Ann", "ann field@x.example", "", 1, "", "Bad Email Address",
       "The email address you entered doesn't seem to be correct.\n\n" + completeAddress +
           "\n\nPlease remove any space characters in the email address.",
       &TfrmWeb::edEmail},
      {"Ann", "ann.field.example", "", 1, "rep@halvern.example", "Bad Email Address",
       "The email address you entered doesn't seem to be correct.\n\n" + completeAddress,
       &TfrmWeb::edEmail},
  };
  int sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string("/") + c.email + "/" + c.emailTo);
    Open();
    form_->edName->setText(c.name);
    form_->edEmail->setText(c.email);
    form_->edTelephone->setText(c.phone);
    form_->cbRespondVia->setCurrentIndex(c.respondVia);
    form_->edEmailTo->setText(c.emailTo);
    // Cleared after Open so only the messages from this click are counted.
    ui_.shown.clear();

    ClickSend();

    if (*c.caption) {
      ASSERT_EQ(ui_.shown.size(), 1u);
      EXPECT_EQ(ui_.shown[0].caption, c.caption);
      EXPECT_EQ(ui_.shown[0].text, c.text);
      EXPECT_EQ(ui_.shown[0].kind, kWebWarning);
      EXPECT_EQ(form_->focusWidget(), form_.get()->*c.focus);
      EXPECT_TRUE(form_->isVisible());
    } else {
      ++sent;
      ASSERT_EQ(ui_.shown.size(), 1u);
      EXPECT_EQ(ui_.shown[0].caption, "Feedback Successfully Sent");
    }
    // Posts accumulates across the loop. Refused cases post nothing, so the total equals the
    // number of passing cases so far.
    EXPECT_EQ(Posts(), sent);
  }
}

TEST_F(FeedbackFormTest, SentFeedbackCarriesFieldsInOrderAndFiles) {
  test::WriteFile(logPath_, "7 Dec 2026 9:05:03 - TarnBSL: started\r\n");
  // The quotes in this name test how file names are escaped in the part headers.
  std::string chosen = dir_.File("probe \"1\".csv");
  test::WriteFile(chosen, "depth,temp\n1,2\n");
  Open();
  form_->edName->setText("Ann Field");
  form_->edCompany->setText("Field Co");
  form_->edEmail->setText("ann@field.example");
  // Respond-via index 4 is sent as "Telephone (afternoon is best)", and type index 2 appears as
  // "Bug Report" in the subject and the thank-you text.
  form_->cbRespondVia->setCurrentIndex(4);
  form_->cbFeedbackType->setCurrentIndex(2);
  form_->reDescription->setPlainText("It stops at 50%.");
  ChooseFile(chosen);
  // Only the file name is shown, not the full path.
  EXPECT_EQ(form_->edSendFile->text(), "probe \"1\".csv");
  EXPECT_EQ(ui_.dialogTitle, "Send File with Feedback");
  EXPECT_EQ(ui_.dialogFolder, QString::fromStdString(dir_.path().string()));

  ClickSend();

  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Feedback Successfully Sent");
  EXPECT_EQ(ui_.shown[0].text, "Thank you for submitting your Bug Report.");
  EXPECT_EQ(ui_.shown[0].kind, kWebInformation);
  EXPECT_FALSE(form_->isVisible());

  // Every field must arrive under exactly this name and in this order, with no file name, and
  // empty fields are still sent. The recipient is the default because no representative address
  // was entered.
  const std::pair<std::string, QString> fields[] = {
      {"EmailTo", "support@halvern.example"},
      {"EmailSubject", "Hydrel 4 Firmware Updater Bug Report"},
      {"Name", "Ann Field"},
      {"Company Name", "Field Co"},
      {"Email", "ann@field.example"},
      {"Telephone", ""},
      {"Respond Via", "Telephone (afternoon is best)"},
      {"Registered Name", ""},
      {"Registered Company", ""},
      {"Software Version", "Hydrel 4 Firmware Updater version HS4 2.14"},
      {"Installation Path", QCoreApplication::applicationFilePath()},
      {"Computer Information", DescribeThisPc()},
      {"Feedback", "It stops at 50%."},
  };
  std::vector<httplib::MultipartFormData> parts = Parts();
  const size_t fieldCount = std::size(fields);
  // Two parts follow the fields: the log first, then the chosen file.
  ASSERT_EQ(parts.size(), fieldCount + 2);
  for (size_t i = 0; i < fieldCount; ++i) {
    SCOPED_TRACE(fields[i].first);
    EXPECT_EQ(parts[i].name, fields[i].first);
    EXPECT_EQ(parts[i].filename, "");
    EXPECT_EQ(QString::fromStdString(parts[i].content), fields[i].second);
  }
  const auto& log = parts[fieldCount];
  EXPECT_EQ(log.name, "Hydrel 4 Firmware Updater.errors.txt");
  EXPECT_EQ(log.filename, "Hydrel 4 Firmware Updater.errors.txt");
  EXPECT_EQ(log.content_type, "text/plain");
  EXPECT_EQ(log.content, "7 Dec 2026 9:05:03 - TarnBSL: started\r\n");
  // A quote in a file name is escaped so that it cannot end the header parameter early.
  const auto& file = parts[fieldCount + 1];
  EXPECT_EQ(file.name, "probe %221%22.csv");
  EXPECT_EQ(file.filename, "probe %221%22.csv");
  EXPECT_EQ(file.content_type, "text/csv");
  EXPECT_EQ(file.content, "depth,temp\n1,2\n");

  // Empty Phone and EmailTo fields are stored as empty values.
  QSettings settings = FeedbackSettings();
  EXPECT_EQ(settings.value("Name").toString(), "Ann Field");
  EXPECT_EQ(settings.value("Company").toString(), "Field Co");
  EXPECT_EQ(settings.value("Phone").toString(), "");
  EXPECT_EQ(settings.value("Email").toString(), "ann@field.example");
  EXPECT_EQ(settings.value("EmailTo").toString(), "");
}

TEST_F(FeedbackFormTest, RepresentativeAddressReplacesDefaultRecipient) {
  Open();
  form_->edName->setText("Ann");
  form_->cbRespondVia->setCurrentIndex(0);
  form_->edEmailTo->setText("rep@kaldo.example");
  ClickSend();
  std::vector<httplib::MultipartFormData> parts = Parts();
  // No log file exists here: the attachment is left out without a word.
  ASSERT_EQ(parts.size(), 13u);
  EXPECT_TRUE(ui_.shown.size() == 1 && ui_.shown[0].caption == "Feedback Successfully Sent");
  EXPECT_EQ(parts[0].name, "EmailTo");
  EXPECT_EQ(parts[0].content, "rep@kaldo.example");
  // The representative address is remembered for the next opening.
  EXPECT_EQ(FeedbackSettings().value("EmailTo").toString(), "rep@kaldo.example");
}

TEST_F(FeedbackFormTest, FailedSendsKeepTheWindowAndSayWhy) {
  struct Case {
    int status;
    const char* reply;
    // A 200 reply whose body lacks the success text fails with no client error line. A 500 fails
    // even though its body has that text, and the client's message is added.
    bool errorLine;  // the HTTP client's message is added
  } cases[] = {
      {200, "<html>Mail could not be sent</html>", false},
      {500, "Script Completed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    status_ = c.status;
    reply_ = c.reply;
    Open();
    form_->edName->setText("Ann");
    form_->cbRespondVia->setCurrentIndex(0);
    ui_.shown.clear();

    // This direct call and the click below each post, so the server sees two POSTs per case. Only
    // the click shows a message, since the message count is one.
    EXPECT_EQ(form_->UploadFeedback(), kWebSendFailed);
    ClickSend();

    EXPECT_TRUE(form_->isVisible());
    // The send button is enabled again so the user can retry.
    EXPECT_TRUE(form_->btnSend->isEnabled());
    ASSERT_EQ(ui_.shown.size(), 1u);
    EXPECT_EQ(ui_.shown[0].caption, "Error Sending Feedback");
    EXPECT_EQ(ui_.shown[0].kind, kWebWarning);
    const QString text = QStringLiteral(
        "There was an error trying to send your General Feedback to Halvern.\n\nPlease try again.");
    if (c.errorLine) {
      EXPECT_TRUE(ui_.shown[0].text.startsWith(text + "\n\nError: "))
          << ui_.shown[0].text.toStdString();
      EXPECT_FALSE(form_->ErrorText().isEmpty());
    } else {
      EXPECT_EQ(ui_.shown[0].text, text);
    }
    // Remembered before sending, so kept even though sending failed.
    EXPECT_EQ(FeedbackSettings().value("Name").toString(), "Ann");
  }
}

TEST_F(FeedbackFormTest, FileSizeLimitIsEightMebibytes) {
  std::string exact = dir_.File("exact.bin");
  std::string over = dir_.File("over.bin");
  WriteBytes(exact, kMaxFeedbackFileBytes);
  WriteBytes(over, kMaxFeedbackFileBytes + 1);
  Open();

  // over is one byte past kMaxFeedbackFileBytes and is refused, leaving the field empty; exact is
  // accepted.
  ChooseFile(over);
  EXPECT_EQ(form_->edSendFile->text(), "");
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "File Size Error");
  EXPECT_EQ(ui_.shown[0].kind, kWebError);
  EXPECT_EQ(ui_.shown[0].text,
            "The file \"over.bin\" is too big.\n\n"
            "The maximun file size you can send with your feedback\n"
            "is 8 megabytes (this file is 8.0 MB).\n\n"
            "Please choose a different file to send.");

  ChooseFile(exact);
  EXPECT_EQ(form_->edSendFile->text(), "exact.bin");
  // Accepting a file adds no message, so the count stays at one.
  EXPECT_EQ(ui_.shown.size(), 1u);

  // The exact-limit file goes out whole, with the progress bar up while it does.
  form_->edName->setText("Ann");
  form_->cbRespondVia->setCurrentIndex(0);
  // The timer samples the progress bar while the click is still sending. It can only fire if the
  // window processes events during the send. The largest maximum it sees must exceed the file
  // size.
  int largestShown = 0;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (form_->pbWeb->isVisible()) largestShown = std::max(largestShown, form_->pbWeb->maximum());
  });
  watch.start(1);
  ClickSend();
  watch.stop();

  ASSERT_EQ(ui_.shown.size(), 2u);
  EXPECT_EQ(ui_.shown[1].caption, "Feedback Successfully Sent");
  std::vector<httplib::MultipartFormData> parts = Parts();
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.back().filename, "exact.bin");
  EXPECT_EQ(parts.back().content.size(), static_cast<size_t>(kMaxFeedbackFileBytes));
  EXPECT_GT(largestShown, kMaxFeedbackFileBytes);
  EXPECT_TRUE(form_->pbWeb->isHidden());
}

TEST_F(FeedbackFormTest, VanishedUserFileStopsTheUpload) {
  std::string chosen = dir_.File("notes.txt");
  test::WriteFile(chosen, "notes");
  Open();
  ChooseFile(chosen);
  // Removed after choosing, so the failure surfaces at upload time. A return of 0 and no POST show
  // the upload stops before any request.
  std::filesystem::remove(chosen);

  EXPECT_EQ(form_->UploadFeedback(), 0);

  EXPECT_EQ(Posts(), 0);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Error Reading File");
  EXPECT_EQ(ui_.shown[0].kind, kWebError);
  EXPECT_EQ(ui_.shown[0].text,
            "Error sending the file \"notes.txt\". \n"
            "The file is empty or can't be found on the system.\n\n"
            "Please check your file name and try again.");
}

TEST_F(FeedbackFormTest, UnreadableUserFileGivesTheSystemsReason) {
  // A folder passes the size check but cannot be read as a file.
  std::string chosen = dir_.File("folder.txt");
  std::filesystem::create_directory(chosen);
  Open();
  ChooseFile(chosen);
  ASSERT_EQ(form_->edSendFile->text(), "folder.txt");

  EXPECT_EQ(form_->UploadFeedback(), 0);

  EXPECT_EQ(Posts(), 0);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Error Reading File");
  // Unlike a missing file, this message ends with the system's reason after "Error: ".
  const QString start = "Error sending the file \"folder.txt\". \n\nPlease try again.\n\nError: ";
  EXPECT_TRUE(ui_.shown[0].text.startsWith(start)) << ui_.shown[0].text.toStdString();
  EXPECT_GT(ui_.shown[0].text.size(), start.size());
}

TEST_F(FeedbackFormTest, ClosingTheWindowEndsTheTransfer) {
  // hold_ keeps the server from replying, so the transfer is still running when the timer closes
  // the window 100 ms in.
  hold_ = true;
  Open();
  form_->edName->setText("Ann");
  form_->cbRespondVia->setCurrentIndex(0);
  QTimer::singleShot(100, form_.get(), [this] {
    EXPECT_TRUE(form_->TransferRunning());
    form_->close();
  });
  auto started = std::chrono::steady_clock::now();

  ClickSend();

  auto elapsed = std::chrono::steady_clock::now() - started;
  hold_ = false;
  // Well under the five-second hold, so closing the window aborted the request rather than waiting
  // for the reply.
  EXPECT_LT(elapsed, std::chrono::seconds(2));
  EXPECT_FALSE(form_->TransferRunning());
  EXPECT_FALSE(form_->isVisible());
  // The abort still leaves an error text even though no message is shown.
  EXPECT_FALSE(form_->ErrorText().isEmpty());
  EXPECT_TRUE(ui_.shown.empty());  // the user closed the window: nothing more to say
}

TEST_F(FeedbackFormTest, LogIsCutOrNotedBeforeItIsAttached) {
  ErrorLog log(logPath_.c_str(), kLogVerbose, true);
  // An empty log is given a note line naming the product.
  PrepareFeedbackLog(log, "Hydrel 4 Firmware Updater");
  std::string text = test::ReadFile(logPath_);
  EXPECT_NE(text.find(" - Hydrel 4 Firmware Updater: Launching web feedback with an empty error "
                      "file.\r\n"),
            std::string::npos)
      << text;

  // About 100 KB made of 101-byte lines. Opening feedback with the log cuts it to at most
  // kFeedbackLogTailBytes, and the size must end within 101 bytes, one line, of that limit.
  std::string line(99, 'x');
  line += "\r\n";
  std::string big;
  while (big.size() < 100000) big += line;
  test::WriteFile(logPath_, big);
  ASSERT_TRUE(form_->OpenFeedback(Texts(), &log, "Hydrel 4 Firmware Updater"));
  EXPECT_LE(log.FileSize(), static_cast<int32_t>(kFeedbackLogTailBytes));
  EXPECT_GT(log.FileSize(), static_cast<int32_t>(kFeedbackLogTailBytes) - 101);
}

TEST_F(FeedbackFormTest, CommentIsLimitedTo2048Characters) {
  Open();
  form_->reDescription->setPlainText(QString(3000, 'a'));
  // Text set from code is cut to the limit too, not only typed text.
  EXPECT_EQ(form_->reDescription->toPlainText().size(), kMaxDescriptionChars);
}

TEST_F(FeedbackFormTest, VersionCheckGoesThroughTheWindowsClient) {
  // Stopped so that only the versions server can answer. The listed "2.14" is read as 214,
  // matching the installed 214, and the check shows a single message captioned "Version Finder".
  server_.Stop();
  TestServer versions;
  versions.Http().Get("/versionfinder/HydrelSeries4.txt",
                      [](const httplib::Request&, httplib::Response& response) {
                        response.set_content("2.14\nhttp://www.example.com/", "text/plain");
                      });
  versions.Start();
  TfrmWeb form(ui_, Config(versions.Url()));
  EXPECT_EQ(form.CheckVersion(214, "/versionfinder/HydrelSeries4.txt", false,
                              "Hydrel 4 Firmware Updater"),
            214);
  ASSERT_EQ(ui_.shown.size(), 1u);
  EXPECT_EQ(ui_.shown[0].caption, "Version Finder");
}

}  // namespace
}  // namespace tarn

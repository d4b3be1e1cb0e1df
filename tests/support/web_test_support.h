// Helpers of the web and window tests: a headless Qt application, a real HTTP server on
// 127.0.0.1 and a WebUi that records what the user would have been shown and answers from a
// script.
#pragma once

#include <QString>
#include <QUrl>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "web/web_ui.h"

class QApplication;
class QTemporaryDir;

namespace httplib {
class Server;
}

namespace tarn::test {

// A Qt application on the offscreen platform whose settings live in a temporary folder, so that
// no test needs a display or touches the user's own settings.
class HeadlessQt {
 public:
  explicit HeadlessQt(const char* programName);
  ~HeadlessQt();
  HeadlessQt(const HeadlessQt&) = delete;
  HeadlessQt& operator=(const HeadlessQt&) = delete;

 private:
  int argc_ = 1;
  std::string name_;
  char* argv_[2] = {nullptr, nullptr};
  std::unique_ptr<QTemporaryDir> settings_;
  std::unique_ptr<QApplication> app_;
};

// An HTTP server on an ephemeral port of 127.0.0.1, run on its own thread. Register handlers
// on Http() first, then Start().
class TestServer {
 public:
  TestServer();
  // An https server presenting the certificate in certFile (key in keyFile).
  TestServer(const std::string& certFile, const std::string& keyFile);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  httplib::Server& Http() { return *server_; }
  void Start();
  void Stop();
  int Port() const { return port_; }
  QString Url() const {
    return QStringLiteral("%1://127.0.0.1:%2").arg(tls_ ? "https" : "http").arg(port_);
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  bool tls_ = false;
};

// An address where nothing listens: a port that was just bound and released again.
QString RefusingUrl();

struct ShownMessage {
  QString text;
  QString caption;
  bool askYesNo;
  int kind;
};

class RecordingUi : public WebUi {
 public:
  bool WebMessage(const QString& text, const QString& caption, bool askYesNo, int kind) override {
    shown.push_back({text, caption, askYesNo, kind});
    if (!askYesNo || answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool OpenInBrowser(const QUrl& address) override {
    opened.push_back(address);
    return browserStarts;
  }
  QString ChooseFile(const QString& title, const QString& folder, const QString& filter) override {
    dialogTitle = title;
    dialogFolder = folder;
    dialogFilter = filter;
    return fileToChoose;
  }

  std::vector<ShownMessage> shown;
  std::deque<bool> answers;  // answers to Yes/No questions, No when none is left
  std::vector<QUrl> opened;
  bool browserStarts = true;
  QString fileToChoose;
  QString dialogTitle, dialogFolder, dialogFilter;
};

}  // namespace tarn::test

// Servers that answer badly: the version check and the feedback upload end within their deadline
// and keep at most the reply limit in memory, however the server sends, and say why in the log.
#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QString>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "host_link/error_log.h"
#include "test_support/test_support.h"
#include "test_support/web_test_support.h"
#include "web/feedback_window.h"
#include "web/version_check.h"
#include "web/web_client.h"
#include "web/web_codes.h"

namespace tarn {
namespace {

using test::RecordingUi;
using test::TestServer;

const QString kPath = QStringLiteral("/versionfinder/HydrelSeries4.txt");
const QString kProduct = QStringLiteral("Hydrel 4 Firmware Updater");

// How the server sends its reply.
enum class Sending {
  kWhole,    // the good reply padded with blanks to size bytes
  kNothing,  // headers never come
  kTrickle,  // one byte at a time, far apart, for ever
  kEndless,  // as fast as the line takes it, for ever
};

// A server that goes on for ever is stopped by the test after this much, so that a client that
// never stops reading fails the test instead of filling the machine.
constexpr size_t kEndlessGuardBytes = 64 * 1024 * 1024;
// What may have left the server when the client stops at the limit: the limit and what the
// sockets between them hold.
constexpr size_t kSentBound = 16 * 1024 * 1024;
constexpr auto kTricklePause = std::chrono::milliseconds(50);
constexpr int kShortDeadlineMs = 300;
// Every case ends within this, deadline included.
constexpr qint64 kCaseBoundMs = 3000;

// Streams blanks as fast as the line takes them until stop is set (or the guard is reached),
// counting in sent what left the server.
void SendEndlessly(httplib::Response& response, std::atomic<bool>& stop,
                   std::atomic<size_t>& sent) {
  response.set_chunked_content_provider(
      "text/plain", [stop = &stop, sent = &sent](size_t, httplib::DataSink& sink) {
        static const std::string chunk(16 * 1024, ' ');
        if (*stop || *sent >= kEndlessGuardBytes) {
          sink.done();
          return true;
        }
        *sent += chunk.size();
        return sink.write(chunk.data(), chunk.size());
      });
}

struct ReplyCase {
  const char* name;
  Sending sending;
  size_t size;         // kWhole: the body's size
  int deadlineMs;      // given to the clients
  const char* reason;  // what the failure says; null when the request succeeds
};

void PrintTo(const ReplyCase& c, std::ostream* os) {
  *os << c.name;
}

enum class Request { kVersionCheck, kFeedbackUpload };

const char* NameOf(Request request) {
  return request == Request::kVersionCheck ? "Check" : "Upload";
}

void PrintTo(Request request, std::ostream* os) {
  *os << NameOf(request);
}

class WebReplyTest : public ::testing::TestWithParam<std::tuple<ReplyCase, Request>> {
 protected:
  void SetUp() override {
    server_.Http().Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<html>Halvern</html>", "text/html");
    });
    server_.Http().Get(kPath.toStdString(), [this](const httplib::Request&, httplib::Response& r) {
      Answer("2.15\nhttp://www.example.com/hydrel4.html\n", r);
    });
    server_.Http().Post(kFeedbackPath, [this](const httplib::Request&, httplib::Response& r) {
      Answer("<html>Script Completed</html>", r);
    });
    server_.Start();
  }
  void TearDown() override {
    stop_ = true;
    server_.Stop();
  }

  const ReplyCase& Case() const { return std::get<0>(GetParam()); }

  void Answer(const std::string& good, httplib::Response& response) {
    const ReplyCase& c = Case();
    switch (c.sending) {
      case Sending::kWhole: {
        std::string body = good;
        body.resize(c.size, ' ');
        sent_ = body.size();
        response.set_content(body, "text/plain");
        break;
      }
      case Sending::kNothing:
        for (int i = 0; i < 300 && !stop_; ++i) std::this_thread::sleep_for(kTricklePause / 5);
        response.set_content(good, "text/plain");
        break;
      case Sending::kTrickle:
        response.set_chunked_content_provider("text/plain",
                                              [this](size_t, httplib::DataSink& sink) {
                                                if (stop_ || sent_ >= 100) {
                                                  sink.done();
                                                  return true;
                                                }
                                                std::this_thread::sleep_for(kTricklePause);
                                                ++sent_;
                                                return sink.write(" ", 1);
                                              });
        break;
      case Sending::kEndless:
        SendEndlessly(response, stop_, sent_);
        break;
    }
  }

  test::TempDir dir_;
  std::string logPath_ = dir_.File("web.log");
  ErrorLog log_{logPath_.c_str(), kLogVerbose, true};
  RecordingUi ui_;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  // Last, so that its threads, which use the members above, end first.
  TestServer server_;
};

TEST_P(WebReplyTest, EndsInTimeWithBoundedMemory) {
  const ReplyCase& c = Case();
  const bool upload = std::get<1>(GetParam()) == Request::kFeedbackUpload;
  QElapsedTimer elapsed;
  QString reason;
  if (upload) {
    TfrmWeb form(ui_,
                 WebConfig{server_.Url(), "www.halvern.example", "", "support@halvern.example"});
    ASSERT_TRUE(form.OpenFeedback(FeedbackTexts{}, &log_, QStringLiteral("Test")));
    form.UploadClient().SetDeadlineMs(c.deadlineMs);
    elapsed.start();
    EXPECT_EQ(form.UploadFeedback(), c.reason ? kWebSendFailed : 1);
    reason = form.ErrorText();
  } else {
    WebClient client(server_.Url());
    client.SetDeadlineMs(c.deadlineMs);
    client.SetLog(&log_);
    elapsed.start();
    // The connection error (kWebConnectFailed) with the client's reason, or the latest version.
    EXPECT_EQ(CheckVersion(client, ui_, 214, kPath, false, kProduct), c.reason ? 0 : 215);
    ASSERT_EQ(ui_.shown.size(), 1u);
    if (c.reason) {
      EXPECT_EQ(ui_.shown[0].caption, "Version Check Error");
      reason = ui_.shown[0].text.section(QStringLiteral("Error: "), -1);
    }
  }
  const qint64 ms = elapsed.elapsed();

  EXPECT_LT(ms, kCaseBoundMs);
  EXPECT_LT(sent_.load(), kSentBound);
  const std::string logged = test::ReadFile(logPath_);
  if (c.reason == nullptr) {
    EXPECT_EQ(reason, "");
    EXPECT_EQ(logged.find("failed"), std::string::npos) << logged;
    return;
  }
  EXPECT_TRUE(reason.startsWith(QString::fromLatin1(c.reason))) << reason.toStdString();
  EXPECT_NE(logged.find(std::string("TarnWeb: ") + (upload ? "POST " : "GET ")), std::string::npos)
      << logged;
  EXPECT_NE(logged.find(std::string("failed: ") + c.reason), std::string::npos) << logged;
  if (c.sending == Sending::kNothing || c.sending == Sending::kTrickle) {
    EXPECT_GE(ms, c.deadlineMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Servers, WebReplyTest,
    ::testing::Combine(
        ::testing::Values(ReplyCase{"AtTheLimit", Sending::kWhole, kWebReplyMax, kWebDeadlineMs,
                                    nullptr},
                          ReplyCase{"OneByteTooMany", Sending::kWhole, kWebReplyMax + 1,
                                    kWebDeadlineMs, "The server's reply is larger than 64 KiB."},
                          ReplyCase{"Endless", Sending::kEndless, 0, kWebDeadlineMs,
                                    "The server's reply is larger than 64 KiB."},
                          ReplyCase{"Silent", Sending::kNothing, 0, kShortDeadlineMs,
                                    "The server did not answer within "},
                          ReplyCase{"Trickle", Sending::kTrickle, 0, kShortDeadlineMs,
                                    "The server did not answer within "}),
        ::testing::Values(Request::kVersionCheck, Request::kFeedbackUpload)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + NameOf(std::get<1>(info.param));
    });

// The feedback window's connection test needs no page at all: a home page larger than the limit,
// even one that never ends, still shows that the server is there.
TEST(FeedbackConnectionTest, AnyHomePageWillDo) {
  // Both outlive the server's threads.
  std::atomic<bool> stop{false};
  std::atomic<size_t> sent{0};
  TestServer server;
  server.Http().Get("/", [&](const httplib::Request&, httplib::Response& response) {
    SendEndlessly(response, stop, sent);
  });
  server.Start();
  RecordingUi ui;
  TfrmWeb form(ui, WebConfig{server.Url(), "www.halvern.example", "", "support@halvern.example"});
  QElapsedTimer elapsed;
  elapsed.start();
  EXPECT_TRUE(form.OpenFeedback(FeedbackTexts{}));
  EXPECT_LT(elapsed.elapsed(), kCaseBoundMs);
  EXPECT_LT(sent.load(), kSentBound);
  EXPECT_TRUE(ui.shown.empty());
  stop = true;
}

}  // namespace
}  // namespace tarn

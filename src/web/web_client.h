// The HTTP client of the web services: blocking calls on the GUI thread that keep the window
// painting while they wait, because they wait in a local event loop.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>
#include <functional>
#include <set>

class QHttpMultiPart;
class QNetworkReply;

namespace tarn {

class ErrorLog;

// The request headers Halvern's server has always been sent.
inline constexpr const char* kWebAccept = "text/html, */*";
inline constexpr const char* kWebUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// Every request ends within this time, however the server sends: one that trickles its reply a
// byte at a time cannot hold the window.
constexpr int kWebDeadlineMs = 30000;
// An upload has one second more for every this many bytes of its body, so that a large
// attachment on a slow line still gets through.
constexpr qint64 kWebUploadBytesPerSecond = 16 * 1024;
// The most of a reply body that is taken in. The version file is a few lines and the feedback
// reply one short page; a server that sends more (or never stops) is refused.
constexpr qint64 kWebReplyMax = 64 * 1024;

// What a request needs of the reply body.
enum class ReplyBody {
  kWhole,     // the body is read whole; one larger than the limit fails the request
  kUnneeded,  // only the status counts: reading stops at the limit, and the body is dropped
};

struct HttpResult {
  bool ok = false;  // the exchange completed with a success status
  int status = 0;   // the HTTP status, 0 when none was received
  QByteArray body;  // the reply body (also on an HTTP error status)
  QString error;    // why it failed; empty on success
};

class WebClient {
 public:
  // server: the base URL (http or https, optionally with a path prefix).
  explicit WebClient(QString server);
  WebClient(const WebClient&) = delete;
  WebClient& operator=(const WebClient&) = delete;
  ~WebClient();

  void SetServer(QString server) { server_ = std::move(server); }
  const QString& Server() const { return server_; }
  void SetDeadlineMs(int ms) { deadlineMs_ = ms; }
  // Every failed request is logged there (level 1) with what went wrong; null: no log.
  void SetLog(ErrorLog* log) { log_ = log; }

  // The full address of path on the server; invalid when the server is not an http(s) URL.
  QUrl UrlFor(const QString& path) const;

  // GET of path; redirects are followed.
  HttpResult Get(const QString& path, ReplyBody body = ReplyBody::kWhole);

  // POST of a multipart form to path. The client takes the body over. progress is called with
  // the bytes sent so far and the body's total size as the upload goes on.
  using Progress = std::function<void(qint64 sent, qint64 total)>;
  HttpResult Post(const QString& path, QHttpMultiPart* body, const Progress& progress = {});

  // Ends every request in progress at once; each of them then fails.
  void Abort();
  bool Busy() const { return !running_.empty(); }

 private:
  HttpResult Wait(QNetworkReply* reply, ReplyBody use, const Progress& progress);
  void LogFailure(const QNetworkReply& reply, const HttpResult& result, qint64 elapsedMs);

  QString server_;
  int deadlineMs_ = kWebDeadlineMs;
  ErrorLog* log_ = nullptr;
  QNetworkAccessManager manager_;
  std::set<QNetworkReply*> running_;
};

}  // namespace tarn

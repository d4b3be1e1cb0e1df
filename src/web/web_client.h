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

// The request headers Halvern's server has always been sent.
inline constexpr const char* kWebAccept = "text/html, */*";
inline constexpr const char* kWebUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// A request is given up when nothing has moved for this long.
constexpr int kWebIdleTimeoutMs = 30000;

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
  void SetIdleTimeoutMs(int ms) { idleTimeoutMs_ = ms; }

  // The full address of path on the server; invalid when the server is not an http(s) URL.
  QUrl UrlFor(const QString& path) const;

  // GET of path; redirects are followed.
  HttpResult Get(const QString& path);

  // POST of a multipart form to path. The client takes the body over. progress is called with
  // the bytes sent so far and the body's total size as the upload goes on.
  using Progress = std::function<void(qint64 sent, qint64 total)>;
  HttpResult Post(const QString& path, QHttpMultiPart* body, const Progress& progress = {});

  // Ends every request in progress at once; each of them then fails.
  void Abort();
  bool Busy() const { return !running_.empty(); }

 private:
  HttpResult Wait(QNetworkReply* reply, const Progress& progress);

  QString server_;
  int idleTimeoutMs_ = kWebIdleTimeoutMs;
  QNetworkAccessManager manager_;
  std::set<QNetworkReply*> running_;
};

}  // namespace tarn

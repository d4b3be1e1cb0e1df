#include "web/web_client.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "host_link/error_log.h"

namespace tarn {
namespace {

constexpr char kWebLogTag[] = "TarnWeb";
// One byte past the limit is enough to know that a reply is too large.
constexpr qint64 kReadBufferSize = kWebReplyMax + 1;

QNetworkRequest MakeRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setRawHeader("Accept", kWebAccept);
  // Uncompressed, so that the reply limit counts what the server sends: a compressed reply can
  // grow a thousandfold inside the HTTP library before any of it is seen here.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setHeader(QNetworkRequest::UserAgentHeader, QByteArray(kWebUserAgent));
  // Redirects are followed, but never from https down to plain http.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  return request;
}

HttpResult InvalidServer(const QString& server) {
  HttpResult result;
  result.error =
      QStringLiteral("The server address \"%1\" is not an http or https address.").arg(server);
  return result;
}

}  // namespace

WebClient::WebClient(QString server) : server_(std::move(server)) {}

WebClient::~WebClient() {
  Abort();
}

QUrl WebClient::UrlFor(const QString& path) const {
  QUrl url(server_.trimmed(), QUrl::StrictMode);
  QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return {};
  QString prefix = url.path();
  while (prefix.endsWith('/')) prefix.chop(1);
  url.setPath(prefix + (path.startsWith('/') ? path : '/' + path));
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

HttpResult WebClient::Get(const QString& path, ReplyBody body) {
  QUrl url = UrlFor(path);
  if (!url.isValid()) return InvalidServer(server_);
  return Wait(manager_.get(MakeRequest(url)), body, {});
}

HttpResult WebClient::Post(const QString& path, QHttpMultiPart* body, const Progress& progress) {
  QUrl url = UrlFor(path);
  if (!url.isValid()) {
    delete body;
    return InvalidServer(server_);
  }
  QNetworkReply* reply = manager_.post(MakeRequest(url), body);
  body->setParent(reply);
  return Wait(reply, ReplyBody::kWhole, progress);
}

void WebClient::Abort() {
  // abort() finishes the reply, whose waiting loop then removes it from the set.
  std::set<QNetworkReply*> running = running_;
  for (QNetworkReply* reply : running) reply->abort();
}

HttpResult WebClient::Wait(QNetworkReply* reply, ReplyBody use, const Progress& progress) {
  running_.insert(reply);
  QElapsedTimer elapsed;
  elapsed.start();
  // Qt takes no more from the server while this much waits unread, so memory stays bounded
  // whatever the server sends. The size is given again once the request has started: a request
  // with a body starts after this call and would otherwise read without limit.
  reply->setReadBufferSize(kReadBufferSize);
  QMetaObject::invokeMethod(
      reply, [reply] { reply->setReadBufferSize(kReadBufferSize); }, Qt::QueuedConnection);

  QEventLoop loop;
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.setTimerType(Qt::PreciseTimer);
  int allowedMs = deadlineMs_;
  bool timedOut = false;
  bool overLimit = false;
  bool uploadCounted = false;
  QByteArray body;
  auto take = [&] {
    if (overLimit) return;
    body += reply->read(kReadBufferSize - body.size());
    if (body.size() <= kWebReplyMax) return;
    overLimit = true;
    body.clear();
    reply->abort();
  };
  QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::readyRead, &loop, take);
  QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
    if (!uploadCounted && total > 0) {
      uploadCounted = true;
      const int more = static_cast<int>(
          std::min<qint64>(total * 1000 / kWebUploadBytesPerSecond, INT_MAX - allowedMs));
      allowedMs += more;
      deadline.start(std::max(deadline.remainingTime(), 0) + more);
    }
    if (progress && total > 0) progress(sent, total);
  });
  deadline.start(allowedMs);
  if (!reply->isFinished()) loop.exec();
  deadline.stop();
  running_.erase(reply);
  if (reply->isOpen()) take();

  HttpResult result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (timedOut) {
    result.error = QStringLiteral("The server did not answer within %1 seconds.")
                       .arg(allowedMs / 1000.0, 0, 'g', 3);
  } else if (overLimit && use == ReplyBody::kUnneeded) {
    result.ok = result.status >= 200 && result.status < 300;
    if (!result.ok) result.error = QStringLiteral("The server answered %1.").arg(result.status);
  } else if (overLimit) {
    result.error =
        QStringLiteral("The server's reply is larger than %1 KiB.").arg(kWebReplyMax / 1024);
  } else if (reply->error() != QNetworkReply::NoError) {
    result.error = reply->errorString();
  } else {
    result.ok = true;
  }
  if (use == ReplyBody::kWhole) result.body = body;
  if (!result.ok) LogFailure(*reply, result, elapsed.elapsed());
  reply->deleteLater();
  return result;
}

void WebClient::LogFailure(const QNetworkReply& reply, const HttpResult& result, qint64 elapsedMs) {
  if (log_ == nullptr) return;
  const char* method = reply.operation() == QNetworkAccessManager::PostOperation ? "POST" : "GET";
  log_->WriteEntry(kLogFailures, kWebLogTag, "%s %s failed: %s (%d ms)", method,
                   reply.request().url().toDisplayString().toUtf8().constData(),
                   result.error.toUtf8().constData(), static_cast<int>(elapsedMs));
}

}  // namespace tarn

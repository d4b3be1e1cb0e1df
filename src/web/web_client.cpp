#include "web/web_client.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tarn {
namespace {

QNetworkRequest MakeRequest(const QUrl& url) {
  QNetworkRequest request(url);
  request.setRawHeader("Accept", kWebAccept);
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

HttpResult WebClient::Get(const QString& path) {
  QUrl url = UrlFor(path);
  if (!url.isValid()) return InvalidServer(server_);
  return Wait(manager_.get(MakeRequest(url)), {});
}

HttpResult WebClient::Post(const QString& path, QHttpMultiPart* body, const Progress& progress) {
  QUrl url = UrlFor(path);
  if (!url.isValid()) {
    delete body;
    return InvalidServer(server_);
  }
  QNetworkReply* reply = manager_.post(MakeRequest(url), body);
  body->setParent(reply);
  return Wait(reply, progress);
}

void WebClient::Abort() {
  // abort() finishes the reply, whose waiting loop then removes it from the set.
  std::set<QNetworkReply*> running = running_;
  for (QNetworkReply* reply : running) reply->abort();
}

HttpResult WebClient::Wait(QNetworkReply* reply, const Progress& progress) {
  running_.insert(reply);
  QEventLoop loop;
  QTimer idle;
  idle.setSingleShot(true);
  bool timedOut = false;
  QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
    timedOut = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  QObject::connect(reply, &QNetworkReply::downloadProgress, &loop,
                   [&](qint64, qint64) { idle.start(idleTimeoutMs_); });
  QObject::connect(reply, &QNetworkReply::uploadProgress, &loop, [&](qint64 sent, qint64 total) {
    idle.start(idleTimeoutMs_);
    if (progress && total > 0) progress(sent, total);
  });
  idle.start(idleTimeoutMs_);
  if (!reply->isFinished()) loop.exec();
  idle.stop();
  running_.erase(reply);

  HttpResult result;
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->isOpen()) result.body = reply->readAll();
  if (timedOut) {
    result.error = QStringLiteral("The server did not answer within %1 seconds.")
                       .arg(idleTimeoutMs_ / 1000.0, 0, 'g', 3);
  } else if (reply->error() != QNetworkReply::NoError) {
    result.error = reply->errorString();
  } else {
    result.ok = true;
  }
  reply->deleteLater();
  return result;
}

}  // namespace tarn

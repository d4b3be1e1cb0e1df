#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "test_support/web_test_support.h"

namespace tarn::test {

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {}

TestServer::TestServer(const std::string& certFile, const std::string& keyFile)
    : server_(std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str())),
      tls_(true) {}

TestServer::~TestServer() {
  Stop();
}

void TestServer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  // The socket listens from here on, so requests made before the thread runs simply queue.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that has begun running.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TestServer::Stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
}

QString RefusingUrl() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  if (fd >= 0) close(fd);  // bound but never listening: connections are refused
  return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace tarn::test

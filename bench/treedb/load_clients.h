#pragma once
// The clients of the treedb load benchmarks: a blocking keep-alive connection, an event-stream
// subscriber on an io_context, and the figures they report.

#include <utility>  // before Asio, whose coroutine header uses std::exchange without it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace treedb_bench {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

// Lifts this process's descriptor limit to the most it may have: every stream holds one, on
// both sides. Where it may (as root), above the hard limit too, for tens of thousands of streams;
// the servers it starts inherit it.
inline void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlimit wide{std::max<rlim_t>(limit.rlim_max, 1 << 17), std::max<rlim_t>(limit.rlim_max, 1 << 17)};
  if (setrlimit(RLIMIT_NOFILE, &wide) == 0) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

inline double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

inline double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size())))];
}

// A memory figure of a process from /proc/PID/status ("VmRSS:", "VmHWM:"), in MiB.
inline double StatusMiB(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

// Resident memory of a process, in MiB.
inline double ResidentMiB(int pid) { return StatusMiB(pid, "VmRSS:"); }

// One blocking keep-alive connection.
class Connection {
 public:
  explicit Connection(unsigned short port) : stream_(io_) {
    stream_.connect({asio::ip::make_address("127.0.0.1"), port});
  }
  unsigned Send(http::verb verb, const std::string& target, const std::string& body, const std::string& token = "") {
    http::request<http::string_body> request(verb, target, 11);
    request.set(http::field::host, "127.0.0.1");
    if (!token.empty()) request.set(http::field::authorization, "Bearer " + token);
    for (const auto& [name, value] : headers_) request.set(name, value);
    request.body() = body;
    request.prepare_payload();
    http::write(stream_, request);
    http::response<http::string_body> response;
    http::read(stream_, buffer_, response);
    lastBody_ = std::move(response.body());
    return response.result_int();
  }
  const std::string& LastBody() const { return lastBody_; }
  // Sent with every later request.
  void AddHeader(std::string name, std::string value) { headers_.emplace_back(std::move(name), std::move(value)); }

 private:
  asio::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::string lastBody_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

// Writes one player's level again and again, as that player's device would: with its own
// device secret, on the record it created first (only the record's creator may write it).
class PlayerWriter {
 public:
  PlayerWriter(unsigned short port, int number) : connection_(port) {
    char id[40];
    std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", number, number);
    char secret[40];
    std::snprintf(secret, sizeof secret, "bench-device-%08x-%016x", number, number);
    connection_.AddHeader("X-Device-Secret", secret);
    const std::string record = std::string("/players/") + id;
    created_ = connection_.Send(http::verb::put, record + ".json", R"({"game":0,"win":0,"level":0})") == 200;
    target_ = record + "/level.json";
  }
  // True when the write was acknowledged.
  bool WriteLevel(long level) {
    return created_ && connection_.Send(http::verb::put, target_, std::to_string(level)) == 200;
  }

 private:
  Connection connection_;
  std::string target_;
  bool created_ = false;
};

// An event-stream client on an io_context: connects, sends its request, and reads events,
// reporting each one's data line with the time it arrived.
class Subscriber : public std::enable_shared_from_this<Subscriber> {
 public:
  using OnEvent = std::function<void(const std::string& data, Clock::time_point at)>;
  // `source`, when given, is the local address to connect from ("127.0.0.7"): each source
  // address has its own range of local ports, for more streams than one range holds.
  Subscriber(asio::io_context& io, unsigned short port, std::string request, OnEvent onEvent, std::string source = "")
      : socket_(io),
        port_(port),
        request_(std::move(request)),
        onEvent_(std::move(onEvent)),
        source_(std::move(source)) {}
  void Start() {
    if (!source_.empty()) {
      boost::system::error_code error;
      socket_.open(asio::ip::tcp::v4(), error);
      if (!error) socket_.bind({asio::ip::make_address(source_), 0}, error);
      if (error) {
        failed = true;
        return;
      }
    }
    socket_.async_connect({asio::ip::make_address("127.0.0.1"), port_}, [self = shared_from_this()](
                                                                            boost::system::error_code error) {
      if (error) {
        self->failed = true;
        return;
      }
      asio::async_write(self->socket_, asio::buffer(self->request_), [self](boost::system::error_code e, std::size_t) {
        if (!e)
          self->Read();
        else
          self->failed = true;
      });
    });
  }
  bool failed = false;

 private:
  void Read() {
    socket_.async_read_some(asio::buffer(chunk_),
                            [self = shared_from_this()](boost::system::error_code error, std::size_t n) {
                              if (error) {
                                self->failed = true;
                                return;
                              }
                              const auto at = Clock::now();
                              self->pending_.append(self->chunk_.data(), n);
                              if (!self->headRead_) {
                                const std::size_t head = self->pending_.find("\r\n\r\n");
                                if (head == std::string::npos) return self->Read();
                                if (self->pending_.rfind("HTTP/1.1 200", 0) != 0) {
                                  self->failed = true;
                                  return;
                                }
                                self->pending_.erase(0, head + 4);
                                self->headRead_ = true;
                              }
                              std::size_t end;
                              while ((end = self->pending_.find("\n\n")) != std::string::npos) {
                                const std::string block = self->pending_.substr(0, end);
                                self->pending_.erase(0, end + 2);
                                // Only put events are measured; keep-alive and patch events pass by.
                                if (block.rfind("event: put\ndata: ", 0) == 0) self->onEvent_(block.substr(17), at);
                              }
                              self->Read();
                            });
  }
  asio::ip::tcp::socket socket_;
  unsigned short port_;
  std::string request_;
  OnEvent onEvent_;
  std::string source_;
  std::array<char, 4096> chunk_{};
  std::string pending_;
  bool headRead_ = false;
};

// `writers` keep-alive connections driven by one event-loop thread, each with one write in
// flight at a time: the way redis-benchmark -c N -P 1 drives Redis, so the two servers see the
// same kind of client. Each writer is one player's device: it creates its record (only its
// creator may write it) and then writes the level again and again.
class WriterPool {
 public:
  // Writers numbered from `first` (each number is one player).
  WriterPool(unsigned short port, int writers, int first = 0) : port_(port) {
    for (int w = 0; w < writers; ++w) writers_.push_back(std::make_unique<Writer>(*this, first + w));
  }
  // Runs the writers for `seconds` on the calling thread; acknowledged (200) writes per second
  // and the number of other answers.
  std::pair<double, long> Run(double seconds) {
    for (auto& writer : writers_) writer->Start();
    const auto start = Clock::now();
    deadline_ = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    io_.run_until(deadline_);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(acknowledged_) / elapsed, refused_};
  }

 private:
  class Writer {
   public:
    Writer(WriterPool& pool, int number) : pool_(pool), socket_(pool.io_) {
      char id[40];
      std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", number, number);
      char secret[40];
      std::snprintf(secret, sizeof secret, "bench-device-%08x-%016x", number, number);
      head_ = std::string("/players/") + id;
      secret_ = secret;
    }
    void Start() {
      socket_.async_connect({asio::ip::make_address("127.0.0.1"), pool_.port_}, [this](boost::system::error_code e) {
        if (e) return;
        socket_.set_option(asio::ip::tcp::no_delay(true));
        Put(head_ + ".json", R"({"game":0,"win":0,"level":0})");
      });
    }

   private:
    void Put(const std::string& target, const std::string& body) {
      request_ = "PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Device-Secret: " + secret_ +
                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      asio::async_write(socket_, asio::buffer(request_), [this](boost::system::error_code e, std::size_t) {
        if (!e) Read();
      });
    }
    void Read() {
      socket_.async_read_some(asio::buffer(chunk_), [this](boost::system::error_code e, std::size_t n) {
        if (e) return;
        answer_.append(chunk_.data(), n);
        const std::size_t head = answer_.find("\r\n\r\n");
        if (head == std::string::npos) return Read();
        std::size_t length = 0;
        if (const std::size_t field = answer_.find("Content-Length: "); field != std::string::npos && field < head)
          length = std::stoul(answer_.substr(field + 16));
        if (answer_.size() < head + 4 + length) return Read();
        const bool ok = answer_.rfind("HTTP/1.1 200", 0) == 0;
        answer_.erase(0, head + 4 + length);
        if (!created_) {
          created_ = ok;
          if (!ok) {
            ++pool_.refused_;
            return;
          }
        } else if (Clock::now() < pool_.deadline_) {
          ++(ok ? pool_.acknowledged_ : pool_.refused_);
        }
        if (Clock::now() < pool_.deadline_) Put(head_ + "/level.json", std::to_string(++level_));
      });
    }
    WriterPool& pool_;
    asio::ip::tcp::socket socket_;
    std::string head_, secret_, request_, answer_;
    std::array<char, 4096> chunk_{};
    bool created_ = false;
    long level_ = 0;
  };

  asio::io_context io_;
  unsigned short port_;
  Clock::time_point deadline_ = Clock::time_point::max();
  long acknowledged_ = 0;
  long refused_ = 0;
  std::vector<std::unique_ptr<Writer>> writers_;
};

inline std::string StreamRequest(const std::string& target, const std::string& token = "") {
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
  if (!token.empty()) request += "Authorization: Bearer " + token + "\r\n";
  return request + "\r\n";
}

}  // namespace treedb_bench

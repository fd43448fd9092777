/*
 * Drives libcurl from a single thread that runs requests one at a time and event streams side by
 * side. Send and OpenStream put work in inboxes under the mutex and wake the thread; each pass of
 * Run takes the inboxes over, starts what is due, lets curl move bytes, settles finished transfers
 * and then sleeps in poll. Body and Header receive the bytes inside multi_perform, and Finished
 * ends a connection, giving a request its answer or scheduling a stream's next attempt. Callbacks
 * run without the mutex held, so they can send further requests.
 */
#include "platform/database/http_transport.h"

#include "platform/database/curl_library.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// An answer larger than this is refused rather than held in memory.
constexpr std::size_t kMaxAnswerBytes = 64u << 20;
// How much of a refused stream's answer is kept for the error message.
constexpr std::size_t kMaxRefusalBytes = 4096;

std::string Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

struct SlistFree {
  void operator()(curl_slist* list) const { Curl().slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

HeaderList MakeHeaders(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) list = Curl().slist_append(list, line.c_str());
  return HeaderList(list);
}

// The options every handle shares: where to go, how long to try, what to trust.
void CommonOptions(CURL* easy, const std::string& url, const HttpTimings& timings, char* errorBuffer) {
  Curl().easy_setopt(easy, CURLOPT_URL, url.c_str());
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timings.connectTimeout.count()));
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
  errorBuffer[0] = '\0';
}

// CommonOptions empties the buffer beforehand, so a first byte that is set means curl wrote a
// message of its own; otherwise the general text for the code is used.
std::string CurlError(CURLcode code, const char* errorBuffer) {
  return errorBuffer[0] ? std::string(errorBuffer) : std::string(Curl().easy_strerror(code));
}

// One request from Send to its answer. curl holds pointers to this object, its body and its
// errorBuffer, so it must stay at one address while its handle lives, hence the unique_ptr around
// it.
struct Transfer {
  HttpRequest request;
  std::function<void(HttpResponse)> done;
  HttpResponse response;
  CURL* easy = nullptr;
  HeaderList headers;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE];

  ~Transfer() {
    if (easy) Curl().easy_cleanup(easy);
  }

  static size_t Body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // Returning fewer bytes than given makes curl abort with a write error; tooLarge lets Finished
    // name the true cause instead. A body of exactly 64 MiB still passes.
    if (self->response.body.size() + bytes > kMaxAnswerBytes) {
      self->tooLarge = true;
      return 0;
    }
    self->response.body.append(data, bytes);
    return bytes;
  }

  static size_t Header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    // A status line starts a new answer (after a 100 Continue, say): forget the old headers.
    if (StartsWithNoCase(line, "http/")) self->response.etag.clear();
    // Cuts off the name and trims the blank and the line end; the tag keeps its quotes and can go
    // back in If-Match unchanged.
    if (StartsWithNoCase(line, "etag:")) self->response.etag = Trim(line.substr(5));
    return size * count;
  }
};

// A subscription that outlives its connections: easy is set while one is open or being opened, and
// null while the stream waits for nextAttempt.
struct Stream {
  std::string url;
  StreamHandler handler;
  CURL* easy = nullptr;
  HeaderList headers;
  Clock::time_point nextAttempt;
  std::chrono::milliseconds delay{0};
  bool opened = false;             // this connection got status 200 and bytes
  bool dropped = false;            // the owner dropped this connection
  bool stalled = false;            // nothing came for too long
  Clock::time_point lastActivity;  // when bytes last came, or the connection began
  std::string refusal;             // the answer of a refusing server, for the message
  char errorBuffer[CURL_ERROR_SIZE];

  ~Stream() {
    if (easy) Curl().easy_cleanup(easy);
  }

  static size_t Body(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Stream*>(user);
    std::size_t bytes = size * count;
    self->lastActivity = Clock::now();
    long status = 0;
    Curl().easy_getinfo(self->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
      // Keeps the first 4096 bytes and swallows the rest: with 4000 held and 500 coming, 96 are
      // added. All bytes are acknowledged so that curl reads on to the end of the answer and
      // Finished can report the status.
      self->refusal.append(data, std::min(bytes, kMaxRefusalBytes - std::min(kMaxRefusalBytes, self->refusal.size())));
      return bytes;
    }
    // onOpen waits for the first bytes, so a connection that was accepted but stays silent does
    // not count as opened.
    if (!self->opened) {
      self->opened = true;
      self->handler.onOpen();
    }
    if (!self->handler.onBytes(std::string_view(data, bytes))) {
      self->dropped = true;
      return 0;
    }
    return bytes;
  }
};

}  // namespace

struct HttpTransport::Loop {
  // The thread starts in the constructor's body, when the members declared below, the mutex among
  // them, are already built.
  explicit Loop(HttpTimings t) : timings(t) {
    thread = std::thread([this] { Run(); });
  }

  ~Loop() {
    {
      // stop is set under the mutex so that a thread about to wait on news cannot miss it.
      std::lock_guard lock(mutex);
      stop = true;
    }
    Wake();
    thread.join();
    // The thread has ended, so its data can be touched here. Handles leave the multi handle before
    // they are cleaned up, and the multi handle goes last, the order curl asks for.
    if (!multi) return;
    if (active) Curl().multi_remove_handle(multi, active->easy);
    for (auto& stream : streams)
      if (stream->easy) Curl().multi_remove_handle(multi, stream->easy);
    active.reset();
    streams.clear();
    Curl().multi_cleanup(multi);
  }

  // Tells the thread that there is news (work in the inbox, or stop).
  void Wake() {
    // If multi is still null, the thread is either waiting on news or has yet to look at the
    // inboxes, so nothing is lost. A wakeup sent before the poll starts still ends that poll.
    std::lock_guard lock(mutex);
    if (multi)
      Curl().multi_wakeup(multi);
    else
      news.notify_one();
  }

  void Run() {
    // The library opens here, off the thread that made the transport (see curl_library.h).
    std::string unavailable;
    try {
      CURLM* made = Curl().multi_init();
      std::lock_guard lock(mutex);
      multi = made;
    } catch (const std::exception& e) {
      unavailable = e.what();
    }
    if (!multi) return FailEverything(unavailable.empty() ? "the network library could not start" : unavailable);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stop) return;
        for (auto& t : inbox) queue.push_back(std::move(t));
        inbox.clear();
        for (auto& s : newStreams) streams.push_back(std::move(s));
        newStreams.clear();
      }
      if (!active && !queue.empty()) StartNext();
      Clock::time_point now = Clock::now();
      for (auto& stream : streams)
        if (!stream->easy && stream->nextAttempt <= now) StartStream(*stream);
      DropStalledStreams(now);

      int running = 0;
      Curl().multi_perform(multi, &running);
      int left = 0;
      // Finished removes the handle, which makes the message invalid, so the handle and the result
      // are passed by value.
      while (CURLMsg* message = Curl().multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE) Finished(message->easy_handle, message->data.result);

      Curl().multi_poll(multi, nullptr, 0, PollTimeout(), nullptr);
    }
  }

  // Without the library nothing can be sent: every request and stream fails with the reason,
  // until the transport goes.
  void FailEverything(const std::string& reason) {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> transfers;
      std::vector<std::unique_ptr<Stream>> lost;
      {
        std::unique_lock lock(mutex);
        news.wait(lock, [&] { return stop || !inbox.empty() || !newStreams.empty(); });
        if (stop) return;
        transfers.swap(inbox);
        lost.swap(newStreams);
      }
      // The mutex is released by now. A stream gets one onLost and is not tried again.
      for (auto& t : transfers) {
        t->response.error = reason;
        t->done(std::move(t->response));
      }
      for (auto& stream : lost) stream->handler.onLost(reason);
    }
  }

  // Milliseconds to sleep: 0 when a request waits and none is active, otherwise the least of 1000,
  // a quarter of the stall time plus 1, and the time to the nearest reconnect. With a stall time
  // of 200 and a reconnect due in 40, these are 1000, 51 and 40, so it sleeps 40.
  int PollTimeout() const {
    if (!active && !queue.empty()) return 0;
    // Short enough to notice a stalled stream in time.
    auto wait =
        std::min(std::chrono::milliseconds(1000), timings.streamStallTimeout / 4 + std::chrono::milliseconds(1));
    Clock::time_point now = Clock::now();
    for (const auto& stream : streams)
      if (!stream->easy)
        wait =
            std::min(wait, std::max(std::chrono::milliseconds(0),
                                    std::chrono::duration_cast<std::chrono::milliseconds>(stream->nextAttempt - now)));
    return static_cast<int>(wait.count());
  }

  void StartNext() {
    active = std::move(queue.front());
    queue.pop_front();
    Transfer& t = *active;
    t.easy = Curl().easy_init();
    CommonOptions(t.easy, t.request.url, timings, t.errorBuffer);
    // Limits the whole request; streams get no such limit, because they are meant to stay open.
    Curl().easy_setopt(t.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timings.requestTimeout.count()));
    Curl().easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, &Transfer::Body);
    Curl().easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    Curl().easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, &Transfer::Header);
    Curl().easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    std::vector<std::string> lines = t.request.headers;
    if (t.request.method == "GET") {
      Curl().easy_setopt(t.easy, CURLOPT_HTTPGET, 1L);
    } else {
      Curl().easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, t.request.method.c_str());
      // curl does not copy this body but reads it from the request while sending. POSTFIELDS alone
      // would make a POST, so CUSTOMREQUEST puts the real method in its place.
      Curl().easy_setopt(t.easy, CURLOPT_POSTFIELDS, t.request.body.data());
      Curl().easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request.body.size()));
      lines.push_back("Content-Type: application/json");
      lines.push_back("Expect:");  // no 100-continue round trip before the body
    }
    t.headers = MakeHeaders(lines);
    Curl().easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers.get());
    Curl().multi_add_handle(multi, t.easy);
  }

  void StartStream(Stream& s) {
    // Clears what the last connection left but keeps delay, which goes on growing until a
    // connection opens.
    s.easy = Curl().easy_init();
    s.opened = false;
    s.dropped = false;
    s.stalled = false;
    s.lastActivity = Clock::now();
    s.refusal.clear();
    CommonOptions(s.easy, s.url, timings, s.errorBuffer);
    Curl().easy_setopt(s.easy, CURLOPT_HTTPGET, 1L);
    Curl().easy_setopt(s.easy, CURLOPT_WRITEFUNCTION, &Stream::Body);
    Curl().easy_setopt(s.easy, CURLOPT_WRITEDATA, &s);
    Curl().easy_setopt(s.easy, CURLOPT_TCP_KEEPALIVE, 1L);
    s.headers = MakeHeaders({"Accept: text/event-stream", "Cache-Control: no-cache"});
    Curl().easy_setopt(s.easy, CURLOPT_HTTPHEADER, s.headers.get());
    Curl().multi_add_handle(multi, s.easy);
  }

  // A stream that stays silent past the server's keep-alive events is dead, though its socket
  // may not know it (a server that hangs, a network that dropped the route).
  void DropStalledStreams(Clock::time_point now) {
    for (auto& stream : streams) {
      if (!stream->easy) continue;
      if (now - stream->lastActivity < timings.streamStallTimeout) continue;
      stream->stalled = true;
      // Finished tests stalled before the code, so CURLE_OK does not read as a normal close here.
      // It changes the stream but not the list of streams, so this loop can go on.
      Finished(stream->easy, CURLE_OK);
    }
  }

  void Finished(CURL* easy, CURLcode code) {
    Curl().multi_remove_handle(multi, easy);
    if (active && active->easy == easy) {
      // Taken out of active first, which frees the place for StartNext; the handle is cleaned up
      // when t goes, after done has run.
      std::unique_ptr<Transfer> t = std::move(active);
      if (code == CURLE_OK) {
        Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &t->response.status);
      } else {
        t->response.status = 0;
        t->response.error = t->tooLarge ? "the answer is too large" : CurlError(code, t->errorBuffer);
      }
      t->done(std::move(t->response));
      return;
    }
    for (auto& stream : streams) {
      if (stream->easy != easy) continue;
      Stream& s = *stream;
      long status = 0;
      Curl().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      std::string reason;
      // The stream's own flags come before curl's code: a dropped stream ends with a write error
      // from curl, which would hide the cause.
      if (s.dropped)
        reason = "the event stream was dropped";
      else if (s.stalled)
        reason = "the event stream went silent";
      else if (code != CURLE_OK)
        reason = CurlError(code, s.errorBuffer);
      else if (status != 200)
        reason = "the server refused the subscription (HTTP " + std::to_string(status) + ")" +
                 (s.refusal.empty() ? "" : ": " + Trim(s.refusal));
      else
        reason = "the server closed the event stream";
      Curl().easy_cleanup(s.easy);
      s.easy = nullptr;
      s.headers.reset();
      // A connection that had opened starts again from the minimum; failures in a row double the
      // delay. With the default timings that gives 100, 200, 400, 800, 1500, 1500 ms.
      if (s.opened)
        s.delay = timings.reconnectMin;
      else
        s.delay = s.delay.count() == 0 ? timings.reconnectMin : std::min(s.delay * 2, timings.reconnectMax);
      s.nextAttempt = Clock::now() + s.delay;
      s.handler.onLost(reason);
      return;
    }
  }

  HttpTimings timings;
  std::thread thread;

  // Held to hand over work, to set stop and to publish multi, but not while callbacks run.
  std::mutex mutex;
  std::condition_variable news;  // the thread waits on it while it has no library
  CURLM* multi = nullptr;        // set once by the thread, under the mutex
  bool stop = false;
  std::vector<std::unique_ptr<Transfer>> inbox;
  std::vector<std::unique_ptr<Stream>> newStreams;

  // Network thread only.
  std::deque<std::unique_ptr<Transfer>> queue;
  std::unique_ptr<Transfer> active;
  std::vector<std::unique_ptr<Stream>> streams;
};

HttpTransport::HttpTransport(HttpTimings timings) : loop_(std::make_unique<Loop>(timings)) {}

// Defined here because deleting the Loop needs its full type, which the header only names.
HttpTransport::~HttpTransport() = default;

void HttpTransport::Send(HttpRequest request, std::function<void(HttpResponse)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  {
    std::lock_guard lock(loop_->mutex);
    loop_->inbox.push_back(std::move(transfer));
  }
  loop_->Wake();
}

void HttpTransport::OpenStream(std::string url, StreamHandler handler) {
  auto stream = std::make_unique<Stream>();
  stream->url = std::move(url);
  stream->handler = std::move(handler);
  // Due at once, so the next pass of the loop connects.
  stream->nextAttempt = Clock::now();
  {
    std::lock_guard lock(loop_->mutex);
    loop_->newStreams.push_back(std::move(stream));
  }
  loop_->Wake();
}

}  // namespace platform

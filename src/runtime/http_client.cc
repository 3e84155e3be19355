/*
 * Runs HTTP transfers on one worker thread and hands the results back to coroutines. send() puts a
 * Transfer in Impl::incoming under the mutex and wakes the worker; run() takes it over, start()
 * gives it to libcurl, and finished() either starts the next redirect hop or completes it.
 * Completion goes through Transfer::done, which posts the result to the caller's executor. Other
 * threads touch only incoming, stopping and the wake-up call, while active and the curl handles in
 * it belong to the worker. Closing the client fails what is still running and then joins the
 * thread.
 */
#include "runtime/http_client.h"
#include "runtime/text.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <thread>

#include <curl/curl.h>

#include "runtime/checked_integer.h"

namespace tallix {

namespace {

// The size test comes first because this form of std::equal reads as many characters from b as a
// has. The casts matter too: std::tolower is undefined for negative char values.
bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trim(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// parseUrl may run before a client exists, so both it and the constructor come through here;
// call_once keeps two threads from initialising libcurl together.
void ensureCurlInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

constexpr int kMaxRedirects = 20;

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (equalsNoCase(k, name)) return v;
  return std::nullopt;
}

std::optional<UrlParts> parseUrl(const std::string& url) {
  ensureCurlInit();
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    // Copies one part out and frees libcurl's string; a part the URL does not have answers false
    // and leaves the target as it was.
    auto part = [&](CURLUPart which, unsigned flags, std::string& into) {
      char* v = nullptr;
      if (curl_url_get(u, which, &v, flags) != CURLUE_OK) return false;
      into = v;
      curl_free(v);
      return true;
    };
    UrlParts p;
    std::string ignored;
    if (part(CURLUPART_SCHEME, 0, p.scheme) && part(CURLUPART_HOST, 0, p.host) &&
        part(CURLUPART_PORT, CURLU_DEFAULT_PORT, p.port)) {
      p.scheme = asciiLower(p.scheme);
      p.host = asciiLower(p.host);
      // Takes the brackets off an IPv6 literal: [::1] becomes ::1.
      if (p.host.size() > 2 && p.host.front() == '[' && p.host.back() == ']') p.host = p.host.substr(1, p.host.size() - 2);
      p.hasUserInfo = part(CURLUPART_USER, 0, ignored) || part(CURLUPART_PASSWORD, 0, ignored) ||
                      part(CURLUPART_OPTIONS, 0, ignored);
      out = std::move(p);
    }
  }
  curl_url_cleanup(u);
  return out;
}

// ---------------------------------------------------------------- cancel token

void CancelToken::cancel() {
  // The flag is set before wake_ is read, and setWake() stores wake_ before it reads the flag.
  // Whichever side takes the mutex second therefore sees the other's write, and a cancel during
  // setup still wakes the worker.
  cancelled_ = true;
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    wake = wake_;
  }
  // Called on a copy after the lock is gone, so the callback runs without holding the token's
  // mutex.
  if (wake) wake();
}

void CancelToken::setWake(std::function<void()> wake) {
  {
    std::lock_guard lock(mutex_);
    wake_ = wake;
  }
  if (cancelled_ && wake) wake();
}

// ---------------------------------------------------------------- transfers

namespace {

using Done = std::function<void(std::exception_ptr, HttpResponse)>;

// One request from queue to completion, across its redirect hops. libcurl holds raw pointers to
// this object and into its request, body and error buffer, so it lives behind a unique_ptr and its
// address stays the same while ownership moves.
struct Transfer {
  HttpRequest request;  // URL and headers change along redirects
  std::shared_ptr<CancelToken> cancel;
  Done done;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  HttpResponse response;
  // Redirects followed so far; setUpHop() leaves it alone so that it counts over the whole chain.
  int hops = 0;
  bool tooLarge = false;
  char errorText[CURL_ERROR_SIZE] = {0};

  ~Transfer() { release(); }
  void release() {
    // The easy handle goes first because it still refers to the header list. It must already be
    // out of the multi handle, which take() sees to.
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
    easy = nullptr;
    headerList = nullptr;
  }
  void fail(HttpError::Kind kind, const std::string& message) {
    done(std::make_exception_ptr(HttpError(kind, message)), HttpResponse{});
  }
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Counted here too: a chunked or compressed body announces no length.
  if (const auto& max = t->request.maxBodyBytes; max && n > *max - t->response.body.size()) {
    t->tooLarge = true;
    return 0;  // short: libcurl stops the transfer
  }
  t->response.body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (informational answer, proxy): only the last block counts.
    t->response.headers.clear();
    t->response.statusText.clear();
    // The text after the second space is the reason: "HTTP/1.1 404 Not Found" gives "Not Found".
    // HTTP/2 has no reason phrase, so the text stays empty there.
    auto sp1 = line.find(' ');
    if (sp1 != std::string_view::npos) {
      auto sp2 = line.find(' ', sp1 + 1);
      if (sp2 != std::string_view::npos) t->response.statusText = trim(line.substr(sp2 + 1));
    }
    return size * count;
  }
  auto colon = line.find(':');
  // Splits at the first colon only, so a value such as a URL keeps its own colons. The blank line
  // that ends the block has none and is skipped.
  if (colon != std::string_view::npos) t->response.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  return size * count;
}

bool hasHeader(const HttpHeaders& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(), [&](const auto& p) { return equalsNoCase(p.first, name); });
}

void dropHeader(HttpHeaders& h, std::string_view name) {
  h.erase(std::remove_if(h.begin(), h.end(), [&](const auto& p) { return equalsNoCase(p.first, name); }), h.end());
}

// Builds a new easy handle for the request as it now stands, for the first URL and again for each
// redirect. Whatever the previous hop left in the response, the flag and the error text is
// cleared, so only the last hop's answer reaches the caller. False means that libcurl gave no
// handle.
bool setUpHop(Transfer& t) {
  t.release();
  t.response = HttpResponse{};
  t.tooLarge = false;
  t.errorText[0] = 0;
  t.easy = curl_easy_init();
  if (!t.easy) return false;
  CURL* e = t.easy;
  const auto& r = t.request;
  curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps libcurl from using signals for timeouts, which does not go together with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  // Redirects are followed here, hop by hop, so each target is checked first.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  if (r.connectTimeout) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connectTimeout->count()));
  // An announced length past the limit is refused before any of the body is read.
  if (r.maxBodyBytes)
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                     toInteger<curl_off_t>(*r.maxBodyBytes).value_or(std::numeric_limits<curl_off_t>::max()));

  const std::string method = r.method.empty() ? "GET" : r.method;
  // A fresh connection rules out the automatic resend that follows a dead reused one, and
  // forbidding reuse closes it afterwards instead of pooling it.
  if (!r.repeatable && method != "GET" && method != "HEAD") {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && !r.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    // POSTFIELDS below makes the request a POST; the custom name replaces only the verb on the
    // wire, so PUT, PATCH or a GET with a body share this path.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    bool sendsBody = r.body || method == "POST" || method == "PUT" || method == "PATCH";
    if (sendsBody) {
      // The explicit size lets a body contain zero bytes. libcurl does not copy the data, so the
      // string in t.request must stay untouched until the transfer ends.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
    }
  }

  for (const auto& [name, value] : r.headers) {
    // libcurl reads "Name:" with nothing after it as an order to remove that header; "Name;" is
    // its form for sending one with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  // No 100-continue round trip, and no form content type the caller did not ask for.
  if (!hasHeader(r.headers, "Expect")) t.headerList = curl_slist_append(t.headerList, "Expect:");
  if (!hasHeader(r.headers, "Content-Type")) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);
  return true;
}

std::string origin(const std::string& url) {
  auto p = parseUrl(url);
  return p ? p->scheme + "://" + p->host + ":" + p->port : url;
}

}  // namespace

// ---------------------------------------------------------------- client

struct HttpClient::Impl {
  CURLM* multi = nullptr;
  // Guards incoming and stopping, the two fields shared between callers and the worker.
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::vector<std::unique_ptr<Transfer>> active;  // worker thread only
  std::thread thread;

  Impl() { multi = curl_multi_init(); }
  ~Impl() {
    if (multi) curl_multi_cleanup(multi);
  }

  void wake() { curl_multi_wakeup(multi); }

  void start(std::unique_ptr<Transfer> t) {
    if (!setUpHop(*t)) return t->fail(HttpError::Kind::Transport, "No se pudo preparar la solicitud HTTP");
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK)
      return t->fail(HttpError::Kind::Transport, "No se pudo iniciar la solicitud HTTP");
    active.push_back(std::move(t));
  }

  // Takes a transfer out of both active and the multi handle, so the caller may destroy it or set
  // it up again. Null when it is not in the list.
  std::unique_ptr<Transfer> take(Transfer* raw) {
    auto it = std::find_if(active.begin(), active.end(), [&](const auto& p) { return p.get() == raw; });
    if (it == active.end()) return nullptr;
    auto t = std::move(*it);
    active.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    return t;
  }

  void finished(Transfer* raw, CURLcode rc) {
    auto t = take(raw);
    if (!t) return;
    // Checked before the result code, so a transfer that ended just as it was cancelled still
    // reports Cancelled.
    if (t->cancel && t->cancel->cancelled()) return t->fail(HttpError::Kind::Cancelled, "Solicitud HTTP cancelada");
    // Must come before the general error test: when onBody stops a transfer, libcurl reports a
    // write error, which would otherwise surface as Transport. The second condition covers a
    // length announced in advance.
    if (t->tooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
      t->response.body = std::string();  // released now, not when the caller is done
      return t->fail(HttpError::Kind::TooLarge,
                     "Respuesta de más de " + std::to_string(t->request.maxBodyBytes.value_or(0)) + " bytes");
    }
    if (rc != CURLE_OK) {
      std::string text = t->errorText[0] ? t->errorText : curl_easy_strerror(rc);
      return t->fail(HttpError::Kind::Transport, text);
    }
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = static_cast<int>(status);
    char* effective = nullptr;
    curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective);
    t->response.finalUrl = effective ? effective : t->request.url;

    char* location = nullptr;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    // A write is never re-sent elsewhere nor turned into a GET: its redirect
    // answer goes back to the caller, who decides (an outbox keeps the work).
    bool write = t->request.method != "GET" && t->request.method != "HEAD";
    if (t->request.followRedirects && redirect && !write &&
        curl_easy_getinfo(t->easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
      // Copied because the string belongs to the easy handle, which setUpHop() frees. libcurl has
      // already resolved a relative Location against the current URL.
      std::string next = location;
      // Twenty redirects are followed; the twenty-first fails.
      if (++t->hops > kMaxRedirects) return t->fail(HttpError::Kind::Transport, "Demasiadas redirecciones");
      bool allowed = true;
      try {
        allowed = !t->request.allowUrl || t->request.allowUrl(next);
      } catch (...) {
        // A check that throws counts as a refusal; an exception leaving the worker thread would
        // end the process.
        allowed = false;
      }
      if (!allowed) return t->fail(HttpError::Kind::Refused, "Dirección no permitida: " + next);
      auto& r = t->request;
      // Credentials stay with the origin they were meant for.
      if (origin(next) != origin(r.url)) {
        dropHeader(r.headers, "Authorization");
        dropHeader(r.headers, "Cookie");
      }
      r.url = next;
      return start(std::move(t));
    }
    auto done = std::move(t->done);
    auto response = std::move(t->response);
    // The curl handle and the request are freed before the caller is told, which is why done and
    // the response are moved out first.
    t.reset();
    done(nullptr, std::move(response));
  }

  void run() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      bool stop;
      {
        std::lock_guard lock(mutex);
        fresh.swap(incoming);
        stop = stopping;
      }
      for (auto& t : fresh) start(std::move(t));
      // New arrivals were started just above, so the ones picked up in this round are failed here
      // as well and their callers do not wait forever.
      if (stop) {
        while (!active.empty()) {
          auto t = take(active.front().get());
          t->fail(HttpError::Kind::Cancelled, "Cliente HTTP cerrado");
        }
        return;
      }
      // Collected first, because take() erases from active and would upset the loop over it.
      std::vector<Transfer*> cancelled;
      for (auto& t : active)
        if (t->cancel && t->cancel->cancelled()) cancelled.push_back(t.get());
      for (auto* raw : cancelled) {
        auto t = take(raw);
        t->fail(HttpError::Kind::Cancelled, "Solicitud HTTP cancelada");
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
        // The pointer and the result are read before finished() runs, since removing the handle
        // there invalidates msg.
        finished(raw, msg->data.result);
      }
      // Sleeps until there is socket activity, a wake() or one second. A wake() sent before the
      // poll begins makes it return at once, so a request queued meanwhile is not left waiting.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
};

HttpClient::HttpClient() {
  ensureCurlInit();
  impl_ = std::make_shared<Impl>();
  if (!impl_->multi) throw std::runtime_error("No se pudo iniciar el cliente HTTP");
  // The thread holds a plain pointer; the destructor joins it before giving up impl_, so Impl
  // outlives the loop.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Task<HttpResponse> HttpClient::send(HttpRequest request, std::shared_ptr<CancelToken> cancel) {
  if (cancel && cancel->cancelled()) throw HttpError(HttpError::Kind::Cancelled, "Solicitud HTTP cancelada");
  if (request.allowUrl && !request.allowUrl(request.url))
    throw HttpError(HttpError::Kind::Refused, "Dirección no permitida: " + request.url);
  // Settled here because finished() compares the method with GET and HEAD, and an empty one would
  // pass for a write whose redirects are not followed.
  if (request.method.empty()) request.method = "GET";

  auto init = [this, &request, &cancel](auto handler) {
        using Handler = decltype(handler);
        // Read before the handler is moved away on the next line.
        auto home = asio::get_associated_executor(handler);
        // std::function needs a copyable target and the handler can only be moved, so it is held
        // through a shared_ptr.
        auto shared = std::make_shared<Handler>(std::move(handler));
        auto scope = std::make_shared<ExternalWork::Scope>();
        auto t = std::make_unique<Transfer>();
        t->request = std::move(request);
        t->cancel = cancel;
        // Called once. The handler and the work count move on to the caller's
        // executor, so nothing here still counts as in flight once it resumes.
        t->done = [shared, home, scope](std::exception_ptr error, HttpResponse response) mutable {
          asio::post(home, [shared = std::move(shared), scope = std::move(scope), error,
                            response = std::move(response)]() mutable { (*shared)(error, std::move(response)); });
        };
        if (cancel) {
          // The token may outlive the client. The weak pointer does not keep Impl alive, and
          // lock() holds it for the length of the wake() call.
          std::weak_ptr<Impl> weak = impl_;
          cancel->setWake([weak] {
            if (auto impl = weak.lock()) impl->wake();
          });
        }
        {
          std::lock_guard lock(impl_->mutex);
          impl_->incoming.push_back(std::move(t));
        }
        impl_->wake();
      };
  auto op = asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, HttpResponse)>(
      std::move(init), asio::use_awaitable);
  co_return co_await std::move(op);
}

}  // namespace tallix

// The window host on Win32 + Microsoft Edge WebView2. The built-in assets are
// answered under https://tallix.localhost/ from WebResourceRequested, and the
// page's transport is WebView2's web messages, dressed by a document-start
// script as the same promise-returning handler the view finds in WebKitGTK:
//   window.webkit.messageHandlers.tallix.postMessage(jsonText) -> Promise<reply>
// WebView2 delivers CoreWebView2's WebMessageReceived for the top document
// only, so every message counts as the main frame's.
//
// The SDK's loader is its DLL, loaded from the program's own folder only.
#include "platform/window_host.h"

#include <objidl.h>
#include <shlwapi.h>
#include <windows.h>

#include "WebView2.h"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/data_folders.h"
#include "platform/windows/com_object.h"
#include "platform/windows/program_folder.h"
#include "platform/windows/win32_frame.h"
#include "platform/windows/win_text.h"

namespace tallix::platform {
namespace asio = boost::asio;
using windows::narrow;
using windows::Owned;
using windows::wide;

namespace {

constexpr const char* kOrigin = "https://tallix.localhost";
constexpr const wchar_t* kDocumentUrl = L"https://tallix.localhost/index.html";
constexpr const wchar_t* kAssetFilter = L"https://tallix.localhost/*";
// Returned by run when the web view cannot be had, and passed to the frame's quit by fail.
constexpr int kStartupFailure = 101;

// The page's side of the transport; ids pair each reply with its request.
constexpr const wchar_t* kTransportScript = LR"JS((function () {
  'use strict';
  if (window !== window.top || !window.chrome || !window.chrome.webview) return;
  var webview = window.chrome.webview;
  var next = 1;
  var waiting = new Map();
  webview.addEventListener('message', function (event) {
    var text = String(event.data);
    var colon = text.indexOf(':');
    var id = Number(text.slice(0, colon));
    var resolve = waiting.get(id);
    if (!resolve) return;
    waiting.delete(id);
    resolve(text.slice(colon + 1));
  });
  var tallix = Object.freeze({
    postMessage: function (message) {
      var id = next++;
      return new Promise(function (resolve) {
        waiting.set(id, resolve);
        webview.postMessage(id + ':' + String(message));
      });
    }
  });
  Object.defineProperty(window, 'webkit', { value: Object.freeze({ messageHandlers: Object.freeze({ tallix: tallix }) }) });
})();
)JS";

// A COM object calling `fn` from Invoke, for WebView2's handler interfaces.
template <class Interface, class Fn, class... Args>
class Handler final : public windows::ComObject<Handler<Interface, Fn, Args...>, Interface> {
 public:
  Handler(const IID& iid, Fn fn) : windows::ComObject<Handler, Interface>(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return fn_(args...);
    } catch (const std::exception&) {
      // A C++ exception must not unwind through the COM caller, so it becomes a failure code here.
      return E_FAIL;
    }
  }

 private:
  // Held by value, so whatever the lambda captures lives as long as the COM object does.
  Fn fn_;
};

// The member pointer serves only to deduce Args from Interface::Invoke, so a lambda can be wrapped
// without spelling out the event's argument types.
template <class Interface, class Fn, class... Args>
Interface* makeHandler(const IID& iid, Fn fn, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)) {
  return new Handler<Interface, Fn, Args...>(iid, std::move(fn));
}

// Handler<I> for `fn`, owned by the caller's one reference (see Owned).
template <class Interface, class Fn>
Interface* handler(const IID& iid, Fn fn) {
  return makeHandler<Interface>(iid, std::move(fn), &Interface::Invoke);
}

// Takes over a string that WebView2 allocated with the COM task allocator: copies it, then frees
// it. Null gives an empty string, so callers can pass an out pointer that was never filled.
std::string takeText(LPWSTR text) {
  if (!text) return {};
  std::string result = narrow(text);
  CoTaskMemFree(text);
  return result;
}

// The closing slash is part of the comparison, so a longer host that merely begins with
// tallix.localhost does not match. A uri shorter than the prefix is simply unequal, because substr
// clamps its length.
bool insideBuiltInOrigin(std::string_view uri) {
  std::string prefix = std::string(kOrigin) + "/";
  return uri.substr(0, prefix.size()) == prefix;
}

using LoaderCreate = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                              ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using LoaderVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The loader's entry points, or a one-line reason why the web view cannot be had.
struct Loader {
  // Null means the web view cannot be used and failure says why; run tests only this pointer.
  LoaderCreate create = nullptr;
  std::string failure;
};

Loader loadWebView2() {
  Loader loader;
  std::filesystem::path dll = windows::programFolder() / L"WebView2Loader.dll";
  // With a full path, this flag makes Windows look for the DLL's own dependencies beside it. The
  // module is never freed, because loader.create points into it after this function returns.
  HMODULE module = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    loader.failure = "cannot load " + narrow(dll.native()) + ": " + windows::errorText(GetLastError());
    return loader;
  }
  auto version = reinterpret_cast<LoaderVersion>(
      reinterpret_cast<void*>(GetProcAddress(module, "GetAvailableCoreWebView2BrowserVersionString")));
  loader.create = reinterpret_cast<LoaderCreate>(
      reinterpret_cast<void*>(GetProcAddress(module, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!version || !loader.create) {
    // Cleared because this entry point may have been found while the other was missing.
    loader.create = nullptr;
    loader.failure = "WebView2Loader.dll lacks its entry points";
    return loader;
  }
  LPWSTR found = nullptr;
  // A null folder asks for the installed runtime. Success without a version string also counts as
  // not installed, since takeText turns null into an empty string.
  HRESULT hr = version(nullptr, &found);
  std::string installed = takeText(found);
  if (FAILED(hr) || installed.empty()) {
    loader.create = nullptr;
    loader.failure = "the Microsoft Edge WebView2 runtime is not installed";
  }
  return loader;
}

}  // namespace

// What the window's thread owns. Other threads reach it only through the
// frame's poster, whose work is dropped once the window is gone.
struct WebViewGui {
  // The constructor fills this before any window exists; the asset, message, title and script
  // settings are read from here later.
  WindowHostSettings settings;
  std::unique_ptr<windows::Win32Frame> frame;
  Owned<ICoreWebView2Environment> environment;
  Owned<ICoreWebView2Controller> controller;
  Owned<ICoreWebView2> view;
  std::function<void()> closeHandler;
  // Counts documents: a reply meant for an earlier document is not delivered
  // to the next one, whose request ids start again.
  unsigned long documents = 0;
  // Set by fail and read by run after the loop, both on the window's thread, so it needs no lock.
  bool failed = false;

  // Answers one request under the built-in origin from settings.assets. An unknown path, a
  // throwing asset source or a foreign address all end as a 404 with a plain text body.
  void answerAsset(ICoreWebView2WebResourceRequestedEventArgs* args) {
    Owned<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    // Leaving without put_Response lets WebView2 handle the request in its usual way.
    if (FAILED(args->get_Request(request.out())) || FAILED(request->get_Uri(&uri))) return;
    std::string address = takeText(uri);
    std::optional<WebAsset> asset;
    if (insideBuiltInOrigin(address)) {
      std::string path = address.substr(std::string_view(kOrigin).size());
      // The lookup sees neither query nor fragment: "/index.html?v=2#top" is cut at index 11 to
      // "/index.html". With neither mark, find_first_of gives npos and the whole path stays.
      path = path.substr(0, path.find_first_of("?#"));
      try {
        asset = settings.assets(path);
      } catch (const std::exception&) {
        asset.reset();
      }
    }
    std::string body = asset ? std::move(asset->body) : std::string("Not Found");
    std::string type = asset ? asset->contentType : std::string("text/plain; charset=utf-8");
    // The memory stream holds its own copy of the bytes, so body may go out of scope before
    // WebView2 has read the response.
    Owned<IStream> stream(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
    Owned<ICoreWebView2WebResourceResponse> response;
    std::wstring headers = L"Content-Type: " + wide(type);
    if (SUCCEEDED(environment->CreateWebResourceResponse(stream.get(), asset ? 200 : 404, asset ? L"OK" : L"Not Found",
                                                         headers.c_str(), response.out())))
      args->put_Response(response.get());
  }
};

namespace {

// Runs fn(gui) on the window's thread; the awaiting coroutine resumes on its
// own executor. Fails when the window is gone.
template <class R, class Fn>
asio::awaitable<R> onWindow(windows::Win32Frame::Poster poster, std::weak_ptr<WebViewGui> weak, Fn fn) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      [poster, weak, fn = std::move(fn)](auto handler) mutable {
        // Read before the handler is moved into the shared pointer below; afterwards there would
        // be nothing left to ask.
        auto home = asio::get_associated_executor(handler);
        // std::function needs a copyable callable and the coroutine's handler can only be moved,
        // hence the shared pointer. Posting to home keeps the coroutine from resuming on the
        // window's thread.
        auto done = std::make_shared<std::function<void(std::exception_ptr, R)>>(
            [home, h = std::make_shared<decltype(handler)>(std::move(handler))](std::exception_ptr e, R value) {
              asio::post(home, [h, e, value]() mutable { std::move(*h)(e, value); });
            });
        auto gone = [done] { (*done)(std::make_exception_ptr(std::runtime_error("La ventana no existe")), R{}); };
        // The poster is empty before run has made the window and again after its loop ends. The
        // caller then gets an exception instead of waiting.
        if (!poster) {
          gone();
          return;
        }
        // Dropped work must still answer: its guard answers when destroyed unanswered.
        struct Guard {
          std::function<void()> gone;
          bool answered = false;
          ~Guard() {
            if (!answered) gone();
          }
        };
        auto guard = std::make_shared<Guard>(Guard{gone});
        poster([weak, fn = std::move(fn), done, guard]() mutable {
          auto gui = weak.lock();
          if (!gui || !gui->frame) return;
          guard->answered = true;
          (*done)(nullptr, fn(*gui));
        });
      },
      asio::use_awaitable);
}

}  // namespace

// Joins the window's thread, which calls run and owns everything in gui_, with callers on other
// threads. Those callers take a copy of the poster and send work to the window; work that finds no
// poster is dropped, or fails if a coroutine awaits it.
class WebView2WindowHost final : public WindowHost, WindowControl, Clipboard {
 public:
  explicit WebView2WindowHost(WindowHostSettings settings) { gui_->settings = std::move(settings); }

  ~WebView2WindowHost() override {
    {
      // Emptied first so that no new work is posted while the web view is being taken down.
      std::lock_guard lock(posterMutex_);
      poster_ = nullptr;
    }
    // The view goes before its controller is closed, and the frame goes last because the
    // controller lives in the frame's window. The resize handler then finds no controller and does
    // nothing.
    gui_->view.reset();
    if (gui_->controller) gui_->controller->Close();
    gui_->controller.reset();
    gui_->environment.reset();
    gui_->frame.reset();
  }

  WindowControl& window() override { return *this; }
  Clipboard& clipboard() override { return *this; }

  // WindowControl
  asio::awaitable<void> setFullscreen(bool on) override {
    co_await onWindow<bool>(poster(), gui_, [on](WebViewGui& g) {
      g.frame->setFullscreen(on);
      return true;
    });
  }

  asio::awaitable<bool> isFullscreen() override {
    co_return co_await onWindow<bool>(poster(), gui_, [](WebViewGui& g) { return g.frame->fullscreen(); });
  }

  void exitProcess(int code) override {
    // Stored before the flag, so a thread that sees exitRequested_ set also sees the right code.
    exitCode_ = code;
    exitRequested_ = true;
    std::fflush(stdout);
    std::fflush(stderr);
    // The 0 only ends the loop; run returns exitCode_ once exitRequested_ is set. Without a poster
    // nothing is sent, and run skips the loop if it sees the flag before entering it.
    post([](WebViewGui& g) { g.frame->quit(0); });
  }

  // Clipboard
  asio::awaitable<bool> setText(std::string text) override {
    try {
      co_return co_await onWindow<bool>(poster(), gui_,
                                        [text = std::move(text)](WebViewGui& g) { return g.frame->setClipboardText(text); });
    } catch (const std::exception&) {
      // A window that is gone counts as text not copied, so callers get false rather than an
      // exception.
      co_return false;
    }
  }

  void runScript(std::string script) override {
    post([script = wide(script)](WebViewGui& g) {
      // The view is null until configure has run, so a script sent earlier has no effect.
      if (g.view) g.view->ExecuteScript(script.c_str(), nullptr);
    });
  }

  void reloadDocument() override {
    post([](WebViewGui& g) {
      if (g.view) g.view->Navigate(kDocumentUrl);
    });
  }

  void bringToFront() override {
    post([](WebViewGui& g) { g.frame->bringToFront(); });
  }

  void setCloseRequestHandler(std::function<void()> handler) override {
    // The same lock covers run's hand-over, so a handler is either kept in pendingCloseHandler_
    // before run collects it or posted to the finished window, never lost between the two.
    std::lock_guard lock(posterMutex_);
    // Before the window exists the handler waits for it in the settings.
    if (!poster_) {
      pendingCloseHandler_ = std::move(handler);
      return;
    }
    poster_([weak = std::weak_ptr<WebViewGui>(gui_), handler = std::move(handler)]() mutable {
      if (auto g = weak.lock(); g && g->frame) g->frame->setCloseHandler(std::move(handler));
    });
  }

  int run(std::function<void()> started) override {
    // Checked before COM and the window, so a machine without the runtime gets one line on stderr
    // and no empty window.
    Loader loader = loadWebView2();
    if (!loader.create) {
      std::fprintf(stderr, "tallix-pos: %s\n", loader.failure.c_str());
      return kStartupFailure;
    }
    // WebView2 needs a single-threaded apartment whose thread pumps messages; runLoop does the
    // pumping.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
      std::fprintf(stderr, "tallix-pos: cannot initialise COM for the web view\n");
      return kStartupFailure;
    }
    WebViewGui& g = *gui_;
    try {
      g.frame = std::make_unique<windows::Win32Frame>(windows::Win32Frame::Settings{wide(g.settings.title)});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "tallix-pos: %s\n", e.what());
      return kStartupFailure;
    }
    {
      // Publishing the poster and collecting the waiting close handler form one step under the
      // lock that setCloseRequestHandler takes.
      std::lock_guard lock(posterMutex_);
      poster_ = g.frame->poster();
      if (pendingCloseHandler_) g.frame->setCloseHandler(std::move(pendingCloseHandler_));
    }
    // The reference stays valid because gui_ owns the frame that holds this handler. Sizes that
    // arrive before the controller exists are skipped; configure reads the client area itself
    // later.
    g.frame->setResizeHandler([&g](RECT inner) {
      if (g.controller) g.controller->put_Bounds(inner);
    });
    g.frame->show();
    // True means only that creation has started. The completion handlers need the message loop,
    // and a later failure reaches run through g.failed.
    if (!createWebView(loader.create)) {
      std::fprintf(stderr, "tallix-pos: cannot create the web view\n");
      return kStartupFailure;
    }
    // The core starts only once there is a window for it to serve.
    if (started) started();
    // If started already asked for an exit the loop is not entered; this 0 is then replaced by
    // exitCode_ below.
    int status = exitRequested_ ? 0 : g.frame->runLoop();
    {
      // From here on posted work is dropped and awaited work fails at once, instead of queueing
      // for a loop that no longer runs.
      std::lock_guard lock(posterMutex_);
      poster_ = nullptr;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // Tested before the exit code, so a web view that failed is reported as a startup failure even
    // if an exit was also requested.
    if (g.failed) {
      std::fprintf(stderr, "tallix-pos: cannot create the web view\n");
      return kStartupFailure;
    }
    return exitRequested_ ? exitCode_.load() : status;
  }

 private:
  // Hands out a copy so that the lock is not held while the poster is called; run and the
  // destructor may empty the member meanwhile.
  windows::Win32Frame::Poster poster() {
    std::lock_guard lock(posterMutex_);
    return poster_;
  }

  // Sends work that nobody waits for. It is silently dropped when there is no poster, or when the
  // window has gone by the time its turn comes.
  template <class Fn>
  void post(Fn fn) {
    auto p = poster();
    if (!p) return;
    p([weak = std::weak_ptr<WebViewGui>(gui_), fn = std::move(fn)]() mutable {
      if (auto g = weak.lock(); g && g->frame) fn(*g);
    });
  }

  // Starts making the environment and its controller; the rest happens in
  // their completion handlers on this thread.
  bool createWebView(LoaderCreate create) {
    std::filesystem::path storage;
    try {
      // WebView2 keeps its profile in this folder. If it cannot be made, nothing is started and
      // run reports the failure.
      storage = userDataDir() / "webview";
      std::filesystem::create_directories(storage);
    } catch (const std::exception&) {
      return false;
    }
    // The handlers hold weak pointers because the view keeps them alive and gui_ owns the view;
    // strong ones would form a cycle that never frees either.
    std::weak_ptr<WebViewGui> weak = gui_;
    auto* created = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [weak](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
          auto g = weak.lock();
          if (!g || !g->frame) return S_OK;
          if (FAILED(result) || !environment) return fail(*g);
          // The argument is only lent for the duration of the call, so a reference is added for
          // the Owned member to keep. The controller below is treated the same way.
          environment->AddRef();
          g->environment.reset(environment);
          auto* made = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
              IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
              [weak](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                auto g = weak.lock();
                if (!g || !g->frame) return S_OK;
                if (FAILED(result) || !controller) return fail(*g);
                controller->AddRef();
                g->controller.reset(controller);
                return configure(*g, weak) ? S_OK : fail(*g);
              });
          HRESULT hr = environment->CreateCoreWebView2Controller(g->frame->hwnd(), made);
          // WebView2 holds its own reference while it needs the handler, so the one from creation
          // is given up even if the call failed.
          made->Release();
          return FAILED(hr) ? fail(*g) : S_OK;
        });
    HRESULT hr = create(nullptr, storage.c_str(), nullptr, created);
    created->Release();
    return SUCCEEDED(hr);
  }

  // Ends the loop and leaves the reason in g.failed. It returns S_OK because the failure is dealt
  // with here and WebView2 has nothing more to do about it.
  static HRESULT fail(WebViewGui& g) {
    g.failed = true;
    g.frame->quit(kStartupFailure);
    return S_OK;
  }

  // Sets up the new view, with Navigate last: filter, event handlers and document scripts must be
  // in place before the first document loads. False makes the caller end through fail.
  static bool configure(WebViewGui& g, std::weak_ptr<WebViewGui> weak) {
    if (FAILED(g.controller->get_CoreWebView2(g.view.out()))) return false;
    // Resizes so far found no controller, so the current client area is applied once by hand.
    RECT inner{};
    GetClientRect(g.frame->hwnd(), &inner);
    g.controller->put_Bounds(inner);

    // These settings are optional: if the interface cannot be had, the view goes on with its
    // defaults.
    Owned<ICoreWebView2Settings> settings;
    if (SUCCEEDED(g.view->get_Settings(settings.out()))) {
      settings->put_IsStatusBarEnabled(FALSE);
      settings->put_AreDefaultContextMenusEnabled(FALSE);
      settings->put_IsZoomControlEnabled(FALSE);
      // A till has no use for reload, find or the browser's print shortcut.
      Owned<ICoreWebView2Settings3> keys;
      // An older runtime may lack this interface, so it is asked for rather than assumed.
      if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, reinterpret_cast<void**>(keys.out()))))
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }

    // One token serves each registration in turn, as no handler is ever removed.
    EventRegistrationToken token{};
    // WebResourceRequested is raised only for addresses matching a filter. Without it the built-in
    // page could not be answered, so setup fails.
    if (FAILED(g.view->AddWebResourceRequestedFilter(kAssetFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL))) return false;
    auto* assets = handler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
          if (auto g = weak.lock()) g->answerAsset(args);
          return S_OK;
        });
    g.view->add_WebResourceRequested(assets, &token);
    assets->Release();

    // The till stays on its own document; outside addresses go through openExternalUrl.
    auto* navigation = handler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
          LPWSTR uri = nullptr;
          // If this fails uri stays null, the address is empty and the navigation is cancelled.
          args->get_Uri(&uri);
          std::string address = takeText(uri);
          if (!insideBuiltInOrigin(address) && address != "about:blank") {
            args->put_Cancel(TRUE);
            return S_OK;
          }
          // Only navigations that go ahead are counted. A cancelled one leaves the current
          // document in place, and its pending replies must still reach it.
          if (auto g = weak.lock()) ++g->documents;
          return S_OK;
        });
    g.view->add_NavigationStarting(navigation, &token);
    navigation->Release();

    auto* windows = handler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
          // Marked as handled with no window supplied, so nothing opens.
          args->put_Handled(TRUE);
          return S_OK;
        });
    g.view->add_NewWindowRequested(windows, &token);
    windows->Release();

    auto* messages = handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
          auto g = weak.lock();
          if (!g) return S_OK;
          LPWSTR raw = nullptr;
          // Fails for a message that is not a string; the transport script sends only strings, so
          // others are ignored.
          if (FAILED(args->TryGetWebMessageAsString(&raw))) return S_OK;
          std::string text = takeText(raw);
          LPWSTR source = nullptr;
          args->get_Source(&source);
          std::size_t colon = text.find(':');
          // "12:{...}" has its colon at 2, giving the id "12" and the rest as the message, later
          // colons included. Text without a colon, or starting with one, has no id to answer and
          // is dropped.
          if (colon == std::string::npos || colon == 0) return S_OK;
          std::string id = text.substr(0, colon);
          MessageSender sender{true, takeText(source)};
          auto poster = g->frame->poster();
          // Taken when the request arrives, to be compared when its reply is delivered.
          unsigned long document = g->documents;
          g->settings.onMessage(text.substr(colon + 1), std::move(sender),
                                [poster, weak, id, document](std::string reply) {
                                  // The reply may come later and from another thread, while the
                                  // view may be touched only on the window's thread, hence the
                                  // poster.
                                  poster([weak, id, document, reply = std::move(reply)] {
                                    auto g = weak.lock();
                                    // If request 1 of document 1 is answered after a reload,
                                    // documents is 2 and the new page may have its own request 1
                                    // waiting; the late reply is dropped here.
                                    if (!g || !g->view || g->documents != document) return;
                                    // The id goes back as the text it came in, and the page splits
                                    // at the first colon, so colons inside the reply survive.
                                    g->view->PostWebMessageAsString(wide(id + ":" + reply).c_str());
                                  });
                                });
          return S_OK;
        });
    g.view->add_WebMessageReceived(messages, &token);
    messages->Release();

    // Both scripts apply only to documents created after they are added, so they come before
    // Navigate.
    g.view->AddScriptToExecuteOnDocumentCreated(kTransportScript, nullptr);
    g.view->AddScriptToExecuteOnDocumentCreated(wide(g.settings.documentScript).c_str(), nullptr);
    g.controller->put_IsVisible(TRUE);
    g.controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    return SUCCEEDED(g.view->Navigate(kDocumentUrl));
  }

  // The lasting owner of the window's state; posted work and event handlers hold weak pointers and
  // lock them only while they run.
  std::shared_ptr<WebViewGui> gui_ = std::make_shared<WebViewGui>();
  // Guards poster_ and pendingCloseHandler_.
  std::mutex posterMutex_;
  windows::Win32Frame::Poster poster_;
  std::function<void()> pendingCloseHandler_;
  // Atomic because exitProcess may be called from a thread other than the one in run.
  std::atomic<bool> exitRequested_{false};
  std::atomic<int> exitCode_{0};
};

// The view points at a string literal, so it stays valid for the whole program.
std::string_view builtInOrigin() { return kOrigin; }

// Only stores the settings; the loader, the window and the web view are first touched in run.
std::unique_ptr<WindowHost> makeWindowHost(WindowHostSettings settings) {
  return std::make_unique<WebView2WindowHost>(std::move(settings));
}

}  // namespace tallix::platform

// The window host on GTK 3 + WebKitGTK 4.1: the built-in assets under
// tallix://localhost/, and as the page's transport WebKitGTK's script message
// handler WITH reply, named "tallix", in the page's main world. The view calls
//   window.webkit.messageHandlers.tallix.postMessage(jsonText)
// and the returned Promise resolves with the reply's text.
//
// WebKitGTK does not say which frame posted a message, so a script injected
// into the top frame only signs that frame's messages with a key made for this
// run; anything unsigned counts as coming from another frame.
#include "platform/window_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tallix::platform {
namespace asio = boost::asio;

namespace {

constexpr const char* kOrigin = "tallix://localhost";
constexpr const char* kScheme = "tallix";
constexpr const char* kHandlerName = "tallix";
constexpr const char* kDocumentUrl = "tallix://localhost/index.html";
// Exit code run() returns when the display cannot be opened or build() fails.
constexpr int kStartupFailure = 101;

// Queues fn for the GTK main loop and returns at once; other threads may call it. The closure is
// moved to the heap, so move-only captures work, and the destroy notify deletes it, which also
// covers a source removed before it ran.
template <class F>
void postToGtk(F fn) {
  auto* box = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<F*>(data); });
}

bool insideBuiltInOrigin(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string prefix = std::string(kOrigin) + "/";
  return u.substr(0, prefix.size()) == prefix;
}

// Joins two random UUIDs without their dashes, giving 2 x 32 = 64 hex characters. With no quotes
// or backslashes among them, topFrameScript can paste the key into a JavaScript literal unescaped.
std::string randomKey() {
  std::string key;
  for (int i = 0; i < 2; ++i) {
    gchar* uuid = g_uuid_string_random();
    for (const gchar* c = uuid; *c; ++c)
      if (*c != '-') key += *c;
    g_free(uuid);
  }
  return key;
}

// Builds the script that wraps postMessage so that the key precedes each message. The key stays in
// the function's closure instead of becoming a page global. String(message) makes the result a
// string whatever the page passed, which is the type onScriptMessage accepts.
std::string topFrameScript(const std::string& key) {
  // The prototype, not the handler object: WebKit may hand the page a fresh
  // handler object later (after a refused navigation, for one).
  return R"JS((function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tallix;
  if (!handler) return;
  var proto = Object.getPrototypeOf(handler);
  var post = proto.postMessage;
  var key = ')JS" + key + R"JS(';
  Object.defineProperty(proto, 'postMessage', {
    value: function (message) { return post.call(this, key + String(message)); }
  });
})();
)JS";
}

}  // namespace

// Everything the GTK thread owns; other threads reach it only through postToGtk
// with a weak reference, so late work after the window is gone does nothing.
struct Gui {
  WindowHostSettings settings;
  // Set by build() before the signing script is made from it; onScriptMessage compares against the
  // same value.
  std::string frameKey;
  // Null until build() creates the window and again once "destroy" has fired, so code that runs
  // later tests it first.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  // Read and replaced on the GTK thread, so it needs no lock. While it is empty, a close request
  // closes the window.
  std::function<void()> closeHandler;
  // The address of the document the view shows. The view's own uri property
  // already names a navigation that was then refused, so it is taken only
  // when a load commits.
  std::string documentUri;
  // Lets a callback that was given a raw Gui* obtain a weak reference for work that finishes
  // later. It is weak so that Gui does not keep itself alive.
  std::weak_ptr<Gui> self;

  void activate() {
    if (!window) return;
    gtk_window_deiconify(GTK_WINDOW(window));
    // The GdkWindow exists only after the widget is realized, hence the null test.
    if (GdkWindow* w = gtk_widget_get_window(window)) gdk_window_focus(w, GDK_CURRENT_TIME);
    gtk_window_present(GTK_WINDOW(window));
  }

  // Reads the state GDK currently reports, not the last one requested.
  bool fullscreen() const {
    if (!window) return false;
    GdkWindow* w = gtk_widget_get_window(window);
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN);
  }

  void evaluate(const std::string& script) {
    // The length -1 means the script ends at its NUL. No callback is given, so its result and any
    // script error are dropped.
    if (view) webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
};

namespace {

// Runs fn(gui) on the GTK thread and resumes the awaiting coroutine on its own
// executor with the result. Fails when the window is gone.
template <class R, class Fn>
asio::awaitable<R> onGtk(std::weak_ptr<Gui> weak, std::shared_ptr<std::atomic<bool>> loopEnded, Fn fn) {
  // Adapts the callback style to co_await: a non-null exception_ptr is thrown in the awaiting
  // coroutine, otherwise R is its result. The failure paths pass R{}, so R must be default
  // constructible.
  return asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, R)>(
      [weak, loopEnded, fn = std::move(fn)](auto handler) mutable {
        auto home = asio::get_associated_executor(handler);
        // Posts the completion to the coroutine's executor, so the code after co_await does not
        // continue inside the GTK callback.
        auto done = [home](auto h, std::exception_ptr e, R value) mutable {
          asio::post(home, [h = std::move(h), e, value]() mutable { std::move(h)(e, value); });
        };
        // Once the loop has ended nothing would run a queued closure, and the coroutine would wait
        // forever, so it fails straight away.
        if (loopEnded->load()) {
          done(std::move(handler), std::make_exception_ptr(std::runtime_error("La ventana no existe")), R{});
          return;
        }
        postToGtk([weak, fn = std::move(fn), handler = std::move(handler), done]() mutable {
          auto gui = weak.lock();
          // Checked again because the window can be destroyed between queueing and running.
          if (!gui || !gui->window) {
            done(std::move(handler), std::make_exception_ptr(std::runtime_error("La ventana no existe")), R{});
            return;
          }
          done(std::move(handler), nullptr, fn(*gui));
        });
      },
      asio::use_awaitable);
}

}  // namespace

// One object serves as window host, window control and clipboard. Everything that touches GTK is
// in the Gui it owns, while the atomics beside it can be used from any thread. run() drives the
// main loop; the other operations queue work for it.
class GtkWindowHost final : public WindowHost, WindowControl, Clipboard {
 public:
  std::shared_ptr<Gui> gui = std::make_shared<Gui>();
  // Held by shared_ptr because a waiting coroutine may still use the flag after the host is gone.
  // Both the end of run() and the destructor set it.
  std::shared_ptr<std::atomic<bool>> loopEnded = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> exitRequested{false};
  std::atomic<int> exitCode{0};

  // WindowControl
  asio::awaitable<void> setFullscreen(bool on) override {
    // onGtk needs a result value, so a dummy bool is returned and discarded. The coroutine resumes
    // once the request is made; the window manager may apply it later, so isFullscreen() can
    // briefly give the old state.
    co_await onGtk<bool>(gui, loopEnded, [on](Gui& g) {
      if (on)
        gtk_window_fullscreen(GTK_WINDOW(g.window));
      else
        gtk_window_unfullscreen(GTK_WINDOW(g.window));
      return true;
    });
  }

  asio::awaitable<bool> isFullscreen() override {
    co_return co_await onGtk<bool>(gui, loopEnded, [](Gui& g) { return g.fullscreen(); });
  }

  // Does not end the process itself: it records the code and asks the main loop to quit, and run()
  // then returns that code.
  void exitProcess(int code) override {
    // Stored before the flag, because run() reads the flag first and then the code. A reader that
    // sees the flag set also sees the code.
    exitCode = code;
    exitRequested = true;
    std::fflush(stdout);
    std::fflush(stderr);
    postToGtk([] {
      // gtk_main_quit needs a running loop, and this closure could also be dispatched when none
      // is.
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  // Clipboard
  asio::awaitable<bool> setText(std::string text) override {
    // A missing window becomes a plain false here, whereas the WindowControl calls let the
    // exception through.
    try {
      co_return co_await onGtk<bool>(gui, loopEnded, [text = std::move(text)](Gui&) {
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        if (!cb) return false;
        gtk_clipboard_set_text(cb, text.data(), static_cast<gint>(text.size()));
        // Asks the clipboard manager to keep the text, so that it can still be pasted after this
        // process exits.
        gtk_clipboard_store(cb);
        return true;
      });
    } catch (const std::exception&) {
      co_return false;
    }
  }

  explicit GtkWindowHost(WindowHostSettings settings);
  ~GtkWindowHost() override;

  // WindowControl and Clipboard are private bases, so outside code reaches them through these two
  // accessors.
  WindowControl& window() override { return *this; }
  Clipboard& clipboard() override { return *this; }
  void runScript(std::string script) override;
  void reloadDocument() override;
  void bringToFront() override;
  void setCloseRequestHandler(std::function<void()> handler) override;
  int run(std::function<void()> started) override;

 private:
  bool build();
};

namespace {

void finishWith(WebKitURISchemeRequest* request, int status, const char* reason, const std::string& contentType,
                std::string body) {
  // g_bytes_new copies the body, so the stream stays readable after this function's string is
  // gone.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response, contentType.c_str());
  // Without headers, fetch() in the page would see no Content-Type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", contentType.c_str());
  // The response takes ownership of the headers, which is why they are not released below with the
  // other objects.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  std::string_view uri(webkit_uri_scheme_request_get_uri(request));
  std::string prefix = std::string(kOrigin) + "/";
  std::optional<WebAsset> asset;
  if (uri.substr(0, prefix.size()) == prefix) {
    try {
      asset = gui->settings.assets(uri.substr(prefix.size() - 1));
    } catch (const std::exception&) {
      // A lookup that throws is answered with 404 like a missing asset; the exception must not
      // travel through WebKit's C frames.
      asset.reset();
    }
  }
  if (!asset) {
    finishWith(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found");
    return;
  }
  finishWith(request, 200, "OK", asset->contentType, std::move(asset->body));
}

gboolean onScriptMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  // Checked before the conversion, since jsc_value_to_string would turn numbers and objects into
  // text as well. The error message rejects the page's promise.
  if (!jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "Mensaje no válido");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(value);
  std::string message(raw);
  g_free(raw);

  MessageSender sender;
  // A message shorter than the key cannot match. On a match the 64 key characters are cut off, so
  // the message handler receives just the page's text.
  if (message.compare(0, gui->frameKey.size(), gui->frameKey) == 0) {
    sender.mainFrame = true;
    message.erase(0, gui->frameKey.size());
  }
  // This is the address of the view's top document, also when the message came from another frame.
  sender.documentUrl = gui->documentUri;

  // The answer may come long after this callback returns, so the reply needs its own reference.
  // The context is kept as well, because the answer's JSCValue has to be created in it.
  webkit_script_message_reply_ref(reply);
  JSCContext* context = jsc_value_get_context(value);
  g_object_ref(context);
  // The reply may come after the window is gone; only the GTK thread touches it.
  struct Pending {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };
  // Pending has no destructor; the posted closure releases both references. The callback given to
  // onMessage must therefore be called exactly once.
  auto pending = std::make_shared<Pending>(Pending{reply, context});
  std::weak_ptr<Gui> weak = gui->self;
  gui->settings.onMessage(std::move(message), std::move(sender), [pending, weak](std::string json) {
    postToGtk([pending, weak, json = std::move(json)] {
      // If the Gui is gone no answer is sent, but the two references below are dropped either way.
      if (weak.lock()) {
        JSCValue* answer = jsc_value_new_string(pending->context, json.c_str());
        webkit_script_message_reply_return_value(pending->reply, answer);
        g_object_unref(answer);
      }
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
    });
  });
  // TRUE tells WebKit that the message is handled, even though the reply may follow later.
  return TRUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing address becomes the empty string, which matches none of the allowed forms and is
      // refused.
      std::string_view u(uri ? uri : "");
      // The till stays on its own document; outside addresses go through openExternalUrl.
      if (insideBuiltInOrigin(uri) || u == "about:blank" || u == "about:srcdoc")
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      // Requests for a new window, such as window.open or target="_blank" links, are dropped, so
      // the application keeps its one view.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      // FALSE leaves other decisions, such as those on responses, to WebKit's default handling.
      return FALSE;
  }
}

// TRUE stops GTK from destroying the window, so with a handler set the window stays open and the
// handler decides what follows. FALSE lets GTK destroy it, which ends the main loop through the
// "destroy" signal.
gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* gui = static_cast<Gui*>(data);
  if (!gui->closeHandler) return FALSE;
  gui->closeHandler();
  return TRUE;
}

// The icon is optional: a missing or undecodable image leaves the window without one and startup
// goes on.
void setIcon(Gui& gui) {
  std::optional<WebAsset> icon;
  try {
    icon = gui.settings.assets("/favicon.png");
  } catch (const std::exception&) {
    return;
  }
  if (!icon) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(icon->body.data()), icon->body.size(), nullptr);
  // The close call stands first in the condition so that it also runs after a failed write; a
  // loader must be closed before its last reference is dropped.
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
    gtk_window_set_icon(GTK_WINDOW(gui.window), pixbuf);
  // The pixbuf belongs to the loader, so the loader is released only after the window has taken
  // its own reference.
  g_object_unref(loader);
}

}  // namespace

// Assembles the web context, the scripts, the view and the window, and loads the document last.
// The scheme handler and signing script must be in place before that load, or the first request
// would find no handler and the page's messages would go unsigned. Needs GTK to be initialised. On
// false, run() gives up, and the destructor releases whatever Gui already holds.
bool GtkWindowHost::build() {
  Gui& g = *gui;
  g.frameKey = randomKey();

  // With a data directory of /home/u/.local/share and the identifier "x", the web data goes to
  // /home/u/.local/share/x/webview/data and the cache to the cache folder beside it.
  std::filesystem::path storage = std::filesystem::path(g_get_user_data_dir()) / g.settings.identifier / "webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", (storage / "data").c_str(), "base-cache-directory", (storage / "cache").c_str(), nullptr);
  g.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!g.context) return false;

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g.context);
  // Pages of a custom scheme are not a secure context by default, and CORS requests to it are
  // refused; these two registrations change both.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  // This callback and the signals below get a raw pointer to Gui. It stays valid because the host
  // owns Gui, and its destructor destroys the window and releases the context first.
  webkit_web_context_register_uri_scheme(g.context, kScheme, onSchemeRequest, &g, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr)) {
    g_object_unref(content);
    return false;
  }
  // The detail after "::" has to equal kHandlerName; if one changed alone, messages would no
  // longer reach onScriptMessage.
  g_signal_connect(content, "script-message-with-reply-received::tallix", G_CALLBACK(onScriptMessage), &g);
  WebKitUserScript* signer =
      webkit_user_script_new(topFrameScript(g.frameKey).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  // Injected at document start, so the wrapper is installed before the page's own scripts can
  // post.
  webkit_user_content_manager_add_script(content, signer);
  webkit_user_script_unref(signer);
  WebKitUserScript* links =
      webkit_user_script_new(g.settings.documentScript.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, links);
  webkit_user_script_unref(links);

  // Both properties can be set only at construction, hence g_object_new. The new view has a
  // floating reference, which gtk_container_add takes over below.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g.context, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  if (!view) return false;
  g.view = WEBKIT_WEB_VIEW(view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), &g);
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     const char* uri = webkit_web_view_get_uri(v);
                     static_cast<Gui*>(data)->documentUri = uri ? uri : "";
                   }),
                   &g);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return false;
  // Stored right away because setIcon() below uses gui.window.
  g.window = window;
  gtk_window_set_role(GTK_WINDOW(window), "main");
  gtk_window_set_title(GTK_WINDOW(window), g.settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GdkGeometry limits{};
  // The user cannot shrink the window below 1024 x 600; the 1280 x 800 above is the size for when
  // it is neither maximized nor fullscreen.
  limits.min_width = 1024;
  limits.min_height = 600;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
  gtk_window_set_deletable(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), FALSE);
  gtk_window_set_keep_above(GTK_WINDOW(window), FALSE);
  setIcon(g);
  gtk_container_add(GTK_CONTAINER(window), view);

  g_signal_connect(window, "delete-event", G_CALLBACK(onDelete), &g);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* gui = static_cast<Gui*>(data);
                     // GTK is disposing of the widgets, so both pointers are cleared and closures
                     // still queued find null. The level test matters because the destructor can
                     // bring this about when no loop is running.
                     gui->window = nullptr;
                     gui->view = nullptr;
                     if (gtk_main_level() > 0) gtk_main_quit();
                   }),
                   &g);

  // Maximized first and then fullscreen, so that leaving fullscreen gives a maximized window.
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_window_fullscreen(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_widget_grab_focus(view);
  webkit_web_view_load_uri(g.view, kDocumentUrl);
  return true;
}

// Makes no GTK call, since GTK is initialised only in run(). The self reference must be set before
// the first script message arrives, because replies depend on it.
GtkWindowHost::GtkWindowHost(WindowHostSettings settings) {
  gui->settings = std::move(settings);
  gui->self = gui;
}

// Has to run on the GTK thread. The flag comes first so that new window calls fail at once; then
// the window goes while Gui still exists, as its "destroy" handler writes to Gui; the context
// follows the view that used it.
GtkWindowHost::~GtkWindowHost() {
  loopEnded->store(true);
  if (gui->window) gtk_widget_destroy(gui->window);
  if (gui->context) g_object_unref(gui->context);
}

// Scripts sent before the loop starts wait in the queue. Those sent after it ended are dropped
// without an error.
void GtkWindowHost::runScript(std::string script) {
  if (loopEnded->load()) return;
  std::weak_ptr<Gui> weak = gui;
  postToGtk([weak, script = std::move(script)] {
    if (auto g = weak.lock()) g->evaluate(script);
  });
}

void GtkWindowHost::bringToFront() {
  std::weak_ptr<Gui> weak = gui;
  postToGtk([weak] {
    if (auto g = weak.lock()) g->activate();
  });
}

// The handler is moved in on the GTK thread, where onDelete reads it. Passing an empty function
// brings back the default close.
void GtkWindowHost::setCloseRequestHandler(std::function<void()> handler) {
  std::weak_ptr<Gui> weak = gui;
  postToGtk([weak, handler = std::move(handler)]() mutable {
    if (auto g = weak.lock()) g->closeHandler = std::move(handler);
  });
}

void GtkWindowHost::reloadDocument() {
  std::weak_ptr<Gui> weak = gui;
  postToGtk([weak] {
    auto g = weak.lock();
    // Loads the start address instead of calling WebKit's reload, so the view returns to
    // index.html whatever it was showing.
    if (g && g->view) webkit_web_view_load_uri(g->view, kDocumentUrl);
  });
}

// Blocks until the main loop quits. Returns the code given to exitProcess, 0 when the window was
// simply closed, or 101 when startup failed.
int GtkWindowHost::run(std::function<void()> started) {
  // However run() ends, window calls made afterwards fail at once instead of waiting.
  struct Ended {
    std::atomic<bool>& flag;
    ~Ended() { flag.store(true); }
  } ended{*loopEnded};
  g_set_prgname("tallix-pos");
  g_set_application_name(gui->settings.title.c_str());
  // The command line is not ours to interpret: GTK gets none of it.
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "tallix-pos: cannot open the display\n");
    return kStartupFailure;
  }
  if (!build()) {
    std::fprintf(stderr, "tallix-pos: cannot create the window or its web view\n");
    return kStartupFailure;
  }
  // The core starts only once there is a window for it to serve.
  if (started) started();
  // started() may already have asked to exit, and then the loop is not entered. If the request
  // arrives just after this test, its queued closure runs inside gtk_main and quits it.
  if (!exitRequested) gtk_main();
  std::fflush(stdout);
  std::fflush(stderr);
  return exitRequested ? exitCode.load() : 0;
}

std::string_view builtInOrigin() { return kOrigin; }

std::unique_ptr<WindowHost> makeWindowHost(WindowHostSettings settings) {
  return std::make_unique<GtkWindowHost>(std::move(settings));
}

}  // namespace tallix::platform

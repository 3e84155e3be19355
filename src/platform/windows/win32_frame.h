#pragma once
// The till's top-level Win32 window without its web view: the minimum inner
// size, borderless full screen and back, close requests refused and handed
// on, the clipboard, and work posted to the window's thread from any thread.
// Kept apart from WebView2 so that it runs (and is tested) where the runtime
// does not.
#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tallix::platform::windows {

class Win32Frame {
 public:
  struct Settings {
    std::wstring title;
    SIZE initialInner{1280, 800};  // logical pixels
    SIZE minimumInner{1024, 600};
  };

  // On the calling thread, which must run runLoop(). Throws std::system_error.
  explicit Win32Frame(Settings settings);
  ~Win32Frame();
  Win32Frame(const Win32Frame&) = delete;
  Win32Frame& operator=(const Win32Frame&) = delete;

  HWND hwnd() const { return hwnd_; }

  // Any thread. Runs `work` on the window's thread; dropped once the window
  // is gone.
  void post(std::function<void()> work);
  // The same, usable from any thread for as long as it is kept, even after
  // this frame is gone.
  using Poster = std::function<void(std::function<void()> work)>;
  Poster poster() const;

  // Window thread only, like everything below.
  void show();  // maximised, in full screen, focused
  void setFullscreen(bool on);
  bool fullscreen() const { return fullscreen_; }
  void bringToFront();
  // While set, a close request calls it and the window stays.
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }
  // The inner area after every size change.
  void setResizeHandler(std::function<void(RECT)> handler) { resizeHandler_ = std::move(handler); }
  bool setClipboardText(const std::string& utf8);
  // Ends runLoop() with `status`.
  void quit(int status);

  // Runs the message loop until quit() or the window is destroyed (status 0).
  int runLoop();

 private:
  struct Queue {
    std::mutex mutex;
    HWND hwnd = nullptr;  // null once the window is gone
    std::vector<std::function<void()>> work;
  };

  static void post(Queue& queue, std::function<void()> work);
  static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  void runPosted();
  RECT innerRect() const;

  Settings settings_;
  HWND hwnd_ = nullptr;
  std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
  std::function<void()> closeHandler_;
  std::function<void(RECT)> resizeHandler_;
  bool fullscreen_ = false;
  LONG_PTR windowedStyle_ = 0;
  WINDOWPLACEMENT windowedPlacement_{};
};

}  // namespace tallix::platform::windows

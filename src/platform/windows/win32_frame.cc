/*
 * Owns one top-level window and the queue through which other threads reach it. The constructor
 * passes itself to CreateWindowExW; procedure() stores that pointer in the window and hands later
 * messages to handle(), which runs posted work, sets the minimum size and calls the close and
 * resize handlers. post() fills a queue shared with the posters and wakes the window's thread by a
 * message, so the work runs from its message loop. The queue's own hwnd, read under its mutex,
 * tells whether work is still accepted; hwnd_ belongs to the window's thread and has no lock.
 * WM_DESTROY nulls both and ends the loop.
 */
#include "platform/windows/win32_frame.h"

#include <cstring>
#include <mutex>
#include <system_error>

#include "platform/windows/win_text.h"

namespace tallix::platform::windows {
namespace {

constexpr const wchar_t* kClassName = L"TallixPosMainWindow";
constexpr UINT kRunPosted = WM_APP + 1;

// Logical pixels count at 96 DPI: 1280 at 144 DPI gives 1280 * 144 / 96 = 1920.
int scaled(HWND hwnd, int logical) { return MulDiv(logical, static_cast<int>(GetDpiForWindow(hwnd)), 96); }

}  // namespace

Win32Frame::Win32Frame(Settings settings) : settings_(std::move(settings)) {
  // Set before the window exists, so that its DPI and the monitor's sizes below are real pixels.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  static std::once_flag registered;
  // A class name can be registered only once per process, so later frames reuse the class.
  std::call_once(registered, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &Win32Frame::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
  });
  hwnd_ = CreateWindowExW(0, kClassName, settings_.title.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (!hwnd_) throwLastError("no se pudo crear la ventana");
  // The initial inner size, centred on the window's monitor.
  RECT frame{0, 0, scaled(hwnd_, settings_.initialInner.cx), scaled(hwnd_, settings_.initialInner.cy)};
  AdjustWindowRectExForDpi(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(hwnd_));
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
  int width = frame.right - frame.left, height = frame.bottom - frame.top;
  // Centred in the work area, which leaves out the taskbar: an outer width of 1300 in 1920 gives
  // left = 310.
  int left = monitor.rcWork.left + (monitor.rcWork.right - monitor.rcWork.left - width) / 2;
  int top = monitor.rcWork.top + (monitor.rcWork.bottom - monitor.rcWork.top - height) / 2;
  SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  std::lock_guard lock(queue_->mutex);
  queue_->hwnd = hwnd_;
}

Win32Frame::~Win32Frame() {
  {
    // Closing the queue first means a post() from another thread is either cleared here or finds a
    // null hwnd and drops its work.
    std::lock_guard lock(queue_->mutex);
    queue_->hwnd = nullptr;
    queue_->work.clear();
  }
  if (hwnd_) {
    // With the pointer cleared, WM_DESTROY goes to the default procedure: no handler runs on a
    // dying object and no quit message is posted.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

void Win32Frame::post(Queue& queue, std::function<void()> work) {
  std::lock_guard lock(queue.mutex);
  if (!queue.hwnd) return;
  // One message serves a whole batch: only the post that finds the queue empty wakes the thread,
  // as runPosted() takes everything at once.
  bool wake = queue.work.empty();
  queue.work.push_back(std::move(work));
  if (wake) PostMessageW(queue.hwnd, kRunPosted, 0, 0);
}

void Win32Frame::post(std::function<void()> work) { post(*queue_, std::move(work)); }

Win32Frame::Poster Win32Frame::poster() const {
  // The lambda shares the queue and does not capture this, which is why it may outlive the frame.
  return [queue = queue_](std::function<void()> work) { post(*queue, std::move(work)); };
}

void Win32Frame::runPosted() {
  std::vector<std::function<void()>> work;
  {
    // Swapped out under the lock but run without it, so that work may itself call post(); what it
    // adds waits for the next message.
    std::lock_guard lock(queue_->mutex);
    work.swap(queue_->work);
  }
  for (auto& w : work) {
    // An earlier item may have destroyed the window; the rest of the batch is then dropped.
    if (!hwnd_) return;
    w();
  }
}

void Win32Frame::show() {
  ShowWindow(hwnd_, SW_SHOWMAXIMIZED);
  setFullscreen(true);
  bringToFront();
}

void Win32Frame::setFullscreen(bool on) {
  if (on == fullscreen_ || !hwnd_) return;
  if (on) {
    // Style and placement are saved before either changes. After show() they describe a maximised
    // window, so leaving full screen returns to that.
    windowedStyle_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    windowedPlacement_.length = sizeof(WINDOWPLACEMENT);
    GetWindowPlacement(hwnd_, &windowedPlacement_);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &monitor);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, (windowedStyle_ & ~WS_OVERLAPPEDWINDOW) | WS_POPUP | WS_VISIBLE);
    // rcMonitor is the whole monitor, taskbar included, unlike the rcWork used for centring.
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(hwnd_, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    SetWindowLongPtrW(hwnd_, GWL_STYLE, windowedStyle_);
    SetWindowPlacement(hwnd_, &windowedPlacement_);
    // A changed style reaches the frame only with SWP_FRAMECHANGED; the other flags keep the
    // position, size and order just restored.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  fullscreen_ = on;
}

void Win32Frame::bringToFront() {
  // Each step's result is ignored: Windows may refuse the focus to a process
  // that is not in the foreground.
  if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
  SetFocus(hwnd_);
  ShowWindow(hwnd_, SW_SHOW);
}

bool Win32Frame::setClipboardText(const std::string& utf8) {
  std::wstring text = wide(utf8);
  // The clipboard requires movable memory and a terminated string: "abc" takes (3 + 1) * 2 = 8
  // bytes.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
  if (!memory) return false;
  void* bytes = GlobalLock(memory);
  std::memcpy(bytes, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  GlobalUnlock(memory);
  if (!OpenClipboard(hwnd_)) {
    GlobalFree(memory);
    return false;
  }
  bool ok = EmptyClipboard() && SetClipboardData(CF_UNICODETEXT, memory);
  CloseClipboard();
  if (!ok) GlobalFree(memory);  // owned by the clipboard only when set
  return ok;
}

void Win32Frame::quit(int status) { PostQuitMessage(status); }

int Win32Frame::runLoop() {
  MSG message;
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // Zero means WM_QUIT, whose wParam is the status given to PostQuitMessage; -1 means GetMessageW
  // failed, reported as 101.
  return got == 0 ? static_cast<int>(message.wParam) : 101;
}

RECT Win32Frame::innerRect() const {
  RECT r{};
  GetClientRect(hwnd_, &r);
  return r;
}

LRESULT CALLBACK Win32Frame::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
  auto* self = reinterpret_cast<Win32Frame*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Before CreateWindowExW returns, hwnd_ is not set yet.
  if (!self || !self->hwnd_) return DefWindowProcW(hwnd, message, w, l);
  return self->handle(message, w, l);
}

LRESULT Win32Frame::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case kRunPosted:
      runPosted();
      return 0;
    case WM_GETMINMAXINFO: {
      // The minimum is of the inner area; Windows measures the outer frame.
      RECT frame{0, 0, scaled(hwnd_, settings_.minimumInner.cx), scaled(hwnd_, settings_.minimumInner.cy)};
      // Uses the current style, so in full screen, where the frame is gone, no border is added to
      // the minimum.
      AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0,
                               GetDpiForWindow(hwnd_));
      auto* info = reinterpret_cast<MINMAXINFO*>(l);
      info->ptMinTrackSize.x = frame.right - frame.left;
      info->ptMinTrackSize.y = frame.bottom - frame.top;
      return 0;
    }
    case WM_SIZE:
      if (resizeHandler_) resizeHandler_(innerRect());
      return 0;
    case WM_CLOSE:
      if (closeHandler_) {
        closeHandler_();
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY: {
      {
        std::lock_guard lock(queue_->mutex);
        queue_->hwnd = nullptr;
        queue_->work.clear();
      }
      // The messages still to come (WM_NCDESTROY) go to the default procedure.
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      // Stops runPosted() between items and makes a later setFullscreen() or the destructor skip
      // the window.
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcW(hwnd_, message, w, l);
  }
}

}  // namespace tallix::platform::windows

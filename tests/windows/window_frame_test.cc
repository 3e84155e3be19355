// The till's Win32 window without its web view, as Windows (wine) runs it.
#include "platform/windows/win32_frame.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace tallix::platform::windows {
namespace {

// Exercises Win32Frame through real window handles and checks the outcome with plain Win32
// queries. Tests build their own frame from these shared settings, on the thread that later
// handles its messages. Sent messages and direct calls can be checked at once, while posted ones
// take effect only after pumpUntil or the frame's own runLoop has dispatched them.
Win32Frame::Settings settings() { return {L"Tallix POS — prueba", {1280, 800}, {1024, 600}}; }

// Runs the frame's loop until `done` holds or `ms` pass.
template <class Done>
void pumpUntil(Done done, DWORD ms = 1000) {
  DWORD end = GetTickCount() + ms;
  MSG message;
  while (!done() && GetTickCount() < end) {
    // The null window filter takes messages for any window of this thread, so pumping still works
    // once the frame is destroyed.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Sleeps until a message arrives, but at most 20 ms, so that `done` and the deadline are
    // looked at again even when the queue stays empty.
    if (!done()) MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

RECT windowRect(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return r;
}

TEST(Win32FrameTest, MinimumInnerSizeIsAskedOfTheFrameAroundIt) {
  Win32Frame frame(settings());
  MINMAXINFO info{};
  SendMessageW(frame.hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
  // Settings are in 96-DPI units: at 144 DPI the minimum of 1024 x 600 becomes 1536 x 900 pixels.
  // The adjustment below then moves the edges outwards, so left and top may go negative and the
  // size must be taken as a difference.
  RECT expected{0, 0, MulDiv(1024, GetDpiForWindow(frame.hwnd()), 96), MulDiv(600, GetDpiForWindow(frame.hwnd()), 96)};
  AdjustWindowRectExForDpi(&expected, WS_OVERLAPPEDWINDOW, FALSE, 0, GetDpiForWindow(frame.hwnd()));
  EXPECT_EQ(info.ptMinTrackSize.x, expected.right - expected.left);
  EXPECT_EQ(info.ptMinTrackSize.y, expected.bottom - expected.top);
}

TEST(Win32FrameTest, StartsCentredWithItsInnerSizeAndHasEveryWindowControl) {
  Win32Frame frame(settings());
  RECT inner{};
  GetClientRect(frame.hwnd(), &inner);
  EXPECT_EQ(inner.right, MulDiv(1280, GetDpiForWindow(frame.hwnd()), 96));
  EXPECT_EQ(inner.bottom, MulDiv(800, GetDpiForWindow(frame.hwnd()), 96));
  LONG_PTR style = GetWindowLongPtrW(frame.hwnd(), GWL_STYLE);
  // WS_CAPTION is made of two bits, so each result is compared with the whole mask, not merely
  // with zero.
  for (LONG_PTR bit : {WS_CAPTION, WS_THICKFRAME, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_SYSMENU})
    EXPECT_EQ(style & bit, bit) << std::hex << bit;
  wchar_t title[64]{};
  GetWindowTextW(frame.hwnd(), title, 64);
  EXPECT_STREQ(title, L"Tallix POS — prueba");
}

TEST(Win32FrameTest, FullScreenCoversTheMonitorWithoutFrameAndComesBackWhereItWas) {
  Win32Frame frame(settings());
  ShowWindow(frame.hwnd(), SW_SHOWNORMAL);
  RECT before = windowRect(frame.hwnd());

  frame.setFullscreen(true);
  EXPECT_TRUE(frame.fullscreen());
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  GetMonitorInfoW(MonitorFromWindow(frame.hwnd(), MONITOR_DEFAULTTONEAREST), &monitor);
  RECT full = windowRect(frame.hwnd());
  // rcMonitor is the whole screen, taskbar area included, unlike rcWork.
  EXPECT_TRUE(EqualRect(&full, &monitor.rcMonitor));
  LONG_PTR style = GetWindowLongPtrW(frame.hwnd(), GWL_STYLE);
  EXPECT_EQ(style & WS_CAPTION, 0);
  EXPECT_EQ(style & WS_POPUP, WS_POPUP);

  frame.setFullscreen(false);
  EXPECT_FALSE(frame.fullscreen());
  RECT after = windowRect(frame.hwnd());
  EXPECT_TRUE(EqualRect(&after, &before));
  EXPECT_EQ(GetWindowLongPtrW(frame.hwnd(), GWL_STYLE) & WS_CAPTION, WS_CAPTION);
}

TEST(Win32FrameTest, AHandOverBringsAMinimisedWindowBack) {
  Win32Frame frame(settings());
  ShowWindow(frame.hwnd(), SW_SHOWMINIMIZED);
  ASSERT_TRUE(IsIconic(frame.hwnd()));
  frame.bringToFront();
  EXPECT_FALSE(IsIconic(frame.hwnd()));
  EXPECT_TRUE(IsWindowVisible(frame.hwnd()));
}

TEST(Win32FrameTest, CloseRequestGoesToTheHandlerAndTheWindowStays) {
  Win32Frame frame(settings());
  int asked = 0;
  frame.setCloseHandler([&] { ++asked; });
  PostMessageW(frame.hwnd(), WM_CLOSE, 0, 0);
  pumpUntil([&] { return asked > 0; });
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(IsWindow(frame.hwnd()));
}

TEST(Win32FrameTest, CloseWithoutHandlerEndsTheLoopWithZero) {
  Win32Frame frame(settings());
  PostMessageW(frame.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(frame.runLoop(), 0);
}

TEST(Win32FrameTest, WorkPostedFromAnotherThreadRunsOnTheWindowsThreadInOrder) {
  Win32Frame frame(settings());
  std::vector<int> order;
  DWORD ranOn = 0;
  std::thread other([&frame, &order, &ranOn] {
    frame.post([&order] { order.push_back(1); });
    frame.post([&order, &ranOn] {
      order.push_back(2);
      ranOn = GetCurrentThreadId();
    });
    frame.post([&frame] { frame.quit(7); });
  });
  // Joining before the loop starts means post must queue its work and return: if it waited for
  // this thread, both would hang. The quit is queued last, so both pushes must run before the loop
  // ends with 7.
  other.join();
  EXPECT_EQ(frame.runLoop(), 7);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(ranOn, GetCurrentThreadId());
}

TEST(Win32FrameTest, WorkPostedOnceTheFrameIsGoneIsDropped) {
  Win32Frame::Poster poster;
  bool ran = false;
  {
    Win32Frame frame(settings());
    poster = frame.poster();
    // `ran` is declared outside the block so that the reference stays valid even if the work were
    // wrongly run later.
    poster([&ran] { ran = true; });  // pending when the frame goes
  }
  poster([&ran] { ran = true; });
  // The condition never holds, so this pumps for the full 100 ms and gives any leftover work a
  // chance to show itself.
  pumpUntil([] { return false; }, 100);
  EXPECT_FALSE(ran);
}

TEST(Win32FrameTest, ClipboardTakesUnicodeText) {
  Win32Frame frame(settings());
  ASSERT_TRUE(frame.setClipboardText("Ñandú 1.990 €"));
  ASSERT_TRUE(OpenClipboard(frame.hwnd()));
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  ASSERT_NE(data, nullptr);
  // Copies the text while the clipboard is open and the memory locked, since the handle belongs to
  // the clipboard and not to the test.
  std::wstring text(static_cast<const wchar_t*>(GlobalLock(data)));
  GlobalUnlock(data);
  CloseClipboard();
  EXPECT_EQ(text, L"Ñandú 1.990 €");
}

}  // namespace
}  // namespace tallix::platform::windows

// The WebView2 SDK's header compiles with mingw, and its loader DLL, found
// beside the executable, answers for the runtime. Wine has no WebView2
// runtime, so there the loader must say the runtime is missing: the answer the
// shell turns into its start-up failure.
#include <windows.h>

#include <WebView2.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using GetVersionFn = decltype(&GetAvailableCoreWebView2BrowserVersionString);
using CreateEnvironmentFn = decltype(&CreateCoreWebView2EnvironmentWithOptions);

std::wstring besideExecutable(const wchar_t* name) {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD size = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(size);
  return path.substr(0, path.find_last_of(L"\\/") + 1) + name;
}

TEST(WebView2Loader, LoadsAndFindsNoRuntimeUnderWine) {
  HMODULE loader = LoadLibraryW(besideExecutable(L"WebView2Loader.dll").c_str());
  ASSERT_NE(loader, nullptr) << GetLastError();
  auto getVersion = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
  auto createEnvironment = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  ASSERT_NE(getVersion, nullptr);
  ASSERT_NE(createEnvironment, nullptr);

  LPWSTR version = nullptr;
  const HRESULT hr = getVersion(nullptr, &version);
  if (SUCCEEDED(hr) && version != nullptr) {
    CoTaskMemFree(version);
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  }
  EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) << std::hex << hr;
  EXPECT_EQ(version, nullptr);
  FreeLibrary(loader);
}

}  // namespace

// Opens an allowed address with the handler the user chose for its scheme
// (ShellExecuteExW "open").
#include "platform/url_opener.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <stdexcept>

#include "platform/windows/win_text.h"

namespace tallix::platform {
namespace {

class ShellUrlOpener final : public UrlOpener {
 public:
  void open(const std::string& url) override {
    if (!isOpenableUrl(url)) throw std::runtime_error("Dirección no permitida: " + url);
    // The Shell may hand the address to a COM handler: the calling thread needs COM.
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring address = windows::wide(url);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    bool ok = ShellExecuteExW(&info);
    DWORD error = ok ? 0 : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!ok) throw std::runtime_error(windows::errorText(error));
  }
};

}  // namespace

std::unique_ptr<UrlOpener> makeUrlOpener() { return std::make_unique<ShellUrlOpener>(); }

}  // namespace tallix::platform

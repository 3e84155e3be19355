#include "platform/data_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/windows/win_text.h"

namespace tallix::platform {
namespace {

constexpr const wchar_t* kIdentifier = L"com.tallix.pos";

std::filesystem::path knownFolder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &folder);
  if (FAILED(hr)) {
    if (folder) CoTaskMemFree(folder);
    throw std::runtime_error("No se pudo determinar la carpeta de datos del usuario: " +
                             windows::errorText(static_cast<unsigned long>(hr)));
  }
  std::filesystem::path path(folder);
  CoTaskMemFree(folder);
  return path / kIdentifier;
}

}  // namespace

std::filesystem::path userDataDir() { return knownFolder(FOLDERID_LocalAppData); }

std::filesystem::path logFileDir() { return knownFolder(FOLDERID_RoamingAppData); }

void makePrivateDir(const std::filesystem::path& dir) {
  if (!dir.empty()) std::filesystem::create_directories(dir);
}

void makePrivateFile(const std::filesystem::path& file) {
  HANDLE h = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::filesystem::filesystem_error("no se pudo crear", file, windows::lastError());
  CloseHandle(h);
}

void appendToFile(const std::filesystem::path& file, std::string_view data) {
  // This process's appends go one at a time: wine, where the Windows build is
  // tested, writes at the end of a file as a seek and a write, which two
  // threads can interleave. Other programs' appends are the system's to order.
  static std::mutex appending;
  std::lock_guard lock(appending);
  // FILE_APPEND_DATA alone: every write goes to the end, whoever else appends.
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::system_error(windows::lastError());
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
    DWORD written = 0;
    // Offset all ones: at the end of the file as it is at this write.
    OVERLAPPED atEnd{};
    atEnd.Offset = 0xFFFFFFFF;
    atEnd.OffsetHigh = 0xFFFFFFFF;
    if (!WriteFile(h, data.data() + done, chunk, &written, &atEnd)) {
      std::error_code error = windows::lastError();
      CloseHandle(h);
      throw std::system_error(error);
    }
    done += written;
  }
  if (!CloseHandle(h)) throw std::system_error(windows::lastError());
}

}  // namespace tallix::platform

// The Windows single-instance guard. A mutex in the session's "Local"
// namespace says whether an instance runs in this logon session; the running
// one owns a named pipe, created with FILE_FLAG_FIRST_PIPE_INSTANCE (so nobody
// can have made it first unnoticed) as the only instance of its name,
// refusing remote clients, with a DACL that admits this user alone. Pipe
// names are machine-wide, so the pipe's name carries the user's SID and the
// session id. A second start writes its hand-over as one message and waits for
// the answer "ok".
#include "platform/single_instance.h"

#include <windows.h>
#include <sddl.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/windows/pipe_single_instance.h"
#include "platform/windows/win_text.h"

namespace tallix::platform {
namespace {

using windows::narrow;
using windows::wide;

constexpr int kConnectAttempts = 50;
constexpr auto kConnectPause = std::chrono::milliseconds(100);
constexpr DWORD kServeLimitMs = 2000;
constexpr DWORD kHandOverLimitMs = 10000;
constexpr DWORD kPipeBuffer = 64 * 1024;

[[noreturn]] void fail(const std::string& what, DWORD error = GetLastError()) {
  throw std::runtime_error("single instance: " + what + ": " + windows::errorText(error));
}

struct Handle {
  HANDLE h = nullptr;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& o) noexcept : h(o.h) { o.h = nullptr; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h = o.h;
      o.h = nullptr;
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (h) CloseHandle(h);
    h = nullptr;
  }
  explicit operator bool() const { return h != nullptr; }
};

std::wstring userSid() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken)) fail("token");
  Handle token(rawToken);
  DWORD size = 0;
  GetTokenInformation(token.h, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  if (size == 0 || !GetTokenInformation(token.h, TokenUser, buffer.data(), size, &size)) fail("token user");
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) fail("sid");
  std::wstring sid(text);
  LocalFree(text);
  return sid;
}


// Waits for a pending overlapped operation; false when it timed out or
// `stop` was set first (the operation is then cancelled).
bool waitFor(HANDLE file, OVERLAPPED& ov, DWORD limitMs, HANDLE stop) {
  HANDLE waits[2] = {ov.hEvent, stop};
  if (WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, limitMs) == WAIT_OBJECT_0) return true;
  CancelIoEx(file, &ov);
  DWORD ignored = 0;
  GetOverlappedResult(file, &ov, &ignored, TRUE);
  return false;
}

bool writeMessage(HANDLE file, HANDLE event, const std::string& data, DWORD limitMs, HANDLE stop) {
  OVERLAPPED ov{};
  ov.hEvent = event;
  ResetEvent(event);
  if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), nullptr, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING || !waitFor(file, ov, limitMs, stop)) return false;
  }
  DWORD bytes = 0;
  return GetOverlappedResult(file, &ov, &bytes, FALSE) && bytes == data.size();
}

// Reads one message whole; false on error, time-out or a message past the limit.
bool readMessage(HANDLE file, HANDLE event, std::string& out, DWORD limitMs, HANDLE stop) {
  char buffer[4096];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event;
    ResetEvent(event);
    if (!ReadFile(file, buffer, sizeof buffer, nullptr, &ov)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (!waitFor(file, ov, limitMs, stop)) return false;
      } else if (error != ERROR_MORE_DATA) {
        return false;
      }
    }
    DWORD bytes = 0;
    // ERROR_MORE_DATA: a part of the message, the rest follows.
    bool whole = GetOverlappedResult(file, &ov, &bytes, FALSE);
    if (!whole && GetLastError() != ERROR_MORE_DATA) return false;
    out.append(buffer, bytes);
    if (out.size() > kMaxHandOverBytes) return false;
    if (whole) return true;
  }
}

class PipeSingleInstance final : public SingleInstance {
 public:
  static std::unique_ptr<SingleInstance> acquire(const std::string& identifier) {
    std::wstring id = wide(identifier);
    std::wstring name = windows::handOverPipeName(identifier);
    for (int attempt = 0;; ++attempt) {
      Handle mutex(CreateMutexW(nullptr, FALSE, (L"Local\\" + id + L".instance").c_str()));
      if (!mutex) fail("mutex");
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        std::unique_ptr<PipeSingleInstance> self(new PipeSingleInstance);
        self->mutex_ = std::move(mutex);
        self->pipe_ = createPipe(name);
        self->stop_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        self->ioEvent_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!self->stop_ || !self->ioEvent_) fail("event");
        return self;
      }
      mutex.reset();
      Handle peer(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
      if (peer) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        if (!SetNamedPipeHandleState(peer.h, &mode, nullptr, nullptr)) fail("pipe mode");
        std::unique_ptr<PipeSingleInstance> self(new PipeSingleInstance);
        self->pipe_ = std::move(peer);
        self->ioEvent_ = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!self->ioEvent_) fail("event");
        return self;
      }
      DWORD error = GetLastError();
      // Busy: another start is being served; wait for the pipe to be free.
      if (error == ERROR_PIPE_BUSY) WaitNamedPipeW(name.c_str(), kServeLimitMs);
      // Not found: the running instance is between its mutex and its pipe.
      else if (error != ERROR_FILE_NOT_FOUND) fail("connect", error);
      if (attempt + 1 >= kConnectAttempts) throw std::runtime_error("single instance: the running instance does not answer");
      std::this_thread::sleep_for(kConnectPause);
    }
  }

  ~PipeSingleInstance() override {
    if (thread_.joinable()) {
      SetEvent(stop_.h);
      thread_.join();
    }
  }

  bool primary() const override { return static_cast<bool>(mutex_); }

  void handOver(const HandOver& message) override {
    if (primary()) throw std::logic_error("single instance: this instance is the running one");
    if (!pipe_) throw std::logic_error("single instance: already handed over");
    // The running instance may bring its window forward over this process's.
    ULONG server = 0;
    if (GetNamedPipeServerProcessId(pipe_.h, &server)) AllowSetForegroundWindow(server);
    std::string answer;
    bool ok = writeMessage(pipe_.h, ioEvent_.h, encodeHandOver(message), kHandOverLimitMs, nullptr) &&
              readMessage(pipe_.h, ioEvent_.h, answer, kHandOverLimitMs, nullptr);
    pipe_.reset();
    if (!ok || answer != kHandOverAck)
      throw std::runtime_error("single instance: the running instance did not take the hand-over");
  }

  void listen(Receiver receiver) override {
    if (!primary()) throw std::logic_error("single instance: not the running instance");
    if (thread_.joinable()) throw std::logic_error("single instance: already listening");
    receiver_ = std::move(receiver);
    thread_ = std::thread([this] { acceptLoop(); });
  }

 private:
  PipeSingleInstance() = default;

  static Handle createPipe(const std::wstring& name) {
    // Owner and this user only: generic all for the user's SID, nobody else.
    std::wstring sddl = L"D:P(A;;GA;;;" + userSid() + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
      fail("security descriptor");
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    Handle pipe(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                                 PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kPipeBuffer, kPipeBuffer, 0, &attributes));
    DWORD error = GetLastError();
    LocalFree(descriptor);
    if (!pipe) fail("pipe", error);
    return pipe;
  }

  void acceptLoop() {
    for (;;) {
      OVERLAPPED ov{};
      ov.hEvent = ioEvent_.h;
      ResetEvent(ioEvent_.h);
      BOOL connected = ConnectNamedPipe(pipe_.h, &ov);
      DWORD error = connected ? ERROR_PIPE_CONNECTED : GetLastError();
      if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {ioEvent_.h, stop_.h};
        if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
          CancelIoEx(pipe_.h, &ov);
          DWORD ignored = 0;
          GetOverlappedResult(pipe_.h, &ov, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        error = GetOverlappedResult(pipe_.h, &ov, &ignored, FALSE) ? ERROR_PIPE_CONNECTED : GetLastError();
      }
      if (error == ERROR_PIPE_CONNECTED) serve();
      if (WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
      DisconnectNamedPipe(pipe_.h);
    }
  }

  void serve() {
    // A peer that stops talking must not hold up the next start.
    std::string text;
    if (!readMessage(pipe_.h, ioEvent_.h, text, kServeLimitMs, stop_.h)) return;
    HandOver message;
    try {
      message = decodeHandOver(text);
    } catch (const std::exception&) {
      return;
    }
    // Acknowledged only once taken, so a second start that exits 0 was heard.
    if (receiver_) receiver_(std::move(message));
    if (!writeMessage(pipe_.h, ioEvent_.h, kHandOverAck, kServeLimitMs, stop_.h)) return;
    // Disconnecting drops what the peer has not read yet: wait for it to close.
    std::string rest;
    readMessage(pipe_.h, ioEvent_.h, rest, kServeLimitMs, stop_.h);
  }

  Handle mutex_;
  Handle pipe_;
  Handle stop_;
  Handle ioEvent_;
  Receiver receiver_;
  std::thread thread_;
};

}  // namespace

std::wstring windows::handOverPipeName(const std::string& identifier) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + wide(identifier) + L"-" + userSid() + L"-" + std::to_wstring(session);
}

std::unique_ptr<SingleInstance> SingleInstance::acquire(const std::string& identifier, const std::filesystem::path&) {
  return PipeSingleInstance::acquire(identifier);
}

}  // namespace tallix::platform

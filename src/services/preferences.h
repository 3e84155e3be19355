#pragma once
// The preferences store: a persistent text key/value map (preferences.db in
// the data folder). Reads come from memory; every write goes through to SQLite
// on the database worker in order, so a read never waits and nothing written
// is lost on a normal exit. Typed readers keep each key's reading rule in one
// place.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "runtime/async.h"

namespace tallix::core {

namespace keys {
inline constexpr const char* kApiUrl = "tallix_api_url";
inline constexpr const char* kAuthToken = "tallix_auth_token";
inline constexpr const char* kDesktopSession = "tallix_desktop_session";
inline constexpr const char* kDeviceId = "tallix_desktop_device_id";
inline constexpr const char* kLogs = "tallix_pos_logs";
inline constexpr const char* kAutoPrint = "tallix_desktop_auto_print";
inline constexpr const char* kShowReceived = "tallix_desktop_show_received";
inline constexpr const char* kPrinterName = "tallix_printer_name";
inline constexpr const char* kFavoritesPrefix = "tallix_desktop_favorites";  // + "_" + branchId
inline constexpr const char* kReceiptWidth = "tallix_receipt_width";
inline constexpr const char* kSilentPrint = "tallix_silent_print";
inline constexpr const char* kOpenDrawerOnCash = "tallix_open_drawer_on_cash";
}  // namespace keys

class Preferences {
 public:
  // Opens (or creates) the store file and loads it into memory. An empty path
  // keeps everything in memory (tests).
  static std::unique_ptr<Preferences> open(const std::filesystem::path& file,
                                           boost::asio::any_io_executor dbWorker);
  virtual ~Preferences() = default;

  virtual std::optional<std::string> get(const std::string& key) const = 0;
  virtual void set(const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& key) = 0;
  virtual void clearAll() = 0;
  // Completes when every write issued so far has reached the file.
  virtual Task<void> flush() = 0;

  // Reading rules, one per key.
  bool autoPrint() const;      // absent = on; only "0" is off
  void setAutoPrint(bool on);
  bool showReceived() const;   // only "1" is on
  void setShowReceived(bool on);
  bool silentPrint() const;    // absent = on; else only "1" is on
  void setSilentPrint(bool on);
  bool openDrawerOnCash() const;  // only "1" is on
  void setOpenDrawerOnCash(bool on);
  int receiptWidth() const;    // 80 only for exactly "80", else 58
  void setReceiptWidth(int width);
  std::optional<std::string> printerName() const;  // trimmed; empty = none
  void setPrinterName(const std::string& name);    // trimmed; empty removes the key
};

}  // namespace tallix::core

#pragma once
// The user interface's key-value storage, kept in the settings store file
// `app.ron` (a RON map of text keys to texts). The application's save puts the
// settings record under "orvo.settings"; other keys already in the file are
// kept. Writes go to a temporary sibling that is flushed and renamed over the
// store, so a crash never leaves a half-written store behind. A store that
// exists but cannot be read, or whose settings record the start-up could not
// use, is kept beside ("app.ron.unreadable-<time>") before the first write
// replaces it.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvo::app {

class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;
  virtual void set_string(std::string_view key, std::string value) = 0;
  virtual std::optional<std::string> get_string(std::string_view key) const = 0;
};

class StoreFileStorage final : public KeyValueStorage {
 public:
  // `store` is the file, `root` the configuration folder it lies below.
  StoreFileStorage(std::filesystem::path store, std::filesystem::path root);
  // The storage of this user's settings store; nothing without a configuration folder.
  static std::optional<StoreFileStorage> for_user();

  void set_string(std::string_view key, std::string value) override;
  std::optional<std::string> get_string(std::string_view key) const override;
  // Writes the map when it changed since the last flush. False when the
  // write failed (the file is then left as it was).
  bool flush();
  const std::filesystem::path& path() const { return store_; }
  // The start-up could not use the settings record this store holds: keep the
  // store as it is beside it before the first write replaces the record.
  void keep_before_first_write() { keep_before_write_ = true; }

 private:
  std::filesystem::path store_;
  std::filesystem::path root_;
  std::map<std::string, std::string, std::less<>> entries_;
  bool dirty_ = false;
  // The store exists but could not be read (or its record could not be
  // used); the first write keeps it beside.
  bool keep_before_write_ = false;
};

}  // namespace orvo::app

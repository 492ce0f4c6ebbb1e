#pragma once
// The user's scan settings: which protocol generation the remote scan uses, whether the scanner's
// own dialog shows, whether to ask for further pages, whether empty pages are removed, pan-and-scan,
// a margin and whether separator sheets are detected. They live in the user's key store under
// "Software\Vesk Software\Twain" as string values (integers as decimal text, Booleans "0"/"1"), and
// can be copied into and out of a stream of 15 bytes.
//
// A setter that changes a value writes all seven values in one save. When the key store cannot be
// read or written, the error is reported as "Twain-Fehler" (the values in memory stay) and nothing is
// raised; errors that are not std::exceptions pass on.
//
// Threads: one settings object belongs to one thread at a time; TwainSetUpWork() is the process's
// object, made on first use.

#include "platform/KeyStore.h"
#include "platform/Stream.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vesk::base {

enum class Tqv_TwainVersion : int32_t { TwainVersionOld = 0, TwainVersionNew = 1 };
using enum Tqv_TwainVersion;

class Tqv_TwainSetUp {
public:
  virtual ~Tqv_TwainSetUp() = default;
  virtual bool QuestIterate() const = 0;
  virtual bool ShowDialog() const = 0;
  virtual Tqv_TwainVersion Version() const = 0;
  virtual void SetQuestIterate(bool value) = 0;
  virtual void SetShowDialog(bool value) = 0;
  virtual void SetVersion(Tqv_TwainVersion value) = 0;
  virtual bool RemoveEmptyPages() const = 0;
  virtual void SetRemoveEmptyPages(bool value) = 0;
  virtual bool DetectSeperateSheet() const = 0;
  virtual void SetDetectSeperateSheet(bool value) = 0;
  virtual bool PanAndScan() const = 0;
  virtual void SetPanAndScan(bool value) = 0;
  virtual int32_t Rand() const = 0;
  virtual void SetRand(int32_t value) = 0;
  virtual bool Modified() const = 0;
  virtual void SetModified(bool value) = 0;
  virtual void SaveToStream(platform::TStream &AStream) const = 0;
  virtual void LoadFromStream(platform::TStream &AStream) = 0;
};

class Tqv_TwainSetUpWork : public Tqv_TwainSetUp {
public:
  // store: where the settings live; null: the user's key store (platform::Hive::User).
  explicit Tqv_TwainSetUpWork(std::shared_ptr<platform::KeyStore> store = nullptr);

  bool QuestIterate() const override { return fQuestIterate; }
  bool ShowDialog() const override { return fShowDialog; }
  Tqv_TwainVersion Version() const override { return fVersion; }
  void SetQuestIterate(bool value) override;
  void SetShowDialog(bool value) override;
  void SetVersion(Tqv_TwainVersion value) override;
  bool RemoveEmptyPages() const override { return fRemoveEmptyPages; }
  void SetRemoveEmptyPages(bool value) override;
  bool DetectSeperateSheet() const override { return fDetectSeperateSheet; }
  void SetDetectSeperateSheet(bool value) override;
  bool PanAndScan() const override { return fPanAndScan; }
  void SetPanAndScan(bool value) override;
  int32_t Rand() const override { return fRand; }
  void SetRand(int32_t value) override;
  bool Modified() const override { return fModified; }
  void SetModified(bool value) override { fModified = value; }
  void SaveToStream(platform::TStream &AStream) const override;
  // Marker 1 or more: the values of the stream, Version always TwainVersionNew; marker 0: nothing
  // changes. Both then save the values.
  void LoadFromStream(platform::TStream &AStream) override;

  virtual void LoadFromRegistry();
  virtual void SaveToRegistry();

  // The key of the settings below the store's root: "Software\Vesk Software\Twain".
  static std::string RegistryKey();
  // The text of the "Twain-Fehler" report; writing: "Schreiben", else "Lesen".
  static std::string ErrorContent(bool writing, const std::string &message);

private:
  std::shared_ptr<platform::KeyStore> store() const;
  void reportError(bool writing, const std::string &message) const;

  std::shared_ptr<platform::KeyStore> fStore;
  bool fModified = true;
  Tqv_TwainVersion fVersion = TwainVersionNew;
  bool fShowDialog = true;
  bool fQuestIterate = true;
  bool fRemoveEmptyPages = false;
  bool fPanAndScan = false;
  int32_t fRand = 20;
  bool fDetectSeperateSheet = true;
};

// The process's settings object.
Tqv_TwainSetUpWork &TwainSetUpWork();

} // namespace vesk::base

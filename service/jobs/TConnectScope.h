#pragma once
// TConnectScope: a database action's connection for one scope. The constructor connects (raising
// what ConnectDatabase raises); the destructor disconnects again, also when the scope is left by an
// error. An error of that disconnect is dropped: what the scope did, or the error that left it,
// is what counts. With kWhenDisconnected an action that is connected already is left alone, and
// stays connected afterwards. Same thread as the action.
//
// Action: anything with ConnectDatabase(), DisconnectDatabase() and Connected() (the database
// actions of the engine).

namespace vesk::service {

template <class Action> class TConnectScope {
public:
  enum Mode { kAlways, kWhenDisconnected };

  explicit TConnectScope(Action &action, Mode mode = kAlways)
      : action_(action), connected_(mode == kAlways || !action.Connected()) {
    if (connected_) action_.ConnectDatabase();
  }
  ~TConnectScope() {
    if (!connected_) return;
    try {
      action_.DisconnectDatabase();
    } catch (...) {
    }
  }
  TConnectScope(const TConnectScope &) = delete;
  TConnectScope &operator=(const TConnectScope &) = delete;

private:
  Action &action_;
  bool connected_;
};

} // namespace vesk::service

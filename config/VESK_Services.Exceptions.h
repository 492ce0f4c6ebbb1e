#pragma once
// The base of the exceptions of the shared service units. RaiseException raises an instance of the
// class it is called on, so a derived class raises itself.

#include <stdexcept>
#include <string>

namespace vesk::config {

class EVeskServicesException : public std::runtime_error {
public:
  explicit EVeskServicesException(const std::string &aMessage) : std::runtime_error(aMessage) {}
};

// Raises E (EVeskServicesException or a class derived from it) with the message.
template <class E = EVeskServicesException> [[noreturn]] void RaiseException(const std::string &aMsg) {
  throw E(aMsg);
}

} // namespace vesk::config

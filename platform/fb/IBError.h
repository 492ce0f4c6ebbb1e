#pragma once
// Errors of the Firebird access layer. EIBInterBaseError carries what the server said: its message
// (UTF-8, the lines of the status vector joined by line feeds), the GDS error code (the first code of
// the status vector) and the SQLCODE derived from it. EIBClientError is raised by the layer itself
// (a misuse such as executing without a transaction); its codes are 0.

#include <stdexcept>
#include <string>

namespace vesk::fb {

class EIBError : public std::runtime_error {
public:
  EIBError(const std::string &message, long sqlCode = 0, long ibErrorCode = 0)
      : std::runtime_error(message), sqlCode_(sqlCode), ibErrorCode_(ibErrorCode) {}
  long SQLCode() const { return sqlCode_; }
  long IBErrorCode() const { return ibErrorCode_; }

private:
  long sqlCode_;
  long ibErrorCode_;
};

class EIBInterBaseError : public EIBError {
public:
  using EIBError::EIBError;
};

class EIBClientError : public EIBError {
public:
  explicit EIBClientError(const std::string &message) : EIBError(message) {}
};

} // namespace vesk::fb

#pragma once
// Notification mail: a plain-text message (UTF-8, quoted-printable) sent over SMTP through libcurl.
//
// SendSmtpMail takes every setting as a parameter; SendMail reads them from the settings file
// (TGlobals::DSSettingsFile, blocks 1 to 4). The connection either starts plain and switches to TLS
// when the server offers STARTTLS, or speaks TLS from the start (implicit TLS, chosen by SendMail
// for port 465). The server's certificate and host name are always verified, against CaFile when set
// (SendMail: the environment variable VESK_MAIL_CAFILE), else the system's store. Credentials are
// only sent over TLS: with authentication on, a server without STARTTLS is refused.
//
// Errors: failures to reach the server or to set up TLS raise EMailConnectError; failures after that
// (authentication, refused sender or recipients, the transfer) are swallowed and returned as the
// text of the result, empty when the mail went out. SendMail raises platform::EFOpenError when the
// settings file cannot be opened. No text here ever holds the password.
//
// Any thread; every call makes and frees its own connection.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesk::service {

class EMailConnectError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

enum class TSmtpSecurity {
  StartTlsWhenOffered, // plain connection, STARTTLS when the server offers it
  ImplicitTls,         // TLS from the first byte
};

struct TSmtpMailSettings {
  std::string Host;
  uint16_t Port = 25;
  TSmtpSecurity Security = TSmtpSecurity::StartTlsWhenOffered;
  bool Authenticate = false;
  std::string UserName;
  std::string Password;
  std::string CaFile;      // empty: the system's certificate store
  std::string FromName;    // display name of the sender, may be empty
  std::string FromAddress; // sender address
  std::vector<std::string> Recipients;
  long ConnectTimeoutSeconds = 30;
};

// The whole message as sent (headers and body), for the sender and for tests.
std::string BuildMailMessage(const TSmtpMailSettings &aSettings, const std::string &Subject,
                             const std::vector<std::string> &Lines, bool HighPriority);

// Sends the message; returns the swallowed send error, empty on success. Raises EMailConnectError.
std::string SendSmtpMail(const TSmtpMailSettings &aSettings, const std::string &Subject,
                         const std::vector<std::string> &Lines, bool HighPriority);

// The mail with the SMTP and notification settings of the settings file; returns as SendSmtpMail.
std::string SendMail(const std::string &Subject, const std::vector<std::string> &Lines, bool HighPriority);

} // namespace vesk::service

/*
 * Writes a plain-text UTF-8 mail and delivers it to an SMTP server through libcurl. SendMail reads
 * the stored settings from the settings file and fills a TSmtpMailSettings. SendSmtpMail takes
 * that, has BuildMailMessage compose headers and body as one string, and lets libcurl pull the
 * string through a read callback. Failures leave in two ways: connection and configuration errors
 * are thrown as EMailConnectError, other transfer errors come back as text, and an empty result
 * means that libcurl reported success. Values placed in headers lose their line breaks first, so
 * one value cannot begin another header line.
 */
#include "service/jobs/VESK_Maintenance.Service.SendMail.h"

#include "config/SettingsFile.h"
#include "platform/Guid.h"
#include "platform/Stream.h"
#include "platform/TextEncoding.h"
#include "service/VESK_Maintenance.Tools.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace vesk::service {

namespace {

std::string withoutLineBreaks(const std::string &text) {
  std::string out;
  for (char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Control characters count as non-ASCII here, so a subject with a tab is sent as encoded words.
// Empty text passes.
bool isAscii(const std::string &text) {
  for (unsigned char c : text)
    if (c >= 0x80 || c < 0x20) return false;
  return true;
}

std::string base64(const std::string &bytes) {
  // Every 3 bytes started give 4 characters. The extra byte is for the terminating zero that
  // EVP_EncodeBlock writes but does not count; the resize below cuts it off. 45 bytes need a
  // buffer of 61 and leave 60 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                      reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// RFC 2047 encoded words of at most 45 bytes each, cut between UTF-8 sequences, folded.
std::string encodedWords(const std::string &text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    // 45 bytes become 60 base64 characters; with the 12 characters of the frame a word has 72,
    // within the 75 that RFC 2047 allows. 45 is also a multiple of 3, so a full word needs no
    // padding.
    size_t end = std::min(text.size(), start + 45);
    while (end < text.size() && end > start && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

std::string headerText(const std::string &text) {
  // Must come before the test: isAscii rejects line breaks, and a plain subject containing one
  // would otherwise be encoded.
  const std::string clean = withoutLineBreaks(text);
  return isAscii(clean) ? clean : encodedWords(clean);
}

std::string displayName(const std::string &name) {
  const std::string clean = withoutLineBreaks(name);
  if (clean.empty()) return clean;
  if (!isAscii(clean)) return encodedWords(clean);
  // These characters have a meaning of their own in an address header, so a name containing one is
  // quoted: Sales, North becomes "Sales, North" instead of reading as two addresses.
  if (clean.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return clean;
  std::string quoted = "\"";
  for (char c : clean) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The bare address of "Name <addr>" or "addr".
std::string envelopeAddress(const std::string &text) {
  const std::string clean = withoutLineBreaks(text);
  const auto open = clean.rfind('<');
  const auto close = clean.rfind('>');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return platform::Trim(clean.substr(open + 1, close - open - 1));
  return platform::Trim(clean);
}

// Each element becomes one body line ended by CRLF. Line breaks inside an element are dropped, not
// turned into new lines, so callers must split their text beforehand.
std::string quotedPrintable(const std::vector<std::string> &lines) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string &rawLine : lines) {
    std::string line;
    for (char c : rawLine)
      if (c != '\r' && c != '\n') line += c;
    std::string encoded;
    size_t column = 0;
    auto put = [&](const std::string &piece) {
      // 75 leaves room for the "=" of the soft line break, keeping encoded lines within the limit
      // of 76. Pieces arrive whole, so an escape such as =C3 is never torn apart.
      if (column + piece.size() > 75) {
        encoded += "=\r\n";
        column = 0;
      }
      encoded += piece;
      column += piece.size();
    };
    for (size_t i = 0; i < line.size(); ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      const bool last = i + 1 == line.size();
      // A blank at the end of a line is escaped because mail transport may strip it: "a=b "
      // becomes "a=3Db=20".
      if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
        put(std::string(1, static_cast<char>(c)));
      else
        put(std::string{'=', hex[c >> 4], hex[c & 15]});
    }
    out += encoded + "\r\n";
  }
  return out;
}

std::string rfc5322Date() {
  // Fixed English names, since the header format demands them whatever locale the process runs in.
  static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Minutes east of UTC. The sign is printed separately and the digits use the absolute value:
  // -12600 seconds give -210 minutes and print as -0330.
  const long offset = local.tm_gmtoff / 60;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", days[local.tm_wday],
                local.tm_mday, months[local.tm_mon], local.tm_year + 1900, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', std::labs(offset) / 60, std::labs(offset) % 60);
  return text;
}

// Host names and addresses only: nothing that could change what the URL says.
std::string urlHost(const std::string &host) {
  if (host.empty()) throw EMailConnectError("Kein SMTP-Server angegeben");
  bool plain = true, v6 = true;
  for (unsigned char c : host) {
    plain = plain && (std::isalnum(c) || c == '.' || c == '-' || c == '_');
    v6 = v6 && (std::isxdigit(c) || c == ':' || c == '.');
  }
  if (plain) return host;
  // An IPv6 address needs brackets because the caller appends a colon and the port: ::1 becomes
  // [::1].
  if (v6 && host.find(':') != std::string::npos) return "[" + host + "]";
  throw EMailConnectError("Ungültiger SMTP-Server: \"" + withoutLineBreaks(host) + "\"");
}

// Decides whether SendSmtpMail throws or returns its error text. A timeout counts as a connection
// error even when it strikes during the transfer, so the exception does not prove that the server
// received nothing. A refused login falls under default and is returned as text.
bool isConnectError(CURLcode code) {
  switch (code) {
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_OPERATION_TIMEDOUT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_USE_SSL_FAILED:
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_GOT_NOTHING:
    return true;
  default:
    return false;
  }
}

// Borrows the message, which must outlive the transfer. The offset never passes the end of the
// text, as readPayload caps each step.
struct Payload {
  const std::string *text;
  size_t offset = 0;
};

// libcurl calls this repeatedly until it returns 0, which marks the end of the message. With 10
// bytes left and a larger buffer it hands over 10, then 0.
size_t readPayload(char *buffer, size_t size, size_t count, void *user) {
  auto *p = static_cast<Payload *>(user);
  const size_t n = std::min(size * count, p->text->size() - p->offset);
  std::memcpy(buffer, p->text->data() + p->offset, n);
  p->offset += n;
  return n;
}

struct CurlDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

void globalInit() {
  // Global initialisation must happen once per process; threads arriving together wait here until
  // the first has finished it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

std::string BuildMailMessage(const TSmtpMailSettings &s, const std::string &Subject,
                             const std::vector<std::string> &Lines, bool HighPriority) {
  std::string to;
  for (const auto &r : s.Recipients) {
    if (!to.empty()) to += ",";
    to += withoutLineBreaks(r);
  }
  const std::string from = envelopeAddress(s.FromAddress);
  // The Message-ID takes the sender's domain; an address without "@" falls back to localhost.
  const auto at = from.rfind('@');
  const std::string domain = at == std::string::npos ? "localhost" : from.substr(at + 1);
  std::string guid = platform::NewGuidText();
  // Drops the enclosing character at either end of the GUID text, as the ID brings its own angle
  // brackets.
  guid = guid.substr(1, guid.size() - 2);

  std::string m;
  m += "Date: " + rfc5322Date() + "\r\n";
  m += "From: " + displayName(s.FromName) + " <" + from + ">\r\n";
  m += "To: " + to + "\r\n";
  m += "Subject: " + headerText(Subject) + "\r\n";
  m += "Message-ID: <" + guid + "@" + domain + ">\r\n";
  if (HighPriority)
    m += "X-Priority: 1 (Highest)\r\nImportance: high\r\n";
  else
    m += "X-Priority: 3 (Normal)\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  // The empty line ends the headers; whatever follows is body.
  m += "\r\n";
  m += quotedPrintable(Lines);
  return m;
}

std::string SendSmtpMail(const TSmtpMailSettings &s, const std::string &Subject,
                         const std::vector<std::string> &Lines, bool HighPriority) {
  globalInit();
  const std::string scheme = s.Security == TSmtpSecurity::ImplicitTls ? "smtps://" : "smtp://";
  const std::string url = scheme + urlHost(s.Host) + ":" + std::to_string(s.Port);
  const std::string message = BuildMailMessage(s, Subject, Lines, HighPriority);

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw EMailConnectError("SMTP: libcurl could not be initialised");
  curl_slist *head = nullptr;
  for (const auto &r : s.Recipients) {
    const std::string address = envelopeAddress(r);
    if (address.empty()) continue;
    curl_slist *next = curl_slist_append(head, ("<" + address + ">").c_str());
    if (next == nullptr) {
      // A failed append leaves the old list untouched, and no smart pointer owns it yet, so it has
      // to be freed by hand.
      curl_slist_free_all(head);
      throw EMailConnectError("SMTP: out of memory");
    }
    head = next;
  }
  // libcurl does not copy this list, so it has to live until the transfer is over.
  const std::unique_ptr<curl_slist, SlistDeleter> recipients(head);
  const std::string mailFrom = "<" + envelopeAddress(s.FromAddress) + ">";
  Payload payload{&message};
  char errorText[CURL_ERROR_SIZE] = {};

  CURL *c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // Keeps libcurl from using signals for timeouts, which would be unsuitable in a process with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, s.ConnectTimeoutSeconds);
  // Gives up when less than one byte per second moves for 120 seconds. There is no limit on the
  // total time, so a slow but steady transfer may finish.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  // With a login TLS is compulsory, and the transfer fails rather than send the password in clear
  // text. Without one, TLS is used if the server offers it.
  curl_easy_setopt(c, CURLOPT_USE_SSL,
                   s.Authenticate ? static_cast<long>(CURLUSESSL_ALL) : static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!s.CaFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.CaFile.c_str());
  if (s.Authenticate) {
    curl_easy_setopt(c, CURLOPT_USERNAME, s.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.Password.c_str());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, mailFrom.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readPayload);
  curl_easy_setopt(c, CURLOPT_READDATA, &payload);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return {};
  std::string text = "SMTP " + s.Host + ":" + std::to_string(s.Port) + ": " + curl_easy_strerror(code);
  // The buffer often holds more detail than the general text for the code, and stays empty when
  // libcurl has nothing to add.
  if (errorText[0] != '\0') text += " (" + withoutLineBreaks(errorText) + ")";
  if (isConnectError(code)) throw EMailConnectError(text);
  return text;
}

std::string SendMail(const std::string &Subject, const std::vector<std::string> &Lines, bool HighPriority) {
  config::TBackupPathAliasList aliases;
  config::TUserObj user;
  config::TBackupRestoreSettings settings;
  config::TUserObj writeUser;
  {
    platform::TFileStream file(TGlobals::DSSettingsFile(),
                               platform::FileMode::OpenRead); // raises when missing
    try {
      // The objects lie one after another in the stream, so the order of these calls is fixed: the
      // mail settings can be reached only by reading the aliases and the user first.
      aliases.LoadFromStream(&file);
      user.LoadFromStream(&file);
      settings.LoadFromStream(&file);
      writeUser.LoadFromStream(&file);
    } catch (const std::exception &) {
      // what was read stays; the rest keeps its defaults
    }
  }
  TSmtpMailSettings s;
  s.Host = settings.SMTP_Host();
  // Checked before the cast to 16 bits, which would silently turn 65537 into port 1.
  if (settings.SMTP_Port() < 1 || settings.SMTP_Port() > 65535)
    throw EMailConnectError("Ungültiger SMTP-Port: " + std::to_string(settings.SMTP_Port()));
  s.Port = static_cast<uint16_t>(settings.SMTP_Port());
  // Port 465 speaks TLS from the first byte; other ports start in plain text and switch by
  // STARTTLS, which SendSmtpMail insists on when a login is set.
  s.Security = s.Port == 465 ? TSmtpSecurity::ImplicitTls : TSmtpSecurity::StartTlsWhenOffered;
  s.Authenticate = settings.SMTP_AuthenticationType() != 0;
  s.UserName = settings.SMTP_UserName();
  s.Password = settings.SMTP_Password();
  if (const char *ca = std::getenv("VESK_MAIL_CAFILE")) s.CaFile = ca;
  s.FromName = settings.Message_From();
  s.FromAddress = settings.SMTP_EMail();
  s.Recipients = settings.Message_Default_Recipients();
  return SendSmtpMail(s, Subject, Lines, HighPriority);
}

} // namespace vesk::service

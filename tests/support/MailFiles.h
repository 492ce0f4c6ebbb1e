/*
 * Turns stored message files into header maps and decoded bodies that a test can compare. mailsTo
 * reads each .eml file in a folder, lets parse split it at the first blank line, and keeps those
 * whose envelope header contains the address. The body goes through quoted-printable decoding
 * whatever its headers say. Encoded words in header values stay as they are, and decodeHeader
 * turns such a value into text in a separate step.
 */
#pragma once
// The messages that the SMTP test server stored (scripts/smtp_server.py: one .eml per message, the
// envelope in X-Envelope-From and X-Envelope-To), read back for the mail tests.

#include "platform/Stream.h"

#include <openssl/evp.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vesk::test {

inline namespace mail_files {

struct Mail {
  std::map<std::string, std::string> headers; // names in lower case, unfolded
  std::string body;                           // decoded
};

inline std::string decodeQuotedPrintable(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A soft line break vanishes, so "a=\r\nb" gives "ab". It must be tested before the hex case,
    // because std::stoi throws on "\r\n".
    if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
      i += 2;
    } else if (text[i] == '=' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

inline std::string decodeBase64(const std::string &text) {
  std::string out(text.size(), '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                      reinterpret_cast<const unsigned char *>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" yields three bytes, "A" and two zeros,
  // and the loop trims them to "A".
  while (!text.empty() && text.back() == '=' && !out.empty() && out.back() == '\0')
    out.pop_back();
  return out;
}

// Decodes "=?UTF-8?B?...?=" words; words separated by folding white space join without it.
inline std::string decodeHeader(const std::string &value) {
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < value.size()) {
    const auto start = value.find("=?UTF-8?B?", pos);
    if (start == std::string::npos) {
      out += value.substr(pos);
      break;
    }
    const std::string between = value.substr(pos, start - pos);
    // White space is dropped only between two encoded words; next to plain text it is kept.
    if (!(lastWasWord && between.find_first_not_of(" \t") == std::string::npos)) out += between;
    // The search starts behind the ten-character prefix; base64 has no question mark, so the first
    // "?=" closes the word.
    const auto end = value.find("?=", start + 10);
    out += decodeBase64(value.substr(start + 10, end - start - 10));
    pos = end + 2;
    lastWasWord = true;
  }
  return out;
}

inline Mail parse(const std::string &raw) {
  Mail m;
  const auto split = raw.find("\r\n\r\n");
  std::string head = raw.substr(0, split);
  std::string lastName;
  size_t pos = 0;
  while (pos < head.size()) {
    auto end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(pos, end - pos);
    pos = end + 2;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      // The continuation keeps its leading white space, which decodeHeader later drops between
      // encoded words.
      m.headers[lastName] += line;
      continue;
    }
    const auto colon = line.find(':');
    lastName = line.substr(0, colon);
    for (char &c : lastName)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    // A repeated header replaces the earlier value, so the last one wins.
    m.headers[lastName] = value;
  }
  m.body = decodeQuotedPrintable(raw.substr(split + 4));
  return m;
}

// Messages whose envelope names the address.
inline std::vector<Mail> mailsTo(const std::filesystem::path &mailDir, const std::string &address) {
  std::vector<Mail> found;
  for (const auto &e : std::filesystem::directory_iterator(mailDir)) {
    if (e.path().extension() != ".eml") continue;
    const std::string raw = vesk::platform::ReadWholeFile(e.path());
    const auto mail = parse(raw);
    const auto it = mail.headers.find("x-envelope-to");
    // This is a substring match, so an address is also found within a longer recipient list.
    if (it != mail.headers.end() && it->second.find(address) != std::string::npos) found.push_back(mail);
  }
  return found;
}

} // namespace mail_files

} // namespace vesk::test

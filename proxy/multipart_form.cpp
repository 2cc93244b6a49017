/*
 * Parses a client's multipart/form-data body into named parts and writes parts back out as a new
 * body with a fresh boundary. parse checks the content type and takes its boundary. It then walks
 * the body from delimiter to delimiter, reading each part's headers and copying its data, and any
 * malformed step fails the whole parse. find returns the first part with a given name. serialize
 * rebuilds each part's headers from the stored fields only, replacing any text that could break
 * out of a quoted header value.
 */
#include "multipart_form.h"

#include <cctype>

#include <openssl/rand.h>

#include "base64url.h"

namespace orvel::proxy {

namespace {

// Casting through unsigned char keeps tolower defined for bytes above 0x7F.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Value of `param` in a header value like `form-data; name="x"`.
std::optional<std::string> parameter(std::string_view header, std::string_view param) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t semi = header.find(';', pos);
    std::string_view item = trim(header.substr(pos, semi == std::string_view::npos ? std::string_view::npos : semi - pos));
    pos = semi == std::string_view::npos ? header.size() : semi + 1;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    // Parameter names compare case-insensitively, so `param` must be passed in lower case; the
    // first matching item wins.
    if (lower(trim(item.substr(0, eq))) != param) continue;
    std::string_view value = trim(item.substr(eq + 1));
    // Only a surrounding pair of quotes is dropped; anything inside is kept as it stands.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
  }
  return std::nullopt;
}

// Control characters and the double quote would end or break a quoted header value when serialize
// writes it.
bool safeHeaderText(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

} // namespace

std::optional<MultipartForm> MultipartForm::parse(std::string_view contentType, std::string_view body, std::size_t maxParts) {
  if (lower(trim(contentType.substr(0, contentType.find(';')))) != "multipart/form-data") return std::nullopt;
  auto boundary = parameter(contentType, "boundary");
  if (!boundary || boundary->empty() || boundary->size() > 200) return std::nullopt;
  // Each delimiter in the body is the boundary after two hyphens, e.g. boundary=abc gives --abc.
  const std::string delimiter = "--" + *boundary;

  MultipartForm form;
  // Anything before the first delimiter (a preamble) is skipped.
  size_t pos = body.find(delimiter);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return form; // closing delimiter
    // After a delimiter only CRLF (another part) or -- (the end) may follow; anything else fails.
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return std::nullopt;
    // Checked only after another part's headers are found, so a body with exactly maxParts parts
    // still parses.
    if (form._parts.size() >= maxParts) return std::nullopt;
    FormPart part;
    std::string_view headers = body.substr(pos, headersEnd - pos);
    while (!headers.empty()) {
      size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      // The last header line has no CRLF of its own, because headersEnd points at the first CRLF
      // of the blank line.
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      auto colon = line.find(':');
      // A header line without a colon fails the parse; headers other than the two below are
      // ignored.
      if (colon == std::string_view::npos) return std::nullopt;
      std::string name = lower(trim(line.substr(0, colon)));
      std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        part.name = parameter(value, "name").value_or("");
        part.fileName = parameter(value, "filename").value_or("");
      } else if (name == "content-type") {
        part.contentType = std::string(value);
      }
    }
    size_t dataStart = headersEnd + 4;
    // The CRLF before the next delimiter belongs to that delimiter, so it is not part of the data.
    size_t next = body.find("\r\n" + delimiter, dataStart);
    if (next == std::string_view::npos) return std::nullopt;
    part.data = std::string(body.substr(dataStart, next - dataStart));
    // A part without a name fails the whole form.
    if (part.name.empty()) return std::nullopt;
    form._parts.push_back(std::move(part));
    // Skips the CRLF and the delimiter, leaving pos on the CRLF or -- the loop checks next; e.g.
    // next=100 with delimiter --abc gives pos=107.
    pos = next + 2 + delimiter.size();
  }
}

// With repeated names only the first part is ever found.
const FormPart *MultipartForm::find(std::string_view name) const {
  for (const auto &p : _parts)
    if (p.name == name) return &p;
  return nullptr;
}

std::string MultipartForm::serialize(std::string &contentType) const {
  unsigned char random[18];
  RAND_bytes(random, sizeof random);
  // 18 random bytes encode to 24 base64url characters, giving a 30-character boundary.
  const std::string boundary = "orvel-" + base64UrlEncode(std::string_view(reinterpret_cast<char *>(random), sizeof random));
  contentType = "multipart/form-data; boundary=" + boundary;
  std::string out;
  for (const auto &p : _parts) {
    out += "--" + boundary + "\r\n";
    // An unsafe name or file name is replaced by a fixed placeholder, so the part still goes out.
    out += "Content-Disposition: form-data; name=\"" + (safeHeaderText(p.name) ? p.name : "field") + "\"";
    if (!p.fileName.empty()) out += "; filename=\"" + (safeHeaderText(p.fileName) ? p.fileName : "file") + "\"";
    out += "\r\n";
    // An unsafe content type is left out instead of being replaced.
    if (!p.contentType.empty() && safeHeaderText(p.contentType)) out += "Content-Type: " + p.contentType + "\r\n";
    out += "\r\n";
    out += p.data;
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

} // namespace orvel::proxy

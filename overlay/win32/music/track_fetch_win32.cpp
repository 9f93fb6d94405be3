/*
 * Downloads one track with a single blocking WinHTTP GET and hands back its bytes and content
 * type. The token and URL are checked before a handle is opened; then session, connection and
 * request are built in turn, the answer's status and headers are read, and the body is pulled in
 * chunks until none is left. Each failure returns at once with a readable sentence, and the owning
 * handles close themselves on the way out.
 */
#include "win32/music/track_fetch_win32.h"

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "veskar/utf.h"

namespace veskar::overlay::music {
namespace {

struct InternetCloser {
  void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Must be called straight after the failing call, since another API call in between can replace
// the thread's error code. In a return statement the text is built before the handles close, so
// closing them cannot disturb it.
std::string last_error(const char *what) {
  const DWORD code = GetLastError();
  const char *meaning = code == ERROR_WINHTTP_CANNOT_CONNECT      ? "the hub could not be reached"
                        : code == ERROR_WINHTTP_TIMEOUT           ? "the hub did not answer in time"
                        : code == ERROR_WINHTTP_NAME_NOT_RESOLVED ? "the hub's name is not known"
                        : code == ERROR_WINHTTP_SECURE_FAILURE    ? "the hub's certificate was refused"
                        : code == ERROR_WINHTTP_CONNECTION_ERROR  ? "the connection to the hub broke"
                                                                  : nullptr;
  std::string text = std::string(what) + " failed (WinHTTP error " + std::to_string(code) + ")";
  return meaning ? std::string(meaning) + ": " + text : text;
}

// A token goes into a header line: anything but printable ASCII would let it end the line early.
bool header_safe(const std::string &token) {
  // Space, CR, LF and DEL are refused too. A byte above 0x7f fails the first test where char is
  // signed and the second where it is not. An empty token passes and later means no Authorization
  // header.
  for (const char ch : token)
    if (ch < 0x21 || ch > 0x7e) return false;
  return true;
}

}  // namespace

std::string fetch_track(const std::string &url, const std::string &bearer,
                        const std::function<bool()> &cancelled, FetchedTrack *out) {
  // Cleared before the first check so that no failure leaves an earlier track behind. A failure
  // during the download can still leave part of the new one, so the caller must go by the returned
  // string.
  out->bytes.clear();
  out->content_type.clear();
  if (!header_safe(bearer)) return "the device token is not a valid header value";

  std::wstring wurl = utf8_to_wide(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for pointers into wurl instead of copies. They are not
  // null-terminated, so each is used with its length, and wurl must outlive them.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(wurl.c_str(), static_cast<DWORD>(wurl.size()), 0, &parts))
    return "the track's address is not a URL";
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return "the track's address is neither http nor https";
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet session(WinHttpOpen(L"Veskar", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return last_error("WinHttpOpen");
  // Resolve, connect, send, receive: a hub that stops answering gives the track up instead of holding
  // the player for ever.
  if (!WinHttpSetTimeouts(session.get(), 10000, 10000, 10000, 20000)) return last_error("WinHttpSetTimeouts");
  Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
  if (!connection) return last_error("WinHttpConnect");
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return last_error("WinHttpOpenRequest");
  // The token is for the hub alone: a redirect would carry it to whatever address the answer names.
  DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
  // Has to be set before the request is sent. A 302 then arrives as an ordinary answer and ends at
  // the status check.
  if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects))
    return last_error("WinHttpSetOption");

  std::wstring headers;
  if (!bearer.empty()) headers = L"Authorization: Bearer " + utf8_to_wide(bearer) + L"\r\n";
  if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return last_error("sending the track's request");
  if (!WinHttpReceiveResponse(request.get(), nullptr)) return last_error("receiving the track's answer");

  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return last_error("reading the answer's status");
  if (status != 200) return "the hub answered HTTP " + std::to_string(status) + " for the track";

  wchar_t type[256];
  size = sizeof type;
  // size counts bytes, without the terminator on success: "audio/mpeg" gives 20, so 10 characters.
  // A missing or overlong header just leaves the type empty.
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, type,
                          &size, WINHTTP_NO_HEADER_INDEX))
    out->content_type = wide_to_utf8(std::wstring_view(type, size / sizeof(wchar_t)));
  DWORD length = 0;
  size = sizeof length;
  // The length may be absent, as in a chunked answer, so the loop checks the limit again.
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                          WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
    if (length > MAX_TRACK_BYTES) return "the track is larger than the player takes";
    out->bytes.reserve(length);
  }

  for (;;) {
    if (cancelled()) return "the download was given up";
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(request.get(), &available)) return last_error("downloading the track");
    if (available == 0) break;
    if (out->bytes.size() + available > MAX_TRACK_BYTES) return "the track is larger than the player takes";
    const std::size_t at = out->bytes.size();
    // Grown for the chunk, then trimmed to what came: at 10000 with 8192 available and 5000 read,
    // the size goes to 18192, then 15000.
    out->bytes.resize(at + available);
    DWORD got = 0;
    if (!WinHttpReadData(request.get(), out->bytes.data() + at, available, &got))
      return last_error("downloading the track");
    out->bytes.resize(at + got);
  }
  if (out->bytes.empty()) return "the hub sent an empty track";
  return {};
}

}  // namespace veskar::overlay::music

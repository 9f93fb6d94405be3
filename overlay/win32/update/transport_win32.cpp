// The update transport on Windows: WinHTTP, synchronous, with the system's proxy settings and TLS
// (certificates checked by the system) for https. Each handle has an owner; every result is checked.
#include <windows.h>
#include <winhttp.h>

#include <veskar/unique_resource.h>
#include <veskar/utf.h>

#include <atomic>
#include <system_error>

#include "core/update/get_transport.h"
#include "core/update/transport.h"

namespace veskar::overlay::update {

namespace {

namespace fs = std::filesystem;

// WinHTTP reports failure with a null handle, which is why null stands for empty here and not
// INVALID_HANDLE_VALUE.
struct InternetTraits {
  using Value = HINTERNET;
  static Value empty() noexcept { return nullptr; }
  static bool is_empty(HINTERNET h) noexcept { return h == nullptr; }
  static void close(HINTERNET h) noexcept { WinHttpCloseHandle(h); }
};
using Internet = UniqueResource<InternetTraits>;

// Reads the thread's last error, so it has to be called directly after the failing WinHTTP call.
std::string last_error(const char *what) {
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

// Performs one GET: it opens session, connection and request, hands the status and the size
// headers to the sink, then streams the body through BodyTransfer. The three handles are closed in
// reverse order on every return, the request before the connection and session it depends on.
bool get(const Url &url, std::uint64_t range_from, BodySink &sink, const std::atomic<bool> &cancelled,
         std::string &error) {
  // The user's own proxy settings (Windows 8.1 and later), else the machine's WinHTTP settings.
  Internet session(WinHttpOpen(L"Veskar-updater", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session)
    session.reset(WinHttpOpen(L"Veskar-updater", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    error = last_error("WinHttpOpen");
    return false;
  }
  // The four limits of 30 seconds cover name resolution, connecting, sending and receiving
  // separately. They do not cap the whole download, which may take far longer.
  if (!WinHttpSetTimeouts(session.get(), 30000, 30000, 30000, 30000)) {
    error = last_error("WinHttpSetTimeouts");
    return false;
  }
  Internet connection(WinHttpConnect(session.get(), utf8_to_wide(url.host).c_str(), url.port, 0));
  if (!connection) {
    error = last_error("WinHttpConnect");
    return false;
  }
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", utf8_to_wide(url.target).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      url.https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) {
    error = last_error("WinHttpOpenRequest");
    return false;
  }
  std::wstring headers;
  // An open-ended range asks for everything from that offset on: 1000 gives bytes=1000-. Zero
  // sends no Range header, so the full body is requested.
  if (range_from) headers = L"Range: bytes=" + std::to_wstring(range_from) + L"-\r\n";
  if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    error = "cannot reach " + url.host + ": " + last_error("WinHttpSendRequest");
    return false;
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    error = "no response: " + last_error("WinHttpReceiveResponse");
    return false;
  }
  // The status is not judged here: a 404 also counts as a received response and goes to
  // sink.begin(), which can refuse it.
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    error = last_error("WinHttpQueryHeaders");
    return false;
  }
  // Content-Length as text: the numeric form stops at 32 bits.
  std::optional<std::uint64_t> announced;
  wchar_t text[64] = {};
  // The size is in bytes, not characters, and each query overwrites it, so it is set again before
  // every call. A missing header leaves announced empty.
  size = sizeof text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                          &size, WINHTTP_NO_HEADER_INDEX))
    announced = std::wcstoull(text, nullptr, 10);
  std::string content_range;
  wchar_t range_text[128] = {};
  // If the header is absent or does not fit the buffer, content_range stays empty and the transfer
  // goes on to the sink.
  size = sizeof range_text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                          range_text, &size, WINHTTP_NO_HEADER_INDEX))
    content_range = wide_to_utf8(range_text);
  // The sink sees status, length and range before the first body byte, so it can refuse the
  // response without anything being read.
  if (!sink.begin(status, announced, content_range, error)) return false;

  BodyTransfer transfer(sink, announced, cancelled);
  char chunk[64 * 1024];
  for (;;) {
    // Asked before each read, so a refusal takes effect between chunks; a read already under way
    // first has to return or time out.
    if (!transfer.go_on(error)) return false;
    DWORD n = 0;
    if (!WinHttpReadData(request.get(), chunk, sizeof chunk, &n)) {
      error = transfer.cut_short(last_error("WinHttpReadData"));
      return false;
    }
    // A successful read of zero bytes is how WinHTTP marks the end of the body.
    if (n == 0) break;
    if (!transfer.take(chunk, n, error)) return false;
  }
  // An early end can look like a normal one, so the count is compared: 1000 announced and 600
  // received is a failure. Without Content-Length there is nothing to compare with.
  if (announced && transfer.received() < *announced) {
    error = transfer.cut_short("");
    return false;
  }
  return true;
}

}  // namespace

// Passes a plain function, so no session or connection is kept from one request to the next.
std::unique_ptr<UpdateTransport> make_update_transport() {
  return make_get_transport(&get);
}

}  // namespace veskar::overlay::update

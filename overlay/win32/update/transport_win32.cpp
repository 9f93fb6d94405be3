// The update transport on Windows: WinHTTP, synchronous, with the system's proxy settings and TLS
// (certificates checked by the system) for https. Each handle has an owner; every result is checked.
#include <windows.h>
#include <winhttp.h>

#include <veskar/utf.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <system_error>

#include "core/update/transport.h"

namespace veskar::overlay::update {

namespace {

namespace fs = std::filesystem;

class Internet {
 public:
  explicit Internet(HINTERNET h = nullptr) : h_(h) {}
  ~Internet() {
    if (h_) WinHttpCloseHandle(h_);
  }
  Internet(const Internet &) = delete;
  Internet &operator=(const Internet &) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void reset(HINTERNET h) {
    if (h_) WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_;
};

// One download in the whole process at a time: two would race for the same file.
std::mutex download_mutex;

std::string last_error(const char *what) {
  return std::string(what) + " failed: error " + std::to_string(GetLastError());
}

struct Sink {
  virtual ~Sink() = default;
  virtual bool begin(DWORD status, std::optional<std::uint64_t> length, const std::wstring &content_range,
                     std::string &error) = 0;
  virtual bool write(const char *data, std::size_t n, std::string &error) = 0;
  virtual std::uint64_t room() const = 0;
};

bool get(const std::string &text_url, std::uint64_t range_from, Sink &sink,
         const std::atomic<bool> &cancelled, std::string &error) {
  if (cancelled) {
    error = "cancelled";
    return false;
  }
  const auto url = parse_url(text_url);
  if (!url) {
    error = "not an http(s) URL: " + text_url;
    return false;
  }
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
  if (!WinHttpSetTimeouts(session.get(), 30000, 30000, 30000, 30000)) {
    error = last_error("WinHttpSetTimeouts");
    return false;
  }
  Internet connection(WinHttpConnect(session.get(), utf8_to_wide(url->host).c_str(), url->port, 0));
  if (!connection) {
    error = last_error("WinHttpConnect");
    return false;
  }
  Internet request(WinHttpOpenRequest(connection.get(), L"GET", utf8_to_wide(url->target).c_str(), nullptr,
                                      WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                      url->https ? WINHTTP_FLAG_SECURE : 0));
  if (!request) {
    error = last_error("WinHttpOpenRequest");
    return false;
  }
  std::wstring headers;
  if (range_from) headers = L"Range: bytes=" + std::to_wstring(range_from) + L"-\r\n";
  if (!WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    error = "cannot reach " + url->host + ": " + last_error("WinHttpSendRequest");
    return false;
  }
  if (!WinHttpReceiveResponse(request.get(), nullptr)) {
    error = "no response: " + last_error("WinHttpReceiveResponse");
    return false;
  }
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
  size = sizeof text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text,
                          &size, WINHTTP_NO_HEADER_INDEX))
    announced = std::wcstoull(text, nullptr, 10);
  std::wstring content_range;
  wchar_t range_text[128] = {};
  size = sizeof range_text;
  if (WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_CONTENT_RANGE, WINHTTP_HEADER_NAME_BY_INDEX,
                          range_text, &size, WINHTTP_NO_HEADER_INDEX))
    content_range = range_text;
  if (!sink.begin(status, announced, content_range, error)) return false;

  std::uint64_t received = 0;
  char chunk[64 * 1024];
  for (;;) {
    if (cancelled) {
      error = "cancelled after " + std::to_string(received) + " bytes";
      return false;
    }
    DWORD n = 0;
    if (!WinHttpReadData(request.get(), chunk, sizeof chunk, &n)) {
      error = "connection ended after " + std::to_string(received) +
              (announced ? " of " + std::to_string(*announced) : std::string()) +
              " bytes: " + last_error("WinHttpReadData");
      return false;
    }
    if (n == 0) break;
    if (n > sink.room()) {
      error = "response longer than expected";
      return false;
    }
    if (!sink.write(chunk, n, error)) return false;
    received += n;
  }
  if (announced && received < *announced) {
    error =
        "connection ended after " + std::to_string(received) + " of " + std::to_string(*announced) + " bytes";
    return false;
  }
  return true;
}

struct TextSink final : Sink {
  std::string &body;
  std::size_t max;
  TextSink(std::string &b, std::size_t m) : body(b), max(m) {}
  bool begin(DWORD status, std::optional<std::uint64_t> length, const std::wstring &,
             std::string &error) override {
    if (status != 200) {
      error = "server answered " + std::to_string(status);
      return false;
    }
    if (length && *length > max) {
      error = "response longer than expected (" + std::to_string(*length) + " bytes)";
      return false;
    }
    body.clear();
    return true;
  }
  bool write(const char *data, std::size_t n, std::string &) override {
    body.append(data, n);
    return true;
  }
  std::uint64_t room() const override { return max - body.size(); }
};

struct FileSink final : Sink {
  const fs::path &file;
  std::uint64_t have;
  std::uint64_t max;
  std::ofstream out;
  std::uint64_t written = 0;
  bool nothing_left = false;
  FileSink(const fs::path &f, std::uint64_t h, std::uint64_t m) : file(f), have(h), max(m) {}

  bool begin(DWORD status, std::optional<std::uint64_t> length, const std::wstring &range,
             std::string &error) override {
    if (status == 416 && have > 0) {
      nothing_left = true;  // verification decides whether what we hold is right
      return true;
    }
    if (status == 206 && have > 0) {
      if (range.rfind(L"bytes " + std::to_wstring(have) + L"-", 0) != 0) {
        error = "server sent another range (" + wide_to_utf8(range) + ")";
        return false;
      }
    } else if (status == 200) {
      have = 0;
    } else {
      error = "server answered " + std::to_string(status);
      return false;
    }
    // An announced length that cannot fit is refused before a byte of it is written.
    if (length && *length > max - have) {
      error = "response longer than expected (" + std::to_string(*length) + " more bytes, room for " +
              std::to_string(max - have) + ")";
      return false;
    }
    out.open(file, std::ios::binary | (status == 206 ? std::ios::app : std::ios::trunc));
    if (!out) {
      error = "cannot write " + file.string();
      return false;
    }
    return true;
  }
  bool write(const char *data, std::size_t n, std::string &error) override {
    if (nothing_left) return true;
    out.write(data, static_cast<std::streamsize>(n));
    out.flush();  // what arrived is kept even when the connection dies next
    written += n;
    if (!out) {
      error = "cannot write " + file.string();
      return false;
    }
    return true;
  }
  std::uint64_t room() const override { return nothing_left ? UINT64_MAX : max - have - written; }
};

class WinHttpTransport final : public UpdateTransport {
 public:
  bool get_text(const std::string &url, std::size_t max_bytes, std::string &body,
                std::string &error) override {
    TextSink sink(body, max_bytes);
    return get(url, 0, sink, cancelled_, error);
  }

  bool download(const std::string &url, const fs::path &file, std::uint64_t max_bytes,
                std::string &error) override {
    std::unique_lock lock(download_mutex, std::try_to_lock);
    if (!lock) {
      error = "another download is running";
      return false;
    }
    std::error_code ec;
    std::uint64_t have = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
    if (ec || have > max_bytes) {
      fs::remove(file, ec);
      have = 0;
    }
    FileSink sink(file, have, max_bytes);
    return get(url, have, sink, cancelled_, error);
  }

  void cancel() override { cancelled_ = true; }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace

std::unique_ptr<UpdateTransport> make_update_transport() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace veskar::overlay::update

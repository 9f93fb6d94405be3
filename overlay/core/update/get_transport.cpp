/*
 * Builds text and file downloads with size limits on top of one platform GET. get_text() and
 * download() each set up a sink and go through get(), which checks for cancel and parses the URL
 * before it calls the platform. BodyTransfer is the step between the platform's read loop and the
 * sink: take() checks room() before write(). A file is continued from its size on disk, so the
 * next attempt begins where a broken transfer stopped writing.
 */
#include "core/update/get_transport.h"

#include <fstream>
#include <system_error>

#include "veskar/thread_annotations.h"

namespace veskar::overlay::update {

namespace fs = std::filesystem;

namespace {

// One download in the whole process at a time: two would race for the same file.
Mutex download_mutex;

// A 200 answer of at most `max` bytes, into `body`.
class TextSink final : public BodySink {
 public:
  TextSink(std::string &body, std::size_t max) : body_(body), max_(max) {}

  bool begin(unsigned status, std::optional<std::uint64_t> length, std::string_view,
             std::string &error) override {
    if (status != 200) {
      error = "server answered " + std::to_string(status);
      return false;
    }
    // Only an announced length can be refused here; without one, the room() check in take() stops
    // the body as it arrives.
    if (length && *length > max_) {
      error = "response longer than expected (" + std::to_string(*length) + " bytes)";
      return false;
    }
    // room() is counted from the size of body_, so old text would shrink it.
    body_.clear();
    return true;
  }
  bool write(const char *data, std::size_t n, std::string &) override {
    body_.append(data, n);
    return true;
  }
  std::uint64_t room() const override { return max_ - body_.size(); }

 private:
  std::string &body_;
  std::size_t max_;
};

// Needs have_ to be no larger than max_, or max_ - have_ would wrap around; continue_download()
// sees to that. file_ is a reference and must outlive the sink.
class FileSink final : public BodySink {
 public:
  FileSink(const fs::path &file, std::uint64_t have, std::uint64_t max)
      : file_(file), have_(have), max_(max) {}

  bool begin(unsigned status, std::optional<std::uint64_t> length, std::string_view range,
             std::string &error) override {
    if (status == 416 && have_ > 0) {
      nothing_left_ = true;  // verification decides whether what we hold is right
      return true;
    }
    // With 1000 bytes held, the range must start with "bytes 1000-"; another offset or no range
    // header is refused, since appending that body would corrupt the file. A 206 with nothing held
    // ends in the refusal below.
    if (status == 206 && have_ > 0) {
      if (!range.starts_with("bytes " + std::to_string(have_) + "-")) {
        error = "server sent another range (" + std::string(range) + ")";
        return false;
      }
    } else if (status == 200) {
      // The server sends the whole file: the old bytes are dropped and the full limit applies
      // again.
      have_ = 0;
    } else {
      error = "server answered " + std::to_string(status);
      return false;
    }
    // An announced length that cannot fit is refused before a byte of it is written.
    if (length && *length > max_ - have_) {
      error = "response longer than expected (" + std::to_string(*length) + " more bytes, room for " +
              std::to_string(max_ - have_) + ")";
      return false;
    }
    out_.open(file_, std::ios::binary | (status == 206 ? std::ios::app : std::ios::trunc));
    if (!out_) {
      error = "cannot write " + file_.string();
      return false;
    }
    return true;
  }

  bool write(const char *data, std::size_t n, std::string &error) override {
    // The body of a 416 is not part of the file.
    if (nothing_left_) return true;
    out_.write(data, static_cast<std::streamsize>(n));
    out_.flush();  // what arrived is kept even when the connection dies next
    written_ += n;
    if (!out_) {
      error = "cannot write " + file_.string();
      return false;
    }
    return true;
  }

  // With a limit of 1000, 400 held and 100 written, 500 are left. After a 416 the room is
  // unlimited, so that take() lets the discarded body pass.
  std::uint64_t room() const override { return nothing_left_ ? UINT64_MAX : max_ - have_ - written_; }

 private:
  const fs::path &file_;
  std::uint64_t have_;  // bytes the file holds before this response
  std::uint64_t max_;
  std::ofstream out_;
  std::uint64_t written_ = 0;
  bool nothing_left_ = false;  // the server says the file is already whole
};

// Without a file the GET starts at 0. A file whose size cannot be read or is above the limit is
// deleted, and the download starts over.
bool continue_download(const fs::path &file, std::uint64_t max_bytes, std::string &error,
                       const std::function<bool(std::uint64_t, BodySink &, std::string &)> &fetch) {
  std::error_code ec;
  std::uint64_t have = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
  if (ec || have > max_bytes) {
    fs::remove(file, ec);
    have = 0;
  }
  FileSink sink(file, have, max_bytes);
  return fetch(have, sink, error);
}

bool download_to_file(const fs::path &file, std::uint64_t max_bytes, std::string &error,
                      const std::function<bool(std::uint64_t, BodySink &, std::string &)> &fetch) {
  // Does not wait: a second caller gets an error at once.
  if (!download_mutex.try_lock()) {
    error = "another download is running";
    return false;
  }
  bool ok = false;
  try {
    ok = continue_download(file, max_bytes, error, fetch);
  } catch (...) {
    // Without this, an exception from fetch would leave the mutex locked and block each later
    // download.
    download_mutex.unlock();
    throw;
  }
  download_mutex.unlock();
  return ok;
}

class GetTransport final : public UpdateTransport {
 public:
  explicit GetTransport(PlatformGet get) : get_(std::move(get)) {}

  bool get_text(const std::string &url, std::size_t max_bytes, std::string &body,
                std::string &error) override {
    TextSink sink(body, max_bytes);
    return get(url, 0, sink, error);
  }

  bool download(const std::string &url, const fs::path &file, std::uint64_t max_bytes,
                std::string &error) override {
    return download_to_file(
        file, max_bytes, error,
        [&](std::uint64_t from, BodySink &sink, std::string &why) { return get(url, from, sink, why); });
  }

  // Nothing sets the flag back, so later GETs on this transport fail too; a running one can see it
  // through the reference passed to get_.
  void cancel() override { cancelled_ = true; }

 private:
  bool get(const std::string &text_url, std::uint64_t range_from, BodySink &sink, std::string &error) {
    if (cancelled_) {
      error = "cancelled";
      return false;
    }
    const auto url = parse_url(text_url);
    if (!url) {
      error = "not an http(s) URL: " + text_url;
      return false;
    }
    return get_(*url, range_from, sink, cancelled_, error);
  }

  const PlatformGet get_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

bool BodyTransfer::go_on(std::string &error) const {
  if (!cancelled_) return true;
  error = "cancelled after " + std::to_string(received_) + " bytes";
  return false;
}

// A piece that does not fit is refused whole: with room for 500, one of 501 writes nothing.
// received_ grows only after the sink has taken the piece.
bool BodyTransfer::take(const char *data, std::size_t n, std::string &error) {
  if (n > sink_.room()) {
    error = "response longer than expected";
    return false;
  }
  if (n && !sink_.write(data, n, error)) return false;
  received_ += n;
  return true;
}

std::string BodyTransfer::cut_short(std::string_view why) const {
  return "connection ended after " + std::to_string(received_) +
         (announced_ ? " of " + std::to_string(*announced_) : std::string()) + " bytes" +
         (why.empty() ? std::string() : ": " + std::string(why));
}

std::unique_ptr<UpdateTransport> make_get_transport(PlatformGet get) {
  return std::make_unique<GetTransport>(std::move(get));
}

}  // namespace veskar::overlay::update

// The update component: the check request, the package download into a private file with its
// minisign verification, and the installer's start from that file.
#include "framework/updater.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "framework/detail/package_file.hpp"
#include "framework/minisign.hpp"
#include "framework/process.hpp"

namespace framework {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError failure(Kind kind, std::string text) {
  return UpdaterError{kind, std::nullopt, std::move(text)};
}

UpdaterError client_failure(support::http::Error error) {
  std::string text = "update request failed: " + error.describe();
  return UpdaterError{Kind::http_client, std::move(error), std::move(text)};
}

UpdaterError signature_failure(MinisignError error) {
  switch (error.kind) {
    case MinisignError::Kind::base64:
      return failure(Kind::signature_base64, std::move(error.text));
    case MinisignError::Kind::not_text:
      return failure(Kind::signature_not_text, std::move(error.text));
    case MinisignError::Kind::invalid:
      return failure(Kind::signature_verification, std::move(error.text));
    case MinisignError::Kind::unreadable:
      break;
  }
  return failure(Kind::other, std::move(error.text));
}

// --- The release record --------------------------------------------------------------------------

std::expected<std::optional<std::string>, UpdaterError> optional_text(const support::Json& record,
                                                                      const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    return std::unexpected(
        failure(Kind::other, std::string("the update record's `") + name + "` is not text"));
  }
  return found->get<std::string>();
}

// The package's `url` and `signature` in a platform entry (or the record itself).
std::expected<std::pair<std::string, std::string>, UpdaterError> package_of(
    const support::Json& entry, std::string_view where) {
  const auto url = entry.is_object() ? entry.find("url") : entry.end();
  const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
  if (!entry.is_object() || url == entry.end() || !url->is_string() ||
      !support::Url::parse(url->get<std::string>()) || signature == entry.end() ||
      !signature->is_string()) {
    return std::unexpected(failure(Kind::other, "the update record's " + std::string(where) +
                                                    " has no valid `url` and `signature`"));
  }
  return std::pair{url->get<std::string>(), signature->get<std::string>()};
}

std::expected<support::http::Client, UpdaterError> make_client(
    const detail::UpdaterSettings& settings, std::optional<std::chrono::milliseconds> timeout) {
  support::http::Settings client_settings;
  client_settings.timeout = timeout;
  if (settings.configure_client) client_settings = settings.configure_client(client_settings);
  auto client = support::http::Client::make(std::move(client_settings));
  if (!client) return std::unexpected(client_failure(client.error()));
  return std::move(*client);
}

// Feeds the package to a prehashed signature check on a thread of its own, so that hashing it
// overlaps its transfer instead of adding to it. The bytes pass through a ring of fixed size:
// add() copies them in and waits only when the ring is full; the worker hashes what has come in
// once there is a batch of it (or the end), waking the other side only when it waits.
class BackgroundPrehash {
 public:
  static constexpr std::size_t kRingBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  static std::expected<std::unique_ptr<BackgroundPrehash>, UpdaterError> start(
      MinisignCheck& check) {
    auto prehash = std::unique_ptr<BackgroundPrehash>(new BackgroundPrehash(check));
    try {
      prehash->worker_ = std::thread([raw = prehash.get()] { raw->run(); });
    } catch (const std::system_error& error) {
      return std::unexpected(
          failure(Kind::other, std::string("cannot start the package's hash: ") + error.what()));
    }
    return prehash;
  }
  BackgroundPrehash(const BackgroundPrehash&) = delete;
  BackgroundPrehash& operator=(const BackgroundPrehash&) = delete;
  // Without finish() the download has failed: what is still in the ring is not hashed.
  ~BackgroundPrehash() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    finish();
  }

  void add(std::string_view bytes) {
    while (!bytes.empty()) {
      std::uint64_t at = 0;
      std::size_t room = 0;
      {
        std::unique_lock lock(mutex_);
        adder_waiting_ = true;
        room_.wait(lock, [this] { return added_ - hashed_ < kRingBytes; });
        adder_waiting_ = false;
        at = added_;
        room = kRingBytes - static_cast<std::size_t>(added_ - hashed_);
      }
      // The worker reads only below `added_`, so the free part of the ring is the adder's alone.
      const std::size_t offset = static_cast<std::size_t>(at % kRingBytes);
      const std::size_t piece = std::min({bytes.size(), room, kRingBytes - offset});
      std::memcpy(ring_.get() + offset, bytes.data(), piece);
      bytes.remove_prefix(piece);
      std::lock_guard lock(mutex_);
      added_ += piece;
      if (hasher_waiting_ && added_ - hashed_ >= kBatchBytes) ready_.notify_one();
    }
  }

  // Returns once everything added is in the check.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      ended_ = true;
    }
    ready_.notify_one();
    if (worker_.joinable()) worker_.join();
  }

 private:
  explicit BackgroundPrehash(MinisignCheck& check)
      : check_(check), ring_(std::make_unique<char[]>(kRingBytes)) {}

  void run() {
    for (;;) {
      std::uint64_t from = 0;
      std::uint64_t to = 0;
      {
        std::unique_lock lock(mutex_);
        hasher_waiting_ = true;
        ready_.wait(lock, [this] { return added_ - hashed_ >= kBatchBytes || ended_; });
        hasher_waiting_ = false;
        from = hashed_;
        to = added_;
        if (from == to || abandoned_) return;  // ended, and everything hashed (or given up)
      }
      while (from < to) {
        const std::size_t offset = static_cast<std::size_t>(from % kRingBytes);
        const std::size_t piece =
            std::min(static_cast<std::size_t>(to - from), kRingBytes - offset);
        check_.add({ring_.get() + offset, piece});
        from += piece;
      }
      std::lock_guard lock(mutex_);
      hashed_ = to;
      if (adder_waiting_) room_.notify_one();
    }
  }

  MinisignCheck& check_;  // used by the worker only, until finish() returns
  std::unique_ptr<char[]> ring_;
  std::mutex mutex_;
  std::condition_variable ready_;  // a batch has come in, or the end
  std::condition_variable room_;   // part of the ring was hashed
  std::uint64_t added_ = 0;        // guarded by mutex_; bytes added in all
  std::uint64_t hashed_ = 0;       // guarded by mutex_; bytes hashed in all
  bool ended_ = false;             // guarded by mutex_
  bool abandoned_ = false;         // guarded by mutex_
  bool adder_waiting_ = false;     // guarded by mutex_
  bool hasher_waiting_ = false;    // guarded by mutex_
  std::thread worker_;
};

// Pulls the body frame by frame, showing each frame to `on_chunk` before it goes to the file and
// to the signature's prehash (when the signature is prehashed). The transfer ends with the
// response, when this returns; by then the prehash holds every frame.
std::expected<void, UpdaterError> receive_package(support::http::Response response,
                                                  const DownloadChunkHandler& on_chunk,
                                                  detail::PackageFile& file, MinisignCheck* check) {
  std::unique_ptr<BackgroundPrehash> prehash;
  if (check != nullptr && check->prehashed()) {
    auto started = BackgroundPrehash::start(*check);
    if (!started) return std::unexpected(started.error());
    prehash = std::move(*started);
  }
  const auto content_length = response.content_length();
  for (;;) {
    auto frame = response.next_frame();
    if (!frame) return std::unexpected(client_failure(frame.error()));
    if (!*frame) break;
    const std::string_view bytes = **frame;
    if (on_chunk && on_chunk(bytes.size(), content_length) == ChunkDecision::end) {
      return std::unexpected(
          failure(Kind::ended_by_caller, "the package download was ended by its caller"));
    }
    if (auto written = file.append(bytes); !written) return std::unexpected(written.error());
    if (prehash) prehash->add(bytes);
  }
  if (prehash) prehash->finish();
  return {};
}

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<void, UpdaterError> verify_minisign(std::string_view package,
                                                  std::string_view signature_text,
                                                  std::string_view public_key_text) {
  auto check = MinisignCheck::make(signature_text, public_key_text);
  if (!check) return std::unexpected(signature_failure(std::move(check.error())));
  if (auto verified = check->finish_with(package); !verified)
    return std::unexpected(signature_failure(std::move(verified.error())));
  return {};
}

// --- Update --------------------------------------------------------------------------------------

std::expected<DownloadedPackage, UpdaterError> Update::download(
    const DownloadChunkHandler& on_chunk, const DownloadFinishHandler& on_finish,
    std::stop_token stop) const {
  // No whole-request limit: the caller bounds the transfer through `stop`, the hook may add a
  // read time-out.
  auto client = make_client(*settings_, std::nullopt);
  if (!client) return std::unexpected(client.error());
  support::http::Request request{.url = download_url_, .headers = settings_->headers};
  request.headers.emplace_back("Accept", "application/octet-stream");
  auto response = client->send(request, stop);
  if (!response) return std::unexpected(client_failure(response.error()));
  if (response->status() != 200) {
    return std::unexpected(failure(
        Kind::other, "the package download answered status " + std::to_string(response->status())));
  }
  auto file = detail::PackageFile::create();
  if (!file) return std::unexpected(file.error());
  // A key or signature that cannot be read fails like a mismatch: after the whole body.
  auto check = MinisignCheck::make(signature_, settings_->public_key);
  if (auto received =
          receive_package(std::move(*response), on_chunk, **file, check ? &*check : nullptr);
      !received)
    return std::unexpected(received.error());
  if (on_finish) on_finish();
  if (auto closed = (*file)->close(); !closed) return std::unexpected(closed.error());
  if (!check) return std::unexpected(signature_failure(std::move(check.error())));
  if (auto verified = check->finish((*file)->path()); !verified)
    return std::unexpected(signature_failure(std::move(verified.error())));
  return DownloadedPackage(std::move(*file));
}

std::expected<void, UpdaterError> Update::install(const DownloadedPackage& package) const {
  // Whatever happened to the file since it was downloaded, nothing unverified is ever started.
  if (auto verified = verify_minisign_file(package.path(), signature_, settings_->public_key);
      !verified)
    return std::unexpected(signature_failure(std::move(verified.error())));
  package.file_->mark_installer_start();
  if (auto started = settings_->launcher(package.path()); !started)
    return std::unexpected(started.error());
  package.file_->keep();
  if (settings_->request_exit) settings_->request_exit();
  return {};
}

// --- Updater -------------------------------------------------------------------------------------

std::expected<std::optional<Update>, UpdaterError> Updater::check(std::stop_token stop) const {
  auto response =
      client_.send({.url = settings_->endpoint->href(), .headers = settings_->headers}, stop);
  if (!response) return std::unexpected(client_failure(response.error()));
  if (response->status() == 204) return std::nullopt;
  if (response->status() != 200) {
    return std::unexpected(failure(
        Kind::other, "the update endpoint answered status " + std::to_string(response->status())));
  }
  std::string body;
  for (;;) {
    auto frame = response->next_frame();
    if (!frame) return std::unexpected(client_failure(frame.error()));
    if (!*frame) break;
    if ((*frame)->size() > kMaxRecordBytes - body.size()) {
      return std::unexpected(failure(Kind::other, "the update record is larger than 1 MiB"));
    }
    body += **frame;
  }

  auto record = support::parse_strict(body);
  if (!record) {
    return std::unexpected(failure(Kind::other, "the update record is not valid JSON: " +
                                                    std::string(support::to_text(record.error()))));
  }
  if (!record->is_object()) {
    return std::unexpected(failure(Kind::other, "the update record is not a JSON object"));
  }
  const auto version_member =
      record->contains("version") ? record->find("version") : record->find("name");
  if (version_member == record->end() || !version_member->is_string()) {
    return std::unexpected(failure(Kind::other, "the update record has no version"));
  }
  auto version = support::parse_version(version_member->get<std::string>());
  if (!version) {
    return std::unexpected(
        failure(Kind::other, "the update record's version is not a semantic version"));
  }
  auto notes = optional_text(*record, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(*record, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());

  std::expected<std::pair<std::string, std::string>, UpdaterError> package;
  if (const auto platforms = record->find("platforms"); platforms != record->end()) {
    if (!platforms->is_object()) {
      return std::unexpected(failure(Kind::other, "the update record's `platforms` is not a map"));
    }
    for (const auto& [name, entry] : platforms->items()) {
      if (auto read = package_of(entry, "platform `" + name + "`"); !read)
        return std::unexpected(read.error());
    }
    const auto entry = platforms->find(settings_->target);
    if (entry == platforms->end()) {
      return std::unexpected(failure(
          Kind::other, "the update record offers nothing for the target " + settings_->target));
    }
    package = package_of(*entry, "platform `" + settings_->target + "`");
  } else {
    package = package_of(*record, "top level");
  }
  if (!package) return std::unexpected(package.error());

  if (!(*version > settings_->current_version)) return std::nullopt;
  Update update;
  update.version_ = version_member->get<std::string>();
  update.notes_ = std::move(*notes);
  update.pub_date_ = std::move(*pub_date);
  update.target_ = settings_->target;
  update.download_url_ = std::move(package->first);
  update.signature_ = std::move(package->second);
  update.raw_json_ = std::move(*record);
  update.settings_ = settings_;
  return update;
}

// --- UpdaterBuilder ------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(bool registered, support::Version current_version,
                               std::function<void()> request_exit)
    : settings_(std::make_unique<detail::UpdaterSettings>()) {
  settings_->registered = registered;
  settings_->current_version = std::move(current_version);
  settings_->request_exit = std::move(request_exit);
}
UpdaterBuilder::~UpdaterBuilder() = default;
UpdaterBuilder::UpdaterBuilder(UpdaterBuilder&&) noexcept = default;
UpdaterBuilder& UpdaterBuilder::operator=(UpdaterBuilder&&) noexcept = default;

UpdaterBuilder& UpdaterBuilder::pubkey(std::string public_key_text) {
  settings_->public_key = std::move(public_key_text);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  settings_->target = std::move(target);
  return *this;
}
std::expected<void, UpdaterError> UpdaterBuilder::endpoints(std::vector<support::Url> urls) {
  if (urls.size() != 1) {
    return std::unexpected(failure(Kind::other, "exactly one update endpoint is supported"));
  }
  if (urls.front().scheme() != "https") {
    return std::unexpected(failure(Kind::other, "update endpoints must use https"));
  }
  settings_->endpoint = std::move(urls.front());
  return {};
}
UpdaterBuilder& UpdaterBuilder::timeout(std::chrono::milliseconds timeout) {
  settings_->timeout = timeout;
  return *this;
}
std::expected<void, UpdaterError> UpdaterBuilder::header(std::string name, std::string value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
    return std::unexpected(failure(Kind::other, "invalid header name"));
  }
  const auto control = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
  };
  if (std::ranges::any_of(value, control)) {
    return std::unexpected(failure(Kind::other, "invalid header value"));
  }
  settings_->headers.emplace_back(std::move(name), std::move(value));
  return {};
}
UpdaterBuilder& UpdaterBuilder::configure_client(UpdateClientHook hook) {
  settings_->configure_client = std::move(hook);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::installer_launcher(InstallerLauncher launcher) {
  settings_->launcher = std::move(launcher);
  return *this;
}

std::expected<Updater, UpdaterError> UpdaterBuilder::build() const {
  if (!settings_->registered) {
    return std::unexpected(failure(Kind::other, "the updater component is not registered"));
  }
  if (settings_->public_key.empty()) {
    return std::unexpected(failure(Kind::other, "no update public key is set"));
  }
  if (settings_->target.empty()) {
    return std::unexpected(failure(Kind::other, "no update target is set"));
  }
  if (!settings_->endpoint) {
    return std::unexpected(failure(Kind::other, "no update endpoint is set"));
  }
  if (!settings_->launcher) {
    return std::unexpected(failure(Kind::other, "no installer launcher is set"));
  }
  // The check's client is made here, so that settings it cannot work with fail the build.
  auto client = make_client(*settings_, settings_->timeout);
  if (!client) return std::unexpected(client.error());
  return Updater(std::make_shared<const detail::UpdaterSettings>(*settings_), std::move(*client));
}

namespace detail {

std::expected<void, UpdaterError> start_installer(const std::filesystem::path& program) {
  auto started = start_detached(program.string(), {program.string()});
  if (!started) {
    return std::unexpected(
        failure(Kind::other, "failed to start installer: " + started.error().message()));
  }
  return {};
}

}  // namespace detail

}  // namespace framework

// The update component: the check request, the package download into a private file with its
// minisign verification, and the installer's start from that file.
#include "framework/updater.hpp"

#include <algorithm>

#include "framework/detail/minisign.hpp"
#include "framework/detail/minisign_prehash.hpp"
#include "framework/detail/package_file.hpp"
#include "framework/detail/process.hpp"
#include "framework/detail/release_record.hpp"
#include "framework/detail/updater_settings.hpp"

namespace framework {
namespace {

using Kind = UpdateComponentError::Kind;

UpdateComponentError failure(Kind kind, std::string text) {
  return UpdateComponentError{kind, std::nullopt, std::move(text)};
}

// The text is built before the error is moved into the result, because describe() needs the error
// intact. The client's own error travels along in `client_error`, which failure() leaves empty.
UpdateComponentError client_failure(support::http::Error error) {
  std::string text = "update request failed: " + error.describe();
  return UpdateComponentError{Kind::http_client, std::move(error), std::move(text)};
}

// Gives a minisign error the kind callers see and moves its text along unchanged. The switch has
// no default: a kind that breaks out of it ends in the last return as Kind::other, so a check that
// could not run is not reported as a bad signature.
UpdateComponentError signature_failure(MinisignError error) {
  switch (error.kind) {
    case MinisignError::Kind::base64:
      return failure(Kind::signature_base64, std::move(error.text));
    case MinisignError::Kind::not_text:
      return failure(Kind::signature_not_text, std::move(error.text));
    case MinisignError::Kind::invalid:
      return failure(Kind::signature_verification, std::move(error.text));
    case MinisignError::Kind::unreadable:
    case MinisignError::Kind::unavailable:  // no check was made: not the package's fault
      break;
  }
  return failure(Kind::other, std::move(error.text));
}

// Both the check's client and a download's client come from here: build() passes the configured
// time-out, download() passes none. The hook receives settings that already hold that time-out,
// and its answer replaces them whole, so it can change or drop it.
std::expected<support::http::Client, UpdateComponentError> make_client(
    const detail::UpdaterSettings& settings, std::optional<std::chrono::milliseconds> timeout) {
  support::http::Settings client_settings;
  client_settings.timeout = timeout;
  if (settings.configure_client) client_settings = settings.configure_client(client_settings);
  auto client = support::http::Client::make(std::move(client_settings));
  if (!client) return std::unexpected(client_failure(client.error()));
  return std::move(*client);
}

// Pulls the body frame by frame, showing each frame to `on_chunk` before it goes to the file and
// to the signature's prehash (when the signature is prehashed). The transfer ends with the
// response, when this returns; by then the prehash holds every frame.
std::expected<void, UpdateComponentError> receive_package(support::http::Response response,
                                                          const DownloadChunkHandler& on_chunk,
                                                          const DownloadTick& tick,
                                                          detail::PackageFile& file,
                                                          MinisignCheck* check) {
  std::unique_ptr<detail::BackgroundPrehash> prehash;
  // Without a check (key or signature unreadable) or with a legacy signature there is nothing to
  // hash on the way; the body is still received and written in full, and download() settles the
  // signature afterwards.
  if (check != nullptr && check->prehashed()) {
    auto started = detail::BackgroundPrehash::start(*check);
    if (!started) {
      return std::unexpected(
          failure(Kind::other, "cannot start the package's hash: " + started.error()));
    }
    prehash = std::move(*started);
  }
  const auto ended_by_caller = [] {
    return std::unexpected(
        failure(Kind::ended_by_caller, "the package download was ended by its caller"));
  };
  const auto content_length = response.content_length();
  using SteadyClock = std::chrono::steady_clock;
  auto next_tick = SteadyClock::now();  // the first at once
  for (;;) {
    if (tick.on_tick) {
      // Between two frames the transfer is held: the tick runs on its own time, not the server's.
      if (SteadyClock::now() >= next_tick) {
        if (tick.on_tick() == ChunkDecision::end) return ended_by_caller();
        // Counted from the end of the tick, not from its start, so a slow handler cannot pile up
        // overdue ticks: with an interval of 100 ms, a tick that starts at 0 and takes 30 ms is
        // followed by one due at 130 ms.
        next_tick = SteadyClock::now() + tick.interval;
      }
      // Rounding up keeps the loop from spinning: 0.4 ms left becomes a wait of 1 ms, where
      // truncation would give 0 and repeat empty waits until the tick is due. The max() turns a
      // due time already passed into 0 rather than a negative wait.
      const auto until_tick = std::chrono::ceil<std::chrono::milliseconds>(
          std::max(next_tick - SteadyClock::now(), SteadyClock::duration::zero()));
      if (!response.wait_for_frame(until_tick)) continue;
    }
    auto frame = response.next_frame();
    if (!frame) return std::unexpected(client_failure(frame.error()));
    if (!*frame) break;
    const std::string_view bytes = **frame;
    if (on_chunk && on_chunk(bytes.size(), content_length) == ChunkDecision::end) {
      return ended_by_caller();
    }
    if (auto written = file.append(bytes); !written) return std::unexpected(written.error());
    if (prehash) prehash->add(bytes);
  }
  if (prehash) prehash->finish();
  return {};
}

// The characters HTTP allows in a header name, spelled out so that neither the locale nor a
// negative char matters: `X-Id` passes, while a space, a colon or a non-ASCII byte fails.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::expected<void, UpdateComponentError> verify_minisign(std::string_view package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text) {
  auto check = MinisignCheck::make(signature_text, public_key_text);
  if (!check) return std::unexpected(signature_failure(std::move(check.error())));
  if (auto verified = check->finish_with(package); !verified)
    return std::unexpected(signature_failure(std::move(verified.error())));
  return {};
}

// --- Update --------------------------------------------------------------------------------------

std::expected<DownloadedPackage, UpdateComponentError> Update::download(
    const DownloadChunkHandler& on_chunk, const DownloadFinishHandler& on_finish,
    const DownloadTick& tick, std::stop_token stop,
    std::optional<std::chrono::milliseconds> timeout) const {
  // No whole-request limit but the caller's: it ends the transfer through `stop` or `timeout`, the
  // hook may add a read time-out.
  auto client = make_client(*settings_, std::nullopt);
  if (!client) return std::unexpected(client.error());
  support::http::Request request{
      .url = download_url_, .headers = settings_->headers, .timeout = timeout};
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
          receive_package(std::move(*response), on_chunk, tick, **file, check ? &*check : nullptr);
      !received)
    return std::unexpected(received.error());
  // The verdict is still open here: the handler learns that the body is complete, not that the
  // package is good.
  if (on_finish) on_finish();
  // Closing comes before the check, which is given the path and has to find the whole body there;
  // an error on closing wins over a signature error.
  if (auto closed = (*file)->close(); !closed) return std::unexpected(closed.error());
  if (!check) return std::unexpected(signature_failure(std::move(check.error())));
  if (auto verified = check->finish((*file)->path()); !verified)
    return std::unexpected(signature_failure(std::move(verified.error())));
  // Ownership leaves this function only here; on an earlier return the local `file` goes out of
  // scope and takes the partial package with it.
  return DownloadedPackage(std::move(*file));
}

std::expected<void, UpdateComponentError> Update::install(const DownloadedPackage& package) const {
  // Whatever happened to the file since it was downloaded, nothing unverified is ever started: the
  // file checked is the one started (on Windows the copy that runs).
  const detail::InstallerCheck verify =
      [this](const std::filesystem::path& file) -> std::expected<void, UpdateComponentError> {
    if (auto verified = verify_minisign_file(file, signature_, settings_->public_key); !verified)
      return std::unexpected(signature_failure(std::move(verified.error())));
    return {};
  };
  auto started = [&]() -> std::expected<void, UpdateComponentError> {
    // A custom launcher is handed nothing but the path, so the file is verified here first. The
    // default start gets `verify` itself, to apply to the very file it runs. Only the default
    // needs the installer arguments, so an error stored in them does not matter when a launcher is
    // set.
    if (settings_->launcher) {
      if (auto verified = verify(package.path()); !verified) return verified;
      package.file_->mark_installer_start();
      return settings_->launcher(package.path());
    }
    if (!settings_->installer_arguments) {
      return std::unexpected(failure(
          Kind::other, "failed to start installer: " + settings_->installer_arguments.error()));
    }
    package.file_->mark_installer_start();
    return detail::start_installer(package.path(), *settings_->installer_arguments, verify);
  }();
  if (!started) return std::unexpected(started.error());
  package.file_->keep();
  // keep() has run by now, so an exit that drops the last copy of the package does not remove the
  // installer's file.
  if (settings_->request_exit) settings_->request_exit();
  return {};
}

// --- Updater -------------------------------------------------------------------------------------

std::expected<std::optional<Update>, UpdateComponentError> Updater::check(
    std::stop_token stop, std::optional<std::chrono::milliseconds> timeout) const {
  auto response = client_.send(
      {.url = settings_->endpoint->href(), .headers = settings_->headers, .timeout = timeout},
      stop);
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
    // Written as a subtraction so that no sum can overflow; it cannot go below zero because the
    // body never grows past the limit. With 1,048,000 bytes read, 576 are left: a frame of 576 is
    // taken, one of 577 is refused before it is appended.
    if ((*frame)->size() > kMaxRecordBytes - body.size()) {
      return std::unexpected(failure(Kind::other, "the update record is larger than 1 MiB"));
    }
    body += **frame;
  }

  auto record = detail::read_release_record(body, settings_->target);
  if (!record) return std::unexpected(std::move(record.error()));
  // An equal version counts as nothing newer, just like an older one: running 1.4.0 and offered
  // 1.4.0 gives std::nullopt. The record has been read in full by then, so a malformed one is an
  // error even if its version is old.
  if (!(record->version > settings_->current_version)) return std::nullopt;
  Update update;
  update.version_ = std::move(record->version_text);
  update.notes_ = std::move(record->notes);
  update.pub_date_ = std::move(record->pub_date);
  update.target_ = settings_->target;
  update.download_url_ = std::move(record->download_url);
  update.signature_ = std::move(record->signature);
  update.raw_json_ = std::move(record->raw);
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
// Defaulted here, where UpdaterSettings is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it. A moved-from builder holds no settings, so its
// setters and build() must not be called.
UpdaterBuilder::~UpdaterBuilder() = default;
UpdaterBuilder::UpdaterBuilder(UpdaterBuilder&&) noexcept = default;
UpdaterBuilder& UpdaterBuilder::operator=(UpdaterBuilder&&) noexcept = default;

// Stored unread: build() refuses only an empty key, and a malformed one shows up as a signature
// error at the end of a download.
UpdaterBuilder& UpdaterBuilder::pubkey(std::string public_key_text) {
  settings_->public_key = std::move(public_key_text);
  return *this;
}
UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  settings_->target = std::move(target);
  return *this;
}
std::expected<void, UpdateComponentError> UpdaterBuilder::endpoints(
    std::vector<support::Url> urls) {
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
std::expected<void, UpdateComponentError> UpdaterBuilder::header(std::string name,
                                                                 std::string value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) {
    return std::unexpected(failure(Kind::other, "invalid header name"));
  }
  const auto control = [](char c) {
    // Without the cast, a platform with signed char would see 0xC3 as -61, below 0x20, and refuse
    // non-ASCII text. CR and LF are caught here, which keeps a value from starting a header line
    // of its own.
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
// An error is accepted here and kept; it comes out only in install(), and only when no launcher is
// set.
UpdaterBuilder& UpdaterBuilder::installer_arguments(
    std::expected<std::vector<std::string>, std::string> words) {
  settings_->installer_arguments = std::move(words);
  return *this;
}

std::expected<Updater, UpdateComponentError> UpdaterBuilder::build() const {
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
  // The check's client is made here, so that settings it cannot work with fail the build.
  auto client = make_client(*settings_, settings_->timeout);
  if (!client) return std::unexpected(client.error());
  // The settings are copied, so later calls on the builder do not reach an Updater already built,
  // and one builder can build several. The Updater and the updates it answers then share this one
  // const copy.
  return Updater(std::make_shared<const detail::UpdaterSettings>(*settings_), std::move(*client));
}

}  // namespace framework

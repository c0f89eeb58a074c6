// The update component: asks an update endpoint whether a newer version is offered for a target,
// downloads the offered package into a private file while checking its signature, and starts the
// installer from that file once it verifies again, while the application exits. Registered with
// Builder::updater(); reached through App::updater(), one check built per use.
//
//   UpdaterBuilder builder = app.updater();
//   builder.pubkey(key_text).target("windows-x86_64").timeout(15s).configure_client(hook);
//   if (auto set = builder.endpoints({manifest_url}); !set) ...
//   if (auto set = builder.header("Cache-Control", "no-cache"); !set) ...
//   auto updater = builder.build();    // UpdateComponentError when it cannot be built
//   auto offer = updater->check(stop);  // an Update, std::nullopt (nothing newer), or an error
//   auto package = (*offer)->download(on_chunk, on_finish, stop);  // a verified file, or an error
//   (*offer)->install(*package);        // verifies the file again, starts it; the app exits with 0
//
// The package never sits in memory: each frame of the body is shown to `on_chunk` (which may end
// the transfer, and holds it while it runs), then written to the package's private file and fed to
// the signature's prehash; the signature is checked once the body is complete, and the caller
// keeps the verified file (DownloadedPackage) until it installs it or drops it.
//
// The endpoint answers a JSON release record: `version` (or `name`), optional `notes` and
// `pub_date`, and `platforms` whose member for the target has the package's `url` and its
// `signature`, the Base64 text of a minisign signature file (without `platforms`, top-level `url`
// and `signature`). The public key is the Base64 text of a minisign public-key file
// (framework/detail/minisign.hpp reads both).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"
#include "support/json.hpp"
#include "support/semver.hpp"
#include "support/url.hpp"

namespace framework {

// A failure of the update component. Its role decides what a caller makes of it; the text is for
// people (and for the display of a failed install).
struct UpdateComponentError {
  enum class Kind : std::uint8_t {
    signature_base64,        // the signature or the public key is not valid Base64
    signature_not_text,      // the decoded signature is not valid UTF-8 text
    signature_verification,  // malformed key or signature, another key, or no match
    http_client,             // the component's HTTP client failed; see `client_error`
    ended_by_caller,         // the download's chunk callback answered ChunkDecision::end
    other,  // anything else: a refused setting, a bad answer, a file that cannot be written or
            // read, an install failure
  };
  Kind kind = Kind::other;
  std::optional<support::http::Error> client_error;  // set for http_client
  std::string text;
};

// Changes the settings of every HTTP client the component makes for one built check: its check
// request and the package downloads of the updates it answers. Called after the component has set
// its own request time-out.
using UpdateClientHook = std::function<support::http::Settings(support::http::Settings)>;

// What the download does with a frame of the body shown to the chunk handler: write it and go on,
// or end the transfer (the download then fails with Kind::ended_by_caller, and nothing is kept).
enum class ChunkDecision : std::uint8_t { keep, end };

// Called for each frame of the package's body before the frame is written: its length, and the
// length the response declares for the whole body when it declares one. While it runs the
// transfer is held: no frame is pulled, and the time does not count against the client's read
// time-out.
using DownloadChunkHandler = std::function<ChunkDecision(
    std::size_t chunk_length, std::optional<std::uint64_t> content_length)>;
// The body is complete; the file is closed and its signature checked next.
using DownloadFinishHandler = std::function<void()>;
// A handler the download calls once the body starts to arrive and then every `interval` until it
// is complete, whether or not data arrives meanwhile. While it runs the transfer is held, as
// while the chunk handler runs; ChunkDecision::end ends the transfer. None without `on_tick`.
struct DownloadTick {
  std::chrono::milliseconds interval{100};
  std::function<ChunkDecision()> on_tick;
};

// Starts the installer at `program` and returns without waiting for it. The default starts it
// detached with the configured install mode's arguments (detail::start_installer); tests put a
// recorder in its place.
using InstallerLauncher =
    std::function<std::expected<void, UpdateComponentError>(const std::filesystem::path& program)>;

// Verifies `package`, held in memory, against a minisign signature (`signature_text`: Base64 of the
// signature file) made by the key `public_key_text` (Base64 of the public-key file), with the
// component's error kinds: the check a download makes over its file
// (framework/detail/minisign.hpp), for bytes a caller already holds.
std::expected<void, UpdateComponentError> verify_minisign(std::string_view package,
                                                          std::string_view signature_text,
                                                          std::string_view public_key_text);

class DownloadedPackage;

namespace detail {
class PackageFile;
struct UpdaterSettings;
// The package that owns `file` (framework code only: the download, and the headless backend's
// stand-in packages).
DownloadedPackage adopt_package(std::shared_ptr<PackageFile> file);
}  // namespace detail

// A verified installer package in a private file: `brambleton-installer` in a fresh 0700 folder
// made by mkdtemp in the temporary folder, created exclusively without following links, mode 0700.
// Copies share the file; when the last one goes, the file and its folder are
// removed, unless an installer was started from it.
class DownloadedPackage {
 public:
  const std::filesystem::path& path() const;
  std::uint64_t size() const;

 private:
  friend class Update;
  friend DownloadedPackage detail::adopt_package(std::shared_ptr<detail::PackageFile> file);
  explicit DownloadedPackage(std::shared_ptr<detail::PackageFile> file);
  std::shared_ptr<detail::PackageFile> file_;
};

// One offered update, as the endpoint described it. Copies share the same settings.
class Update {
 public:
  const std::string& version() const { return version_; }  // as the record wrote it
  const std::optional<std::string>& notes() const { return notes_; }
  const std::optional<std::string>& pub_date() const { return pub_date_; }
  const std::string& target() const { return target_; }
  const std::string& download_url() const { return download_url_; }
  const std::string& signature() const { return signature_; }
  // The endpoint's JSON exactly as the component read it.
  const support::Json& raw_json() const { return raw_json_; }

  // Fetches the package (GET with the configured headers and "Accept: application/octet-stream",
  // through a client whose only whole-request limit is `timeout`, then the client hook) into a new
  // private file: each frame goes to `on_chunk` first, then to the file and to the signature's
  // prehash; `tick` runs between frames.
  // Once the body is complete it calls `on_finish`, closes the file and checks the signature
  // ("ED" from the prehash, the legacy "Ed" over the file mapped read-only). Answers the package
  // only when the signature holds; on any failure the file and its folder are gone. A stop
  // requested through `stop` abandons the transfer (an http_client error).
  std::expected<DownloadedPackage, UpdateComponentError> download(
      const DownloadChunkHandler& on_chunk, const DownloadFinishHandler& on_finish,
      const DownloadTick& tick = {}, std::stop_token stop = {},
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  // Verifies the package's file again as it is now (read as a stream for "ED", mapped read-only
  // for "Ed"; never copied into memory), starts it through the launcher and asks the application to
  // exit with code 0. Answers success once the installer has started and the exit is requested (the
  // application is ending: later requests, a restart included, are ignored; the file stays for the
  // installer); an error when the file does not verify or the installer could not be started (the
  // file then stays with the package).
  std::expected<void, UpdateComponentError> install(const DownloadedPackage& package) const;

 private:
  friend class Updater;
  Update() = default;
  std::string version_;
  std::optional<std::string> notes_;
  std::optional<std::string> pub_date_;
  std::string target_;
  std::string download_url_;
  std::string signature_;
  support::Json raw_json_;
  std::shared_ptr<const detail::UpdaterSettings> settings_;
};

// A built check.
class Updater {
 public:
  // Requests the endpoint (the configured time-out, headers and hook; `timeout` too when it is
  // shorter). Answers the update when the endpoint offers a version above the running one for the
  // target; std::nullopt when it offers nothing newer or answers 204; an error otherwise. The body
  // is read up to kMaxRecordBytes. A stop requested through `stop` abandons the request.
  std::expected<std::optional<Update>, UpdateComponentError> check(
      std::stop_token stop = {},
      std::optional<std::chrono::milliseconds> timeout = std::nullopt) const;

  static constexpr std::size_t kMaxRecordBytes = 1024 * 1024;

 private:
  friend class UpdaterBuilder;
  Updater(std::shared_ptr<const detail::UpdaterSettings> settings, support::http::Client client)
      : settings_(std::move(settings)), client_(std::move(client)) {}
  std::shared_ptr<const detail::UpdaterSettings> settings_;
  support::http::Client client_;  // the check's: the configured time-out, then the hook
};

class UpdaterBuilder {
 public:
  // What the application gives every check: whether the component is registered, the running
  // version, and how to ask the application to exit once an installer has started.
  UpdaterBuilder(bool registered, support::Version current_version,
                 std::function<void()> request_exit);
  ~UpdaterBuilder();
  UpdaterBuilder(UpdaterBuilder&&) noexcept;
  UpdaterBuilder& operator=(UpdaterBuilder&&) noexcept;

  UpdaterBuilder& pubkey(std::string public_key_text);
  UpdaterBuilder& target(std::string target);
  // Refuses an empty list, more than one URL, and any URL that is not https.
  std::expected<void, UpdateComponentError> endpoints(std::vector<support::Url> urls);
  // The whole-request time-out of the check request (never of a package download).
  UpdaterBuilder& timeout(std::chrono::milliseconds timeout);
  // Refuses a name that is not an HTTP token and a value with a control character other than tab.
  std::expected<void, UpdateComponentError> header(std::string name, std::string value);
  UpdaterBuilder& configure_client(UpdateClientHook hook);
  UpdaterBuilder& installer_launcher(InstallerLauncher launcher);
  // The arguments the default launcher gives the installer after its path (App::updater() sets
  // those of the configured install mode), or why the configuration names none it can use.
  UpdaterBuilder& installer_arguments(std::expected<std::vector<std::string>, std::string> words);

  // Fails when the component is not registered, the key, target or endpoint is missing, or the
  // check's HTTP client cannot be made.
  std::expected<Updater, UpdateComponentError> build() const;

 private:
  std::unique_ptr<detail::UpdaterSettings> settings_;
};

}  // namespace framework

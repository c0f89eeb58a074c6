// The update component: the check request, the package download with its minisign verification
// (libsodium's Ed25519 and BLAKE2b), and the installer's start from a private file.
#include "framework/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <span>
#include <system_error>

#include "framework/process.hpp"
#include "support/base64.hpp"
#include "support/unicode.hpp"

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

// --- Minisign ------------------------------------------------------------------------------------

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";  // Ed25519 over BLAKE2b-512 of the data
constexpr std::string_view kLegacyAlgorithm = "Ed";     // Ed25519 over the data itself
constexpr std::size_t kAlgorithmBytes = 2;
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The lines of a minisign file: split at line feeds, a carriage return before one dropped, and a
// final line feed ending the last line rather than starting an empty one.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

struct PublicKey {
  std::string key_id;  // 8 bytes
  std::string key;     // 32 bytes
};

struct Signature {
  std::string algorithm;  // 2 bytes
  std::string key_id;     // 8 bytes
  std::string signature;  // 64 bytes
  std::string trusted_comment;
  std::string global_signature;  // 64 bytes, over the signature and the trusted comment
};

UpdaterError malformed(std::string what) {
  return failure(Kind::signature_verification, std::move(what));
}

std::expected<PublicKey, UpdaterError> read_public_key(std::string_view key_text) {
  auto file = support::base64_decode(key_text);
  if (!file) {
    return std::unexpected(
        failure(Kind::signature_base64, "the update public key is not valid Base64: " +
                                            std::string(support::to_text(file.error()))));
  }
  const auto lines = lines_of(as_text(*file));
  if (!support::is_valid_utf8(as_text(*file)) || lines.size() != 2 ||
      !lines[0].starts_with(kUntrustedCommentPrefix)) {
    return std::unexpected(malformed("the update public key is not a minisign public key"));
  }
  auto line = support::base64_decode(lines[1]);
  if (!line || line->size() != kKeyLineBytes || as_text(*line).substr(0, 2) != kKeyAlgorithm) {
    return std::unexpected(malformed("the update public key is not a minisign public key"));
  }
  const std::string_view bytes = as_text(*line);
  return PublicKey{std::string(bytes.substr(kAlgorithmBytes, kKeyIdBytes)),
                   std::string(bytes.substr(kAlgorithmBytes + kKeyIdBytes))};
}

std::expected<Signature, UpdaterError> read_signature(std::string_view signature_text) {
  auto file = support::base64_decode(signature_text);
  if (!file) {
    return std::unexpected(
        failure(Kind::signature_base64, "the package signature is not valid Base64: " +
                                            std::string(support::to_text(file.error()))));
  }
  if (!support::is_valid_utf8(as_text(*file))) {
    return std::unexpected(failure(Kind::signature_not_text, "the package signature is not text"));
  }
  const auto lines = lines_of(as_text(*file));
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return std::unexpected(malformed("the package signature is not a minisign signature"));
  }
  auto line = support::base64_decode(lines[1]);
  auto global = support::base64_decode(lines[3]);
  if (!line || line->size() != kSignatureLineBytes || !global ||
      global->size() != crypto_sign_BYTES) {
    return std::unexpected(malformed("the package signature is not a minisign signature"));
  }
  const std::string_view bytes = as_text(*line);
  return Signature{std::string(bytes.substr(0, kAlgorithmBytes)),
                   std::string(bytes.substr(kAlgorithmBytes, kKeyIdBytes)),
                   std::string(bytes.substr(kAlgorithmBytes + kKeyIdBytes)),
                   std::string(lines[2].substr(kTrustedCommentPrefix.size())),
                   std::string(as_text(*global))};
}

bool ed25519_holds(std::string_view signature, std::span<const unsigned char> message,
                   std::string_view key) {
  return crypto_sign_verify_detached(as_bytes(signature).data(), message.data(), message.size(),
                                     as_bytes(key).data()) == 0;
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

bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string errno_text(int error) {
  return std::system_category().message(error);
}

// A fresh 0700 folder in the temporary folder with the package in it, written exclusively,
// without following links, mode 0700 and flushed to disk.
std::expected<std::filesystem::path, UpdaterError> write_private_installer(
    std::string_view package) {
  std::error_code error;
  std::string folder =
      (std::filesystem::temp_directory_path(error) / "brambleton-update-XXXXXX").string();
  if (error || ::mkdtemp(folder.data()) == nullptr) {
    return std::unexpected(failure(Kind::other, "cannot make a folder for the installer: " +
                                                    errno_text(error ? error.value() : errno)));
  }
  const std::filesystem::path file = std::filesystem::path(folder) / "brambleton-installer";
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  const auto give_up = [&](int cause) {
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(folder, error);
    return std::unexpected(
        failure(Kind::other, "cannot write the installer: " + errno_text(cause)));
  };
  if (fd < 0) return give_up(errno);
  // The creation mode passes through the umask; the owner must be able to run the file.
  if (::fchmod(fd, 0700) != 0) return give_up(errno);
  std::string_view left = package;
  while (!left.empty()) {
    const ssize_t written = ::write(fd, left.data(), left.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return give_up(written < 0 ? errno : EIO);
    left.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::fsync(fd) != 0) return give_up(errno);
  if (::close(fd) != 0) {
    const int cause = errno;
    std::filesystem::remove_all(folder, error);
    return std::unexpected(
        failure(Kind::other, "cannot write the installer: " + errno_text(cause)));
  }
  return file;
}

}  // namespace

// --- Verification --------------------------------------------------------------------------------

std::expected<void, UpdaterError> verify_minisign(std::string_view package,
                                                  std::string_view signature_text,
                                                  std::string_view public_key_text) {
  if (sodium_init() < 0) return std::unexpected(malformed("the signature library cannot start"));
  auto key = read_public_key(public_key_text);
  if (!key) return std::unexpected(key.error());
  auto signature = read_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  if (signature->key_id != key->key_id) {
    return std::unexpected(malformed("the package was signed with another key"));
  }

  std::array<unsigned char, crypto_generichash_BYTES_MAX> prehash{};
  std::span<const unsigned char> message;
  if (signature->algorithm == kPrehashedAlgorithm) {
    crypto_generichash(prehash.data(), prehash.size(), as_bytes(package).data(), package.size(),
                       nullptr, 0);
    message = prehash;
  } else if (signature->algorithm == kLegacyAlgorithm) {
    message = as_bytes(package);
  } else {
    return std::unexpected(malformed("the package signature uses an unknown algorithm"));
  }
  if (!ed25519_holds(signature->signature, message, key->key)) {
    return std::unexpected(malformed("the package signature does not match the package"));
  }
  const std::string signed_comment = signature->signature + signature->trusted_comment;
  if (!ed25519_holds(signature->global_signature, as_bytes(signed_comment), key->key)) {
    return std::unexpected(malformed("the signature's trusted comment does not match"));
  }
  return {};
}

// --- Update --------------------------------------------------------------------------------------

std::expected<std::string, UpdaterError> Update::download(const DownloadChunkHandler& on_chunk,
                                                          const DownloadFinishHandler& on_finish,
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
  const auto content_length = response->content_length();
  std::string package;
  for (;;) {
    auto frame = response->next_frame();
    if (!frame) return std::unexpected(client_failure(frame.error()));
    if (!*frame) break;
    package += **frame;
    if (on_chunk) on_chunk((*frame)->size(), content_length);
  }
  if (on_finish) on_finish();
  if (auto verified = verify_minisign(package, signature_, settings_->public_key); !verified)
    return std::unexpected(verified.error());
  return package;
}

std::expected<void, UpdaterError> Update::install(std::string_view package) const {
  // Whatever the caller hands over, nothing unverified is ever started.
  if (auto verified = verify_minisign(package, signature_, settings_->public_key); !verified)
    return std::unexpected(verified.error());
  auto program = write_private_installer(package);
  if (!program) return std::unexpected(program.error());
  if (auto started = settings_->launcher(*program); !started) {
    std::error_code ignored;
    std::filesystem::remove_all(program->parent_path(), ignored);
    return std::unexpected(started.error());
  }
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

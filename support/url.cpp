// The WHATWG basic URL parser (one member function per state, named as in the standard), the URL
// serialiser, the origin, and the application/x-www-form-urlencoded serialiser.
#include "support/url.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "support/unicode.hpp"
#include "support/url_host.hpp"

namespace support {
namespace {

using namespace url_detail;

// Url stores this value as a plain byte in scheme_kind_ and casts it back. not_special comes
// first, so it is 0 and matches that field's default.
enum class SchemeKind : std::uint8_t { not_special, http, https, ws, wss, ftp, file };

// The comparison is case-sensitive. It works because scheme_state lowercases the scheme as it
// collects it, and a base's scheme comes from an already serialised href.
SchemeKind scheme_kind(std::string_view scheme) {
  if (scheme == "http") return SchemeKind::http;
  if (scheme == "https") return SchemeKind::https;
  if (scheme == "ws") return SchemeKind::ws;
  if (scheme == "wss") return SchemeKind::wss;
  if (scheme == "ftp") return SchemeKind::ftp;
  if (scheme == "file") return SchemeKind::file;
  return SchemeKind::not_special;
}

// file is special but has no default port, so it shares the nullopt result with the schemes that
// are not special.
std::optional<std::uint16_t> default_port(SchemeKind kind) {
  switch (kind) {
    case SchemeKind::http:
    case SchemeKind::ws:
      return 80;
    case SchemeKind::https:
    case SchemeKind::wss:
      return 443;
    case SchemeKind::ftp:
      return 21;
    case SchemeKind::file:
    case SchemeKind::not_special:
      break;
  }
  return std::nullopt;
}

// Outside the range 0 to 255, so no input byte can equal it as long as bytes are widened through
// unsigned char.
constexpr int eof = -1;

constexpr bool is_ascii_digit(int c) {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
// Only A to Z change. Other bytes, including those of multi-byte UTF-8 sequences, come back as
// they were.
constexpr char ascii_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// A dot may arrive percent-encoded in either case, so "%2E" counts as "." here. Otherwise an
// encoded dot segment would stay in the path.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// Accepts both "C:" and "C|". The "|" form occurs only in input, since path_state rewrites it to
// ":" before it stores the segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter pair must be a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// A path that is not opaque is kept serialised: each segment preceded by "/", so that the list
// « "a", "" » is "/a/" and the empty list is "".
std::string_view first_segment(std::string_view path) {
  // For "/C:/x" the second slash is at 3, so 2 characters are taken: "C:". With no second slash,
  // find gives npos and substr cuts the huge count down to the rest of the path.
  if (!path.starts_with('/')) return {};
  return path.substr(1, path.find('/', 1) - 1);
}

// A URL record while it is being parsed.
struct UrlRecord {
  std::string scheme;
  SchemeKind kind = SchemeKind::not_special;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  // Stays empty when the port is the scheme's default, so the serialiser never has to compare
  // ports.
  std::optional<std::uint16_t> port;
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const { return kind != SchemeKind::not_special; }
};

// Leading and trailing C0 controls and spaces go, as do tabs and newlines anywhere; ill-formed
// UTF-8 becomes U+FFFD. Only copies when something has to change.
std::string_view preprocess(std::string_view input, std::string& storage) {
  // The result is a view into either the caller's input or storage, so both must outlive its use.
  // The cast matters: with a signed char, bytes from 0x80 up would be negative and be trimmed as
  // if they were controls.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
    input.remove_prefix(1);
  }
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
    input.remove_suffix(1);
  }
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char c : input) {
    has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
    has_non_ascii |= static_cast<unsigned char>(c) >= 0x80;
  }
  // The UTF-8 check runs only when a byte of 0x80 or more was seen, so plain ASCII input without
  // tabs or newlines returns here uncopied.
  if (!has_tab_or_newline && (!has_non_ascii || is_valid_utf8(input))) return input;
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') storage += c;
  }
  if (has_non_ascii) storage = to_valid_utf8(storage);
  return storage;
}

// A state machine over bytes. run() feeds the byte at pointer_ to the current state, which updates
// url_, buffer_, state_ and pointer_. The first error ends the parse. One object serves one parse,
// because run() moves the record out and the flags are not reset.
class BasicUrlParser {
 public:
  BasicUrlParser(std::string_view input, const Url* base) : input_(input), base_(base) {}

  std::expected<UrlRecord, UrlError> run() {
    for (pointer_ = 0;; ++pointer_) {
      // Widening through unsigned char keeps byte 0xFF at 255. As a signed char it would be -1 and
      // look like eof.
      const int c = pointer_ < input_.size() ? static_cast<unsigned char>(input_[pointer_]) : eof;
      if (auto step = run_state(c); !step) return std::unexpected(step.error());
      // The states move pointer_ back by one at most, from 0 to "-1" (wrapping), before the
      // increment; it never passes the end.
      if (pointer_ == input_.size()) break;
    }
    // url_ is a member, so without the move the whole record would be copied into the result.
    return std::move(url_);
  }

 private:
  using Result = std::expected<void, UrlError>;

  enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  // Each state handles one byte, or one run of bytes, per call. As run() increments pointer_
  // afterwards, a state that does --pointer_ hands the same byte to the next state, and one that
  // does ++pointer_ skips the byte after it. This holds for eof too: stepping back from it gives
  // the next state a turn with eof.
  Result run_state(int c) {
    switch (state_) {
      case State::scheme_start:
        return scheme_start_state(c);
      case State::scheme:
        return scheme_state(c);
      case State::no_scheme:
        return no_scheme_state(c);
      case State::special_relative_or_authority:
        return special_relative_or_authority_state(c);
      case State::path_or_authority:
        return path_or_authority_state(c);
      case State::relative:
        return relative_state(c);
      case State::relative_slash:
        return relative_slash_state(c);
      case State::special_authority_slashes:
        return special_authority_slashes_state(c);
      case State::special_authority_ignore_slashes:
        return special_authority_ignore_slashes_state(c);
      case State::authority:
        return authority_state(c);
      case State::host:
        return host_state(c);
      case State::port:
        return port_state(c);
      case State::file:
        return file_state(c);
      case State::file_slash:
        return file_slash_state(c);
      case State::file_host:
        return file_host_state(c);
      case State::path_start:
        return path_start_state(c);
      case State::path:
        return path_state(c);
      case State::opaque_path:
        return opaque_path_state(c);
      case State::query:
        return query_state(c);
      case State::fragment:
        return fragment_state(c);
    }
    return {};
  }

  static Result fail(UrlError error) { return std::unexpected(error); }

  // Looks at the byte after the current one, so call it before moving pointer_. At the last byte
  // it returns false.
  bool remaining_starts_with(char c) const {
    return pointer_ + 1 < input_.size() && input_[pointer_ + 1] == c;
  }

  bool is_special() const { return url_.is_special(); }

  bool base_is_file() const { return base_ != nullptr && base_->scheme() == "file"; }

  // Sets the text and the kind together. is_special(), default_port and the drive letter rules
  // read only the kind, so the two must not drift apart.
  void set_scheme(std::string_view scheme) {
    url_.scheme = scheme;
    url_.kind = scheme_kind(scheme);
  }

  // Needs a non-null base_, which holds because the relative states are entered only when there is
  // a base. A base without a host leaves url_.host unset.
  void copy_base_authority() {
    url_.username = base_->username();
    url_.password = base_->password();
    if (auto host = base_->host()) url_.host = std::string(*host);
    url_.port = base_->port();
  }

  void copy_base_query() {
    if (auto query = base_->query()) {
      url_.query = std::string(*query);
    } else {
      url_.query.reset();
    }
  }

  // Drops the last segment with its slash: "/a/b" becomes "/a", "/a" becomes "", and "" stays. For
  // file URLs a path that is just a drive, such as "/C:", is kept, so ".." cannot climb above the
  // drive. Size 3 means the drive is the only segment.
  void shorten_path() {
    if (url_.kind == SchemeKind::file && url_.path.size() == 3 &&
        is_normalized_windows_drive_letter(first_segment(url_.path))) {
      return;
    }
    if (const auto slash = url_.path.rfind('/'); slash != std::string::npos) {
      url_.path.erase(slash);
    }
  }

  Result scheme_start_state(int c) {
    if (is_ascii_alpha(c)) {
      buffer_ += ascii_lower(c);
      state_ = State::scheme;
    } else {
      state_ = State::no_scheme;
      --pointer_;
    }
    return {};
  }

  // Collects the scheme up to ":", then chooses the route. With no base, "https:" goes to the
  // authority slashes, "a:/" to path_or_authority and "a:b" to an opaque path. A special scheme
  // equal to the base's may still be a relative reference.
  Result scheme_state(int c) {
    if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += ascii_lower(c);
    } else if (c == ':') {
      set_scheme(buffer_);
      buffer_.clear();
      if (url_.kind == SchemeKind::file) {
        state_ = State::file;
      } else if (is_special() && base_ != nullptr && base_->scheme() == url_.scheme) {
        state_ = State::special_relative_or_authority;
      } else if (is_special()) {
        state_ = State::special_authority_slashes;
      } else if (remaining_starts_with('/')) {
        state_ = State::path_or_authority;
        // Skips the "/" just seen by the lookahead, so the next state starts on the byte after
        // "a:/".
        ++pointer_;
      } else {
        url_.opaque_path = true;
        state_ = State::opaque_path;
      }
    } else {
      // Not a scheme after all: start over from the first code point.
      buffer_.clear();
      state_ = State::no_scheme;
      // run()'s increment wraps this to 0. It also keeps the loop from ending when the mismatch is
      // found at eof, as for the input "abc", which still has to be resolved against the base.
      pointer_ = static_cast<std::size_t>(-1);
    }
    return {};
  }

  // Without a scheme, a base is required. An opaque base accepts only a fragment: "#f" against
  // "mailto:x" keeps path and query and gives "mailto:x#f".
  Result no_scheme_state(int c) {
    if (base_ == nullptr) return fail(UrlError::relative_without_base);
    if (base_->has_opaque_path() && c != '#') return fail(UrlError::relative_with_opaque_base);
    if (base_->has_opaque_path() && c == '#') {
      set_scheme(base_->scheme());
      url_.path = base_->path();
      url_.opaque_path = true;
      copy_base_query();
      url_.fragment.emplace();
      state_ = State::fragment;
    } else if (!base_is_file()) {
      state_ = State::relative;
      --pointer_;
    } else {
      state_ = State::file;
      --pointer_;
    }
    return {};
  }

  Result special_relative_or_authority_state(int c) {
    if (c == '/' && remaining_starts_with('/')) {
      state_ = State::special_authority_ignore_slashes;
      ++pointer_;
    } else {
      state_ = State::relative;
      --pointer_;
    }
    return {};
  }

  Result path_or_authority_state(int c) {
    if (c == '/') {
      state_ = State::authority;
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Result relative_state(int c) {
    set_scheme(base_->scheme());
    if (c == '/' || (is_special() && c == '\\')) {
      state_ = State::relative_slash;
      return {};
    }
    copy_base_authority();
    url_.path = base_->path();
    copy_base_query();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    } else if (c != eof) {
      url_.query.reset();
      shorten_path();
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  // One slash, as in "/x", keeps the base's authority and starts from an empty path. Two slashes,
  // as in "//h", replace the authority as well.
  Result relative_slash_state(int c) {
    if (is_special() && (c == '/' || c == '\\')) {
      state_ = State::special_authority_ignore_slashes;
    } else if (c == '/') {
      state_ = State::authority;
    } else {
      copy_base_authority();
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Result special_authority_slashes_state(int c) {
    state_ = State::special_authority_ignore_slashes;
    if (c == '/' && remaining_starts_with('/')) {
      ++pointer_;
    } else {
      --pointer_;
    }
    return {};
  }

  Result special_authority_ignore_slashes_state(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::authority;
      --pointer_;
    }
    return {};
  }

  // A backslash ends the authority only for special schemes, where it counts as a slash. url_.kind
  // must therefore be set before this is called.
  bool ends_authority(int c) const {
    return c == eof || c == '/' || c == '?' || c == '#' || (is_special() && c == '\\');
  }

  // Finds where the credentials end. Each "@" moves the buffered text into username or password.
  // At the authority's end, whatever is still buffered is host and port, and pointer_ goes back so
  // that host_state reads it again. For "a@b@h" the username becomes "a%40b".
  Result authority_state(int c) {
    if (c == '@') {
      // The standard prepends "%40" to the buffer; those bytes are left as they are and go to
      // wherever the buffer's first byte would, so they are appended there directly.
      if (at_sign_seen_) (password_token_seen_ ? url_.password : url_.username) += "%40";
      at_sign_seen_ = true;
      for (char code_point : buffer_) {
        if (code_point == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        percent_encode(password_token_seen_ ? url_.password : url_.username,
                       std::string_view(&code_point, 1), userinfo_set);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail(UrlError::empty_host);
      // The buffer holds input bytes as they were, so its size is the distance to go back.
      pointer_ -= buffer_.size() + 1;
      buffer_.clear();
      state_ = State::host;
    } else {
      // Take the run up to the next "@" or the authority's end at once.
      std::size_t end = pointer_ + 1;
      while (end < input_.size() && input_[end] != '@' &&
             !ends_authority(static_cast<unsigned char>(input_[end]))) {
        ++end;
      }
      buffer_.append(input_.substr(pointer_, end - pointer_));
      // run() then increments onto the delimiter itself, which the next turn handles.
      pointer_ = end - 1;
    }
    return {};
  }

  // Collects the host up to ":" or the authority's end, then parses it as a whole. Inside brackets
  // a colon belongs to the address, so in "[::1]:80" only the last one starts the port.
  Result host_state(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail(UrlError::empty_host);
      auto host = parse_host(buffer_, !is_special());
      if (!host) return fail(host.error());
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::port;
    } else if (ends_authority(c)) {
      --pointer_;
      // An empty host is an error only for special schemes here. Before ":" it is an error for
      // every scheme, as a port needs a host.
      if (is_special() && buffer_.empty()) return fail(UrlError::empty_host);
      auto host = parse_host(buffer_, !is_special());
      if (!host) return fail(host.error());
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::path_start;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  // An empty port, as in "h:/", is accepted and leaves the port unset. Any byte that is neither a
  // digit nor an end of the authority fails the parse.
  Result port_state(int c) {
    if (is_ascii_digit(c)) {
      buffer_ += static_cast<char>(c);
    } else if (ends_authority(c)) {
      if (!buffer_.empty()) {
        std::uint32_t port = 0;
        for (char digit : buffer_) {
          port = port * 10 + static_cast<std::uint32_t>(digit - '0');
          // Checking after each digit keeps port within 32 bits however long the input is: the
          // largest value reached is 65535 * 10 + 9. Leading zeros are harmless, so "00080" is 80.
          if (port > std::numeric_limits<std::uint16_t>::max()) {
            return fail(UrlError::invalid_port);
          }
        }
        if (port == default_port(url_.kind)) {
          url_.port.reset();
        } else {
          url_.port = static_cast<std::uint16_t>(port);
        }
        buffer_.clear();
      }
      state_ = State::path_start;
      --pointer_;
    } else {
      return fail(UrlError::invalid_port);
    }
    return {};
  }

  Result file_state(int c) {
    set_scheme("file");
    url_.host.emplace();
    if (c == '/' || c == '\\') {
      state_ = State::file_slash;
    } else if (base_is_file()) {
      if (auto host = base_->host()) url_.host = std::string(*host);
      url_.path = base_->path();
      copy_base_query();
      if (c == '?') {
        url_.query.emplace();
        state_ = State::query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::fragment;
      } else if (c != eof) {
        url_.query.reset();
        // A reference that begins with its own drive letter replaces the base's whole path instead
        // of being resolved beside its last segment.
        if (!starts_with_windows_drive_letter(input_.substr(pointer_))) {
          shorten_path();
        } else {
          url_.path.clear();
        }
        state_ = State::path;
        --pointer_;
      }
    } else {
      state_ = State::path;
      --pointer_;
    }
    return {};
  }

  Result file_slash_state(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::file_host;
      return {};
    }
    if (base_is_file()) {
      if (auto host = base_->host()) url_.host = std::string(*host);
      const std::string_view base_drive = first_segment(base_->path());
      if (!starts_with_windows_drive_letter(input_.substr(pointer_)) &&
          is_normalized_windows_drive_letter(base_drive)) {
        url_.path += '/';
        url_.path += base_drive;
      }
    }
    state_ = State::path;
    --pointer_;
    return {};
  }

  // Collects the text up to a delimiter, then hands the delimiter back. Ports are not split off
  // here: a ":" goes to parse_host with the rest.
  Result file_host_state(int c) {
    if (!(c == eof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return {};
    }
    --pointer_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C|/": the drive letter quirk; the buffer is kept for the path state.
      state_ = State::path;
    } else if (buffer_.empty()) {
      url_.host.emplace();
      state_ = State::path_start;
    } else {
      auto host = parse_host(buffer_, false);
      if (!host) return fail(host.error());
      if (*host == "localhost") host->clear();
      url_.host = std::move(*host);
      buffer_.clear();
      state_ = State::path_start;
    }
    return {};
  }

  Result path_start_state(int c) {
    if (is_special()) {
      state_ = State::path;
      // A slash is consumed because path_state writes one before each segment itself. Leaving it
      // in would add an empty segment.
      if (c != '/' && c != '\\') --pointer_;
    } else if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    } else if (c != eof) {
      state_ = State::path;
      if (c != '/') --pointer_;
    }
    return {};
  }

  bool ends_segment(int c) const {
    return c == eof || c == '/' || (is_special() && c == '\\') || c == '?' || c == '#';
  }

  // The first turn encodes a segment into buffer_; the next, on the delimiter, resolves dots and
  // appends it to the path.
  Result path_state(int c) {
    if (!ends_segment(c)) {
      // Take the whole run up to the segment's end at once rather than a byte per turn.
      std::size_t end = pointer_ + 1;
      while (end < input_.size() && !ends_segment(static_cast<unsigned char>(input_[end]))) ++end;
      percent_encode(buffer_, input_.substr(pointer_, end - pointer_), path_set);
      pointer_ = end - 1;
      return {};
    }
    const bool slash = c == '/' || (is_special() && c == '\\');
    if (is_double_dot_segment(buffer_)) {
      shorten_path();
      // A dot segment at the end leaves a trailing slash: "/a/b/.." is shortened to "/a" and then
      // becomes "/a/". If a slash follows, the next segment writes it, so "/a/../b" gives "/b".
      if (!slash) url_.path += '/';
    } else if (is_single_dot_segment(buffer_)) {
      if (!slash) url_.path += '/';
    } else {
      // Only the first segment of a file path can be a drive, hence the check for an empty path.
      // "C|" becomes "C:".
      if (url_.kind == SchemeKind::file && url_.path.empty() && is_windows_drive_letter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path += '/';
      url_.path += buffer_;
    }
    buffer_.clear();
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    }
    return {};
  }

  // The path is one string with no segments, so dots and slashes in it are kept as they are.
  Result opaque_path_state(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::fragment;
    } else if (c == ' ') {
      // A space right before the query or fragment would be lost to trimming on a re-parse.
      url_.path += remaining_starts_with('?') || remaining_starts_with('#') ? "%20" : " ";
    } else if (c != eof) {
      const char byte = static_cast<char>(c);
      percent_encode(url_.path, std::string_view(&byte, 1), c0_control_set);
    }
    return {};
  }

  // Needs url_.query to be set already, which each transition into this state does with emplace().
  Result query_state(int /*c*/) {
    // The query runs to the first "#"; it is encoded in one go, as the buffer would be at its end.
    std::size_t end = input_.find('#', pointer_);
    if (end == std::string_view::npos) end = input_.size();
    percent_encode(*url_.query, input_.substr(pointer_, end - pointer_),
                   is_special() ? special_query_set : query_set);
    // Leaves pointer_ on the "#", which run() steps over before the fragment state, or at the end,
    // which stops the loop.
    pointer_ = end;
    if (end < input_.size()) {
      url_.fragment.emplace();
      state_ = State::fragment;
    }
    return {};
  }

  // A further "#" is part of the fragment, so the rest of the input is taken in one turn.
  Result fragment_state(int /*c*/) {
    percent_encode(*url_.fragment, input_.substr(pointer_), fragment_set);
    pointer_ = input_.size();
    return {};
  }

  std::string_view input_;
  // Not owned, and null when there is no base. It must stay alive until run() returns.
  const Url* base_;
  UrlRecord url_;
  State state_ = State::scheme_start;
  std::size_t pointer_ = 0;
  // Scratch text shared by the states, which clear it before passing on, with two exceptions:
  // scheme_start leaves the first letter for scheme, and file_host leaves a drive letter for path.
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Set by the first ":" in the credentials. Later colons then belong to the password.
  bool password_token_seen_ = false;
};

}  // namespace

// Builds a Url from a parsed record: the URL serialiser, noting where each component lies.
class UrlBuilder {
 public:
  // storage is declared here because the parser may be reading a view into it until run() returns.
  static std::expected<Url, UrlError> parse(std::string_view input, const Url* base) {
    if (input.size() > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(UrlError::too_long);
    }
    std::string storage;
    auto record = BasicUrlParser(preprocess(input, storage), base).run();
    if (!record) return std::unexpected(record.error());
    return build(*record);
  }

 private:
  // Writes the href from left to right and records each offset as it gets there. The getters rely
  // on this order and on the exact delimiters between the parts.
  static std::expected<Url, UrlError> build(const UrlRecord& record) {
    Url url;
    std::string& href = url.href_;
    // An upper bound, with room for ":" and "/.", and below for "//", the ":" and "@" of the
    // credentials, and a port of ":" plus 5 digits. It is checked again because percent-encoding
    // can push an accepted input over the limit, and the offsets have only 32 bits.
    std::size_t size = record.scheme.size() + 1 + record.path.size() + 2;
    if (record.host)
      size += 2 + record.username.size() + record.password.size() + 2 + record.host->size() + 6;
    if (record.query) size += 1 + record.query->size();
    if (record.fragment) size += 1 + record.fragment->size();
    if (size > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(UrlError::too_long);
    }
    href.reserve(size);
    const auto here = [&] { return static_cast<std::uint32_t>(href.size()); };

    href += record.scheme;
    url.scheme_end_ = here();
    href += ':';
    if (record.host) {
      href += "//";
      href += record.username;
      url.username_end_ = here();
      if (!record.password.empty()) {
        href += ':';
        href += record.password;
      }
      if (!record.username.empty() || !record.password.empty()) href += '@';
      url.host_start_ = here();
      href += *record.host;
      url.host_end_ = here();
      if (record.port) {
        href += ':';
        href += std::to_string(*record.port);
      }
    } else {
      // The offsets are equal, and the getters for these parts test has_host_ first. An inserted
      // "/." lies before path_start_, so the href "a:/.//x" has the path "//x".
      url.username_end_ = url.host_start_ = url.host_end_ = here();
      // Without "/." the path "//x" would read back as a host.
      if (!record.opaque_path && record.path.starts_with("//")) href += "/.";
    }
    url.path_start_ = here();
    href += record.path;
    url.query_start_ = here();
    if (record.query) {
      href += '?';
      href += *record.query;
    }
    url.fragment_start_ = here();
    if (record.fragment) {
      href += '#';
      href += *record.fragment;
    }
    url.port_ = record.port.value_or(0);
    url.has_port_ = record.port.has_value();
    url.has_host_ = record.host.has_value();
    url.opaque_path_ = record.opaque_path;
    url.scheme_kind_ = static_cast<std::uint8_t>(record.kind);
    return url;
  }
};

std::string_view message(UrlError error) noexcept {
  switch (error) {
    case UrlError::relative_without_base:
      return "relative URL without a base";
    case UrlError::relative_with_opaque_base:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::empty_host:
      return "empty host";
    case UrlError::invalid_port:
      return "invalid port number";
    case UrlError::invalid_ipv4:
      return "invalid IPv4 address";
    case UrlError::invalid_ipv6:
      return "invalid IPv6 address";
    case UrlError::invalid_international_domain:
      return "invalid international domain name";
    case UrlError::invalid_domain_character:
      return "invalid domain character";
    case UrlError::too_long:
      return "URLs more than 4 GB are not supported";
  }
  // Reached only for a value outside the enumerators. There is no default label, so compilers can
  // warn when a new error lacks a text.
  return "invalid URL";
}

std::expected<Url, UrlError> Url::parse(std::string_view input) {
  return UrlBuilder::parse(input, nullptr);
}

std::expected<Url, UrlError> Url::parse(std::string_view input, const Url& base) {
  return UrlBuilder::parse(input, &base);
}

std::string_view Url::scheme() const noexcept {
  return std::string_view(href_).substr(0, scheme_end_);
}

std::string_view Url::username() const noexcept {
  if (!has_host_) return {};
  return std::string_view(href_).substr(scheme_end_ + 3, username_end_ - (scheme_end_ + 3));
}

std::string_view Url::password() const noexcept {
  // With credentials, "@" sits at host_start_ - 1 and a password follows a ":" at username_end_.
  if (!has_host_ || host_start_ == username_end_ || href_[username_end_] != ':') return {};
  return std::string_view(href_).substr(username_end_ + 1, host_start_ - 1 - (username_end_ + 1));
}

std::optional<std::string_view> Url::host() const noexcept {
  if (!has_host_) return std::nullopt;
  return hostname();
}

std::optional<std::uint16_t> Url::port() const noexcept {
  if (!has_port_) return std::nullopt;
  return port_;
}

std::string_view Url::path() const noexcept {
  return std::string_view(href_).substr(path_start_, query_start_ - path_start_);
}

// A query takes at least its "?", so equal offsets mean there is none. With "?" alone the result
// is an empty view, not nullopt.
std::optional<std::string_view> Url::query() const noexcept {
  if (query_start_ == fragment_start_) return std::nullopt;
  return std::string_view(href_).substr(query_start_ + 1, fragment_start_ - query_start_ - 1);
}

std::optional<std::string_view> Url::fragment() const noexcept {
  if (fragment_start_ == href_.size()) return std::nullopt;
  return std::string_view(href_).substr(fragment_start_ + 1);
}

bool Url::is_special() const noexcept {
  return static_cast<SchemeKind>(scheme_kind_) != SchemeKind::not_special;
}

std::string_view Url::protocol() const noexcept {
  return std::string_view(href_).substr(0, scheme_end_ + 1);
}

// Runs up to the path, so it includes ":8080" when a port was written.
std::string_view Url::host_with_port() const noexcept {
  if (!has_host_) return {};
  return std::string_view(href_).substr(host_start_, path_start_ - host_start_);
}

std::string_view Url::hostname() const noexcept {
  if (!has_host_) return {};
  return std::string_view(href_).substr(host_start_, host_end_ - host_start_);
}

std::string_view Url::port_string() const noexcept {
  if (!has_port_) return {};
  return std::string_view(href_).substr(host_end_ + 1, path_start_ - host_end_ - 1);
}

// A length of 1 is a lone "?", which reads as "" just like an absent query. Use query() to tell
// them apart.
std::string_view Url::search() const noexcept {
  if (fragment_start_ - query_start_ <= 1) return {};
  return std::string_view(href_).substr(query_start_, fragment_start_ - query_start_);
}

std::string_view Url::hash() const noexcept {
  if (href_.size() - fragment_start_ <= 1) return {};
  return std::string_view(href_).substr(fragment_start_);
}

Origin Url::origin() const {
  switch (static_cast<SchemeKind>(scheme_kind_)) {
    case SchemeKind::http:
    case SchemeKind::https:
    case SchemeKind::ws:
    case SchemeKind::wss:
    case SchemeKind::ftp:
      return Origin(std::string(scheme()), std::string(hostname()), port());
    case SchemeKind::file:
      return Origin();
    case SchemeKind::not_special:
      break;
  }
  if (scheme() == "blob") {
    // A blob URL's origin is that of the URL in its path, if that is http(s).
    auto path_url = Url::parse(path());
    if (path_url && (path_url->scheme() == "http" || path_url->scheme() == "https")) {
      // Recurses one level at most, as an http or https URL takes the tuple branch.
      return path_url->origin();
    }
  }
  return Origin();
}

Origin::Origin(std::string scheme, std::string host, std::optional<std::uint16_t> port)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(port), opaque_(false) {}

std::string Origin::serialize() const {
  if (opaque_) return "null";
  std::string out;
  out.reserve(scheme_.size() + 3 + host_.size() + 6);
  out.append(scheme_).append("://").append(host_);
  if (port_) out.append(":").append(std::to_string(*port_));
  return out;
}

// Because opaque origins never match, an opaque origin differs even from itself. Don't use this as
// an equivalence relation, for example for keys in a container.
bool operator==(const Origin& a, const Origin& b) noexcept {
  if (a.opaque_ || b.opaque_) return false;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

// Ill-formed UTF-8 is repaired first. value then points into storage, which therefore lives as
// long as the loop.
std::string form_urlencode(std::string_view value) {
  std::string storage;
  if (!is_valid_utf8(value)) {
    storage = to_valid_utf8(value);
    value = storage;
  }
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == ' ') {
      out += '+';
    } else if (form_urlencoded_set[byte]) {
      percent_encode_byte(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Every pair writes at least "=", so out is empty only before the first one. Two pairs of
    // empty strings give "=&=".
    if (!out.empty()) out += '&';
    out += form_urlencode(name);
    out += '=';
    out += form_urlencode(value);
  }
  return out;
}

}  // namespace support

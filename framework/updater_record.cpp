// The reader of an update endpoint's release record.
#include <utility>

#include "framework/detail/release_record.hpp"
#include "support/url.hpp"

namespace framework::detail {
namespace {

// Returns std::unexpected rather than a full result, so one helper serves functions with different
// value types.
std::unexpected<UpdateComponentError> refused(std::string text) {
  return std::unexpected(
      UpdateComponentError{UpdateComponentError::Kind::other, std::nullopt, std::move(text)});
}

// A missing member and an explicit null both give an empty optional; an empty string is kept as
// text. Any other type, such as a number, refuses the whole record, because the caller passes the
// error on.
std::expected<std::optional<std::string>, UpdateComponentError> optional_text(
    const support::Json& record, const char* name) {
  const auto found = record.find(name);
  if (found == record.end() || found->is_null()) return std::nullopt;
  if (!found->is_string()) {
    return refused(std::string("the update record's `") + name + "` is not text");
  }
  return found->get<std::string>();
}

struct Package {
  std::string url;
  std::string signature;
};

// The package's `url` and `signature` in a platform entry (or the record itself).
std::expected<Package, UpdateComponentError> package_of(const support::Json& entry,
                                                        std::string_view where) {
  const auto url = entry.is_object() ? entry.find("url") : entry.end();
  const auto signature = entry.is_object() ? entry.find("signature") : entry.end();
  // The order matters: the iterators are read only after the object and end() tests have passed.
  // The URL is parsed just to reject a malformed one; the text goes on as the record wrote it.
  if (!entry.is_object() || url == entry.end() || !url->is_string() ||
      !support::Url::parse(url->get<std::string>()) || signature == entry.end() ||
      !signature->is_string()) {
    return refused("the update record's " + std::string(where) +
                   " has no valid `url` and `signature`");
  }
  return Package{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::expected<ReleaseRecord, UpdateComponentError> read_release_record(std::string_view body,
                                                                       std::string_view target) {
  auto record = support::parse_strict(body);
  if (!record) {
    return refused("the update record is not valid JSON: " +
                   std::string(support::to_text(record.error())));
  }
  if (!record->is_object()) return refused("the update record is not a JSON object");
  // `name` stands in only when `version` is absent. A `version` of the wrong type, say the number
  // 2, is refused and does not fall back to `name`.
  const auto version_member =
      record->contains("version") ? record->find("version") : record->find("name");
  if (version_member == record->end() || !version_member->is_string()) {
    return refused("the update record has no version");
  }
  auto version = support::parse_version(version_member->get<std::string>());
  if (!version) return refused("the update record's version is not a semantic version");
  auto notes = optional_text(*record, "notes");
  if (!notes) return std::unexpected(std::move(notes.error()));
  auto pub_date = optional_text(*record, "pub_date");
  if (!pub_date) return std::unexpected(std::move(pub_date.error()));

  std::expected<Package, UpdateComponentError> package;
  // When `platforms` is present, even as null, the top-level `url` and `signature` are not looked
  // at; null is no object and is refused.
  if (const auto platforms = record->find("platforms"); platforms != record->end()) {
    if (!platforms->is_object()) return refused("the update record's `platforms` is not a map");
    // Every entry is read, so a record with a broken entry for another target is refused too.
    for (const auto& [name, entry] : platforms->items()) {
      if (auto read = package_of(entry, "platform `" + name + "`"); !read) {
        return std::unexpected(std::move(read.error()));
      }
    }
    const auto entry = platforms->find(std::string(target));
    // The key has to match the target exactly. A missing target is an error, not "nothing newer",
    // since check() compares versions only after this.
    if (entry == platforms->end()) {
      return refused("the update record offers nothing for the target " + std::string(target));
    }
    package = package_of(*entry, "platform `" + std::string(target) + "`");
  } else {
    package = package_of(*record, "top level");
  }
  if (!package) return std::unexpected(std::move(package.error()));

  // `raw` has to stay last: `version_member` points into the record and the initializers run in
  // order, so moving the record out earlier would leave `version_text` reading from a moved-from
  // object.
  return ReleaseRecord{.version_text = version_member->get<std::string>(),
                       .version = std::move(*version),
                       .notes = std::move(*notes),
                       .pub_date = std::move(*pub_date),
                       .download_url = std::move(package->url),
                       .signature = std::move(package->signature),
                       .raw = std::move(*record)};
}

}  // namespace framework::detail

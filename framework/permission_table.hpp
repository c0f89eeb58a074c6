// The permission data as the build's generator writes it: constant tables, turned into manifests
// at start-up by one loop. Tables keep start-up to reading data; code per entry would be large and
// run once, cold. The tables hold offsets, not pointers: a position-independent program relocates
// pointers at every start, writing them into pages of their own, while offsets stay in read-only
// data mapped from the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/permissions.hpp"

namespace framework::permission_table {

// A run of a file's text, where every string of its tables lies.
struct Text {
  std::uint32_t offset;
  std::uint32_t size;
};

// A run of a file's name pool (commands, set members, window patterns).
struct Range {
  std::uint32_t first;
  std::uint32_t count;
};

struct PermissionRow {
  Text identifier;
  Range allowed;
  Range denied;
  // The scope lists as JSON text; empty: the permission has none.
  Text scope_allowed;
  Text scope_denied;
};

// A manifest: its permissions, a run of the permission rows, and its default set's members.
struct ManifestRow {
  Text key;
  Range permissions;
  bool has_default_set;
  Range default_set;
};

// One generated file's tables.
struct Tables {
  std::string_view text;
  std::span<const Text> names;
  std::span<const PermissionRow> permissions;  // each manifest's in identifier order

  std::string_view at(Text run) const { return text.substr(run.offset, run.size); }
  std::vector<std::string> names_in(Range range) const;
  PermissionManifest manifest(const ManifestRow& row) const;
};

}  // namespace framework::permission_table

// Registering the application's URL schemes on Windows: for each scheme a class of the current
// user, HKCU\Software\Classes\<scheme>, marked as a URL protocol whose open command starts this
// executable with the URL as its one argument.
#include "framework/platform/win32/scheme_registration.hpp"

#include <windows.h>

#include <string>

#include "framework/detail/backend.hpp"
#include "framework/detail/process.hpp"
#include "support/text_win32.hpp"

namespace framework {
namespace win32 {
namespace {

// Closes a registry key when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) ::RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::expected<void, Error> set_text(HKEY key, const wchar_t* name, const std::wstring& value,
                                    const std::wstring& where) {
  const LSTATUS status =
      ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS) {
    return std::unexpected(Error{"cannot write " +
                                 support::utf8_from_wide(where, support::IllFormed::replace) +
                                 ": " + support::windows_error_text(static_cast<DWORD>(status))});
  }
  return {};
}

std::expected<void, Error> register_scheme(const std::wstring& scheme, const std::wstring& title,
                                           const std::wstring& command) {
  const std::wstring class_path = kClassesKey + std::wstring(L"\\") + scheme;
  const std::wstring command_path = class_path + L"\\shell\\open\\command";
  Key class_key;
  Key command_key;
  for (auto [path, key] : {std::pair{&class_path, &class_key}, {&command_path, &command_key}}) {
    const LSTATUS status =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, key->out(), nullptr);
    if (status != ERROR_SUCCESS) {
      return std::unexpected(Error{"cannot create HKCU\\" +
                                   support::utf8_from_wide(*path, support::IllFormed::replace) +
                                   ": " + support::windows_error_text(static_cast<DWORD>(status))});
    }
  }
  if (auto set = set_text(class_key.get(), nullptr, L"URL:" + title, class_path); !set) return set;
  if (auto set = set_text(class_key.get(), L"URL Protocol", L"", class_path); !set) return set;
  return set_text(command_key.get(), nullptr, command, command_path);
}

}  // namespace

std::expected<std::wstring, Error> open_command(const std::filesystem::path& program) {
  const std::wstring text = program.wstring();
  // A path holds no quote on Windows; one that does, or a control character, could not be read
  // back as the one program.
  for (const wchar_t c : text) {
    if (c == L'"' || c < 0x20 || c == 0x7f) {
      return std::unexpected(Error{"the program's path cannot be written into an open command"});
    }
  }
  if (text.empty()) return std::unexpected(Error{"the program's path is empty"});
  return L"\"" + text + L"\" \"%1\"";
}

}  // namespace win32

namespace detail {

std::expected<void, Error> write_scheme_handler_entry(const SchemeRegistration& registration) {
  if (registration.schemes.empty()) return {};
  for (const auto& scheme : registration.schemes) {
    if (!is_url_scheme(scheme))
      return std::unexpected(Error{"`" + scheme + "` is not a URL scheme"});
  }
  auto title = support::wide_from_valid_utf8(registration.product_name);
  if (!title) return std::unexpected(Error{"the product name is not valid UTF-8 text"});
  auto program = own_executable();
  if (!program) return std::unexpected(program.error());
  auto command = win32::open_command(*program);
  if (!command) return std::unexpected(command.error());
  for (const auto& scheme : registration.schemes) {
    // The scheme's syntax allows ASCII only: the conversion cannot fail.
    if (auto done =
            win32::register_scheme(*support::wide_from_valid_utf8(scheme), *title, *command);
        !done) {
      return done;
    }
  }
  return {};
}

}  // namespace detail
}  // namespace framework

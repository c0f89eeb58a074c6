// This process's user from its token, and security descriptors from their SDDL text.
#include "framework/platform/win32/user_access.hpp"

// After windows.h, which it needs.
#include <sddl.h>

#include "support/text_win32.hpp"

namespace framework::win32 {

// The two functions wrap Win32 calls that hand out handles or allocated memory, and return owning
// C++ values instead, or an Error built from the system's last error. own_user copies the SID into
// a vector because the pointer in TOKEN_USER points into the local token buffer.
// security_descriptor passes its allocation to the unique_ptr, which frees it with LocalFree.
std::expected<ProcessUser, Error> own_user() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::unexpected(Error{support::last_error_text("cannot read the process's user")});
  }
  // The first call has no buffer, so it fails and reports the needed size; a size still 0 means
  // there is nothing to read.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The text is made before CloseHandle, which could replace the last error.
    const std::string text = support::last_error_text("cannot read the process's user");
    ::CloseHandle(token);
    return std::unexpected(Error{text});
  }
  ::CloseHandle(token);
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(sid, &text)) {
    return std::unexpected(Error{support::last_error_text("cannot write the user's SID")});
  }
  ProcessUser user;
  user.text = text;
  ::LocalFree(text);
  const auto* bytes = static_cast<const BYTE*>(sid);
  user.sid.assign(bytes, bytes + ::GetLengthSid(sid));
  return user;
}

std::expected<SecurityDescriptor, Error> security_descriptor(std::wstring_view sddl) {
  // The view may lack the terminating null that the Win32 call needs.
  const std::wstring text(sddl);
  PSECURITY_DESCRIPTOR made = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &made,
                                                              nullptr)) {
    return std::unexpected(Error{support::last_error_text("cannot make an access list")});
  }
  return SecurityDescriptor(made);
}

}  // namespace framework::win32

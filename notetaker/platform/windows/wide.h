// UTF-8 <-> UTF-16 and readable texts for Windows errors, shared by the Windows platform files.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiv::notetaker::win {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// A lone surrogate becomes U+FFFD.
std::string narrow(std::wstring_view utf16);
// Nothing when the text holds a lone surrogate.
std::optional<std::string> narrow_checked(std::wstring_view utf16);

// "The system cannot find the file specified." for a Windows error code.
std::string error_text(DWORD code);
// "0x88890003: <system text>" for an HRESULT: eight hex digits and the system's message, when it
// has one.
std::string hresult_text(HRESULT hr);

}  // namespace kiv::notetaker::win

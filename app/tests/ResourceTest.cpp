// Reads the version information and the icon of the running program back
// through user32 and version.dll: what Explorer and the taskbar would show.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Win32Api.h"

namespace {

std::vector<unsigned char> OwnVersionInfo() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    const ::DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<unsigned char> data(size);
    if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        data.clear();
    }
    return data;
}

std::wstring StringValue(std::vector<unsigned char>& info, const std::wstring& name) {
    const std::wstring query = L"\\StringFileInfo\\040904B0\\" + name;
    void* value = nullptr;
    ::UINT length = 0;
    if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) {
        return L"(missing)";
    }
    return std::wstring(static_cast<const wchar_t*>(value)); // NUL-terminated
}

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

TEST(ProgramResources, VersionInformationCarriesTheProjectsVersion) {
    std::vector<unsigned char> info = OwnVersionInfo();
    ASSERT_FALSE(info.empty()) << "no version resource";

    void* fixed = nullptr;
    ::UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", &fixed, &length));
    ASSERT_EQ(length, sizeof(::VS_FIXEDFILEINFO));
    const auto* version = static_cast<const ::VS_FIXEDFILEINFO*>(fixed);
    EXPECT_EQ(version->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(version->dwFileVersionMS, (QUILLET_EXPECTED_MAJOR << 16u) | QUILLET_EXPECTED_MINOR);
    EXPECT_EQ(version->dwFileVersionLS, QUILLET_EXPECTED_PATCH << 16u);
    EXPECT_EQ(version->dwProductVersionMS, version->dwFileVersionMS);
    EXPECT_EQ(version->dwFileType, static_cast<::DWORD>(VFT_APP));

    const std::wstring expected = Widen(QUILLET_EXPECTED_VERSION);
    EXPECT_EQ(StringValue(info, L"FileVersion"), expected);
    EXPECT_EQ(StringValue(info, L"ProductVersion"), expected);
    EXPECT_EQ(StringValue(info, L"ProductName"), L"Quillet");
    EXPECT_EQ(StringValue(info, L"OriginalFilename"), L"quillet.exe");
}

TEST(ProgramResources, IconComesInTheSizesWindowsAsksFor) {
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        // LR_DEFAULTSIZE off and an exact size: Windows picks the closest image.
        auto* icon = static_cast<::HICON>(
            ::LoadImageW(::GetModuleHandleW(nullptr), L"IDI_QUILLET", IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << "error " << ::GetLastError();
        ::ICONINFO parts{};
        ASSERT_TRUE(::GetIconInfo(icon, &parts));
        ::BITMAP colour{};
        ASSERT_NE(parts.hbmColor, nullptr);
        ASSERT_NE(::GetObjectW(parts.hbmColor, sizeof colour, &colour), 0);
        EXPECT_EQ(colour.bmWidth, size);
        EXPECT_EQ(colour.bmHeight, size);
        ::DeleteObject(parts.hbmColor);
        ::DeleteObject(parts.hbmMask);
        ::DestroyIcon(icon);
    }
}

} // namespace

// Reads the version information and the icon of the program back through
// user32 and version.dll: what Explorer and the taskbar would show. The program
// is quillet.exe (QUILLET_PROGRAM_FILE, relative to this test program) when it
// is in the build, otherwise this test program, which carries the same resources.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/Win32Api.h"

namespace {

std::wstring Widen(const char* text) {
    return std::wstring(text, text + std::strlen(text));
}

// The full path of the file whose resources are checked.
std::wstring ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
#ifdef QUILLET_PROGRAM_FILE
    path.erase(path.find_last_of(L"\\/") + 1);
    path += Widen(QUILLET_PROGRAM_FILE);
#endif
    return path;
}

std::vector<unsigned char> VersionInfo(const std::wstring& path) {
    const ::DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), nullptr);
    std::vector<unsigned char> data(size);
    if (size == 0 || !::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) {
        data.clear();
    }
    return data;
}

// The program's image, mapped for its resources only (nothing of it runs).
struct TModuleFree {
    void operator()(::HMODULE module) const { ::FreeLibrary(module); }
};
using TResourceModule = std::unique_ptr<std::remove_pointer_t<::HMODULE>, TModuleFree>;

TResourceModule ResourceModule(const std::wstring& path) {
    return TResourceModule(::LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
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

TEST(ProgramResources, VersionInformationCarriesTheProjectsVersion) {
    const std::wstring path = ProgramPath();
    std::vector<unsigned char> info = VersionInfo(path);
    ASSERT_FALSE(info.empty()) << "no version resource in the program, error " << ::GetLastError();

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
    const TResourceModule program = ResourceModule(ProgramPath());
    ASSERT_NE(program, nullptr) << "the program cannot be opened, error " << ::GetLastError();
    for (int size : {16, 32, 48, 256}) {
        SCOPED_TRACE(size);
        // LR_DEFAULTSIZE off and an exact size: Windows picks the closest image.
        auto* icon = static_cast<::HICON>(
            ::LoadImageW(program.get(), L"IDI_QUILLET", IMAGE_ICON, size, size, 0));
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

#ifdef QUILLET_PROGRAM_FILE
// Started from Explorer or the Start menu, the program opens no console window.
TEST(ProgramResources, ProgramIsAWindowsGuiProgram) {
    std::ifstream file(std::filesystem::path(ProgramPath()), std::ios::binary);
    ASSERT_TRUE(file) << "the program cannot be read";
    const auto read = [&file](std::streamoff at, void* into, std::size_t size) {
        file.seekg(at);
        file.read(static_cast<char*>(into), static_cast<std::streamsize>(size));
        return static_cast<bool>(file);
    };
    ::IMAGE_DOS_HEADER dos{};
    ASSERT_TRUE(read(0, &dos, sizeof dos));
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    ::IMAGE_NT_HEADERS64 nt{};
    ASSERT_TRUE(read(dos.e_lfanew, &nt, sizeof nt));
    ASSERT_EQ(nt.Signature, static_cast<::DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}
#endif

} // namespace

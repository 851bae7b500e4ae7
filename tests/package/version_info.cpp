// Reads back the resources of a Windows program the way Windows itself does:
// the fixed and the string version information, through the version API, and
// the application manifest. Prints one "name=value" row per item, then the
// manifest, for tests/package/run-tests.sh to compare.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string fixed_version(DWORD high, DWORD low) {
  return std::to_string(HIWORD(high)) + "." + std::to_string(LOWORD(high)) + "." +
         std::to_string(HIWORD(low)) + "." + std::to_string(LOWORD(low));
}

// Fails only when the version block or its fixed part cannot be read. An absent string gets a row
// saying so and the result stays true, so the comparison of the output has to catch it.
bool print_versions(const char* path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  if (size == 0) return false;
  // VerQueryValueA hands out pointers into this buffer, so it must outlive each use of `value`.
  std::vector<char> info(size);
  if (!GetFileVersionInfoA(path, 0, size, info.data())) return false;

  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(info.data(), "\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  std::printf("FixedFileVersion=%s\n",
              fixed_version(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  std::printf("FixedProductVersion=%s\n",
              fixed_version(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());

  for (const char* name : {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                           "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"}) {
    // Only this one language and code page table is searched; a string stored under another one is
    // reported as missing.
    const std::string query = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (VerQueryValueA(info.data(), query.c_str(), &value, &length) && length > 0) {
      std::printf("%s=%s\n", name, static_cast<const char*>(value));
    } else {
      std::printf("%s is missing\n", name);
    }
  }
  return true;
}

bool print_manifest(const char* path) {
  // Mapped as data, the program is not run and its imports are not loaded, so one built for
  // another processor can be read too.
  HMODULE module =
      LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return false;
  bool found = false;
  if (HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24))) {
    const DWORD size = SizeofResource(module, resource);
    if (HGLOBAL loaded = LoadResource(module, resource)) {
      std::printf("Manifest:\n");
      // Resource data has no terminating null, so the size sets the end. It must be written out
      // before FreeLibrary unmaps it.
      std::fwrite(LockResource(loaded), 1, size, stdout);
      std::printf("\n");
      found = true;
    }
  }
  FreeLibrary(module);
  return found;
}

}  // namespace

// Exits with 2 for wrong usage and 1 when either part is absent; the version rows are already
// printed when the manifest turns out to be missing.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: version_info PROGRAM.exe\n");
    return 2;
  }
  if (!print_versions(argv[1])) {
    std::printf("no version information\n");
    return 1;
  }
  if (!print_manifest(argv[1])) {
    std::printf("no application manifest\n");
    return 1;
  }
  return 0;
}

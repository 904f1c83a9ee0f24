// libFuzzer target for the hive parser: any bytes, read as each file form,
// must parse without a crash, and the tree they give must be walkable.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "registry/HiveFile.h"

namespace {

size_t Walk(const su::registry::RegKey& key, int depth) {
    size_t n = key.Values().size();
    for (const auto& value : key.Values()) {
        if (key.FindValue(value.Name) == nullptr) __builtin_trap();  // a value must find itself
    }
    if (depth > 64) return n;
    for (size_t i = 0; i < key.SubKeyCount(); ++i) {
        const su::registry::RegKey* sub = key.SubKeyAt(i);
        if (sub == nullptr || key.FindSubKey(sub->Name()) != sub) __builtin_trap();
        n += Walk(*sub, depth + 1);
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks a header, so the fuzzer need not find one itself.
    static const char* const kHeaders[] = {"", "REGEDIT4\r\n",
                                           "Windows Registry Editor Version 5.00\r\n",
                                           "WINE REGISTRY Version 2\n"};
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = std::string(kHeaders[data[0] % 4]) + std::string(body);
    for (const auto root :
         {su::registry::HiveRoot::CurrentUser, su::registry::HiveRoot::LocalMachine}) {
        const auto tree = su::registry::ParseHive(text, root);
        Walk(*tree, 0);
    }
    return 0;
}

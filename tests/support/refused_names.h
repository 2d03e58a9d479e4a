#pragma once
// The names a shipment's destination, method or product code may not take,
// because a Windows desk sharing the work folder cannot hold them or would take
// them for another name: each refused character, a trailing dot or space, and
// each device name alone and with an extension (the second in lower case, as
// Windows ignores case there).

#include <string>
#include <vector>

struct RefusedName {
    std::string text;
    std::string why;  // a short label for the test's row
};

inline std::vector<RefusedName> NamesNoDeskHolds() {
    std::vector<RefusedName> names;
    for (const char c : std::string("<>:\"|?*"))
        names.push_back({std::string("A") + c + "1", std::string("character ") + c});
    names.push_back({"ROMA.", "trailing dot"});
    names.push_back({"ROMA ", "trailing space"});
    std::vector<std::string> devices = {"CON", "PRN", "AUX", "NUL"};
    for (const char* port : {"COM", "LPT"}) {
        for (char n = '1'; n <= '9'; ++n) devices.push_back(std::string(port) + n);
    }
    for (const std::string& device : devices) {
        std::string lower = device;
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        names.push_back({device, device});
        names.push_back({lower + ".txt", device + " with extension"});
    }
    return names;
}

// Folder names the registry's walk never looks into.
inline std::vector<RefusedName> HiddenFolderNames() {
    return {{".Roma", "leading dot"}};
}

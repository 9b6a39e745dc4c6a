/*
 * Reports the machine's DNS host name in UTF-8 and the fixed OS type string.
 */
#include "platform/host_identity.h"

#include <windows.h>

#include "platform/text_encoding.h"

namespace quillvarden::platform {

std::string hostName() {
    wchar_t name[256] = {};
    DWORD size = 256;
    if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return std::string();
    // On success size holds the name's length without the terminator, so the terminator is not
    // copied. Any failure, including a name too long for the buffer, gives an empty string.
    return utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), size));
}

const char* osType() { return "windows"; }

}  // namespace quillvarden::platform

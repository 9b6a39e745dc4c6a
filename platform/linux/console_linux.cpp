#include "platform/console.h"

#include <unistd.h>

namespace quillvarden::platform {

void prepareConsole() {}  // terminals here speak UTF-8 already

bool errorStreamIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace quillvarden::platform
